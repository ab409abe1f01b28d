/*
 * Counts a listing's lines as they are read, then names the option whose reader in kListingKinds
 * is ReadIndentedListing if the tallies suggest that dialect.
 */
#include "importers/dialect_hint.h"

#include <string>

#include "common/run/console.h"
#include "importers/listing_kinds.h"

namespace bbs {

void DialectHint::Note(std::string_view line) {
  if (line.empty()) return;
  ++lines_;
  // " >" begins a continuation line of ROMFILER's listings, not of the indented dialect.
  const bool continues_cd_listing = line.size() >= 2 && line[1] == '>';
  if ((line[0] == ' ' || line[0] == '\t') && !continues_cd_listing) ++indented_;
}

void DialectHint::Show(Console& console) const {
  // Takes a strict majority but not all: 3 of 4 lines give the hint; 2 of 4, 4 of 4 or no lines
  // give none.
  if (indented_ * 2 <= lines_ || indented_ == lines_) return;
  console.SetColour(kYellow);
  console.WriteLine("Most lines of this listing name no file: it looks like an indented listing,");
  for (const ListingKind& kind : kListingKinds) {
    if (kind.read != ReadIndentedListing) continue;
    console.WriteLine("which --listing=" + std::string(kind.option) + " reads.");
  }
}

}  // namespace bbs
