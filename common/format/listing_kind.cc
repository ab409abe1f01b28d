#include "common/format/listing_kind.h"

#include "common/util/ascii.h"

namespace bbs {

const ListingKind* ListingKindNamed(std::string_view option) {
  for (const ListingKind& kind : kListingKinds) {
    if (kind.option == option) return &kind;
  }
  return nullptr;
}

const ListingFile* ListingFileOfJournalByte(std::uint8_t byte) {
  for (const ListingKind& kind : kListingKinds) {
    if (byte != 0 && kind.file.journal_byte == byte) return &kind.file;
  }
  return nullptr;
}

bool IsListingFileName(std::string_view name) {
  for (const ListingKind& kind : kListingKinds) {
    if (FoldedEqual(name, kind.file.name)) return true;
  }
  return false;
}

}  // namespace bbs
