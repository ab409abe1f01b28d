#pragma once

// The kinds of listing the importers read (--listing=), one row each: its value, its file in a
// base's download folder (format/listing_file.h), its reader (listing_readers.h) and how it cuts
// a description. A new dialect is its row here and its reader; --help and the usage error name
// it from its row.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/format/listing_file.h"
#include "common/format/records.h"
#include "importers/description.h"
#include "importers/listing_readers.h"

namespace bbs {

// Where an importer's listings come from (ImporterProfile::origin).
enum class ListingOrigin : std::uint8_t {
  kCdRom,     // ROMFILER's
  kFileEcho,  // ECHOFILER's
};

struct ListingKind {
  std::string_view option;  // its --listing= value
  const ListingFile& file;
  // Hands each file the listing names to the base's step; null for TIC files, which
  // ReadTicFiles reads (a folder's TICs are many listings).
  void (*read)(BaseImport& base, Listing& listing);
  // The dialect's own cut of a description, which ROMFILER keeps; ECHOFILER cuts every
  // dialect's as its profile says (ImporterProfile::listing_cut).
  DescriptionCut cut;
  // A Ctrl-Z is a byte of its line like any other, and only the file's end ends the listing
  // (Listing::ReadPastCtrlZ).
  bool reads_past_ctrl_z = false;
  // The one origin whose importer reads it: TIC files come with the files of a file echo.
  // None: every importer.
  std::optional<ListingOrigin> only_from = std::nullopt;
};

// Every kind, the default first, in the order --help names them.
inline constexpr ListingKind kListingKinds[] = {
    // Continuation lines, when the program reads them, go to the ExtendedRecord as they are.
    {.option = "renegade",
     .file = kFilesBbs,
     .read = ReadRenegadeListing,
     .cut = {.width = kWholeDescription, .overflow_lines = 0}},
    {.option = "indented",
     .file = kFilesBbs,
     .read = ReadIndentedListing,
     .cut = {.width = kWholeDescription, .overflow_lines = 0}},
    // One line a file: what the entry does not hold goes to the ExtendedRecord.
    {.option = "descript",
     .file = kDescriptIon,
     .read = ReadDescriptListing,
     .cut = {.width = file_entry::kDescriptionCapacity, .overflow_lines = extended::kLineCount},
     .reads_past_ctrl_z = true},
    // Its Desc line, as the system's own line; its further lines follow in the ExtendedRecord.
    {.option = "tic",
     .file = kTicFiles,
     .read = nullptr,
     .cut = {.width = kWholeDescription, .overflow_lines = 0},
     .only_from = ListingOrigin::kFileEcho},
};

inline constexpr const ListingKind& kDefaultListingKind = kListingKinds[0];

// The kind whose --listing= value is option; null for none.
const ListingKind* ListingKindNamed(std::string_view option);

// Whether the importer whose listings come from origin reads listings of kind.
constexpr bool ReadsKind(ListingOrigin origin, const ListingKind& kind) {
  return !kind.only_from || *kind.only_from == origin;
}

}  // namespace bbs
