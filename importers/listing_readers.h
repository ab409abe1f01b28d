#pragma once

// The reader of each dialect whose listing is one file (listing_kinds.h), each handing every
// file its listing names to the base's one step (BaseImport::ImportListed), its description cut
// as BaseImport::cut says. TIC files are read by ReadTicFiles (base_import.h).

namespace bbs {

class BaseImport;
class Listing;

// The system's own: the name up to the first blank, the description from the 14th character,
// and as the program's profile says (OwnDialectLines) the " >" lines below continuing it.
void ReadRenegadeListing(BaseImport& base, Listing& listing);
// The indented dialect (indented_listing.h).
void ReadIndentedListing(BaseImport& base, Listing& listing);
// A DESCRIPT.ION (descript_listing.h): one line a file.
void ReadDescriptListing(BaseImport& base, Listing& listing);

}  // namespace bbs
