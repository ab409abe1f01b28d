/*
 * Looks up a table row by its exact, case-sensitive option value.
 */
#include "importers/listing_kinds.h"

namespace bbs {

const ListingKind* ListingKindNamed(std::string_view option) {
  for (const ListingKind& kind : kListingKinds) {
    if (kind.option == option) return &kind;
  }
  return nullptr;
}

}  // namespace bbs
