/*
 * Looks names and bytes up in kListingKinds in table order, the first match winning.
 */
#include "common/format/listing_kind.h"

#include "common/util/ascii.h"

namespace bbs {

bool ListingFile::Names(std::string_view folder_name) const {
  if (!by_extension) return FoldedEqual(folder_name, name);
  // Strictly longer: the suffix alone is no match, and the subtraction cannot wrap.
  return folder_name.size() > name.size() &&
         FoldedEqual(folder_name.substr(folder_name.size() - name.size()), name);
}

const ListingKind* ListingKindNamed(std::string_view option) {
  for (const ListingKind& kind : kListingKinds) {
    if (kind.option == option) return &kind;
  }
  return nullptr;
}

const ListingFile* ListingFileOfJournalByte(std::uint8_t byte) {
  for (const ListingKind& kind : kListingKinds) {
    // Two kinds may share a file, and so its byte; either row gives the same answer.
    if (byte != 0 && kind.file.journal_byte == byte) return &kind.file;
  }
  return nullptr;
}

bool IsListingFileName(std::string_view name) {
  for (const ListingKind& kind : kListingKinds) {
    if (kind.file.Names(name)) return true;
  }
  return false;
}

}  // namespace bbs
