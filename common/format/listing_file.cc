/*
 * Matches names and journal bytes against kListingFiles, ignoring letter case in names.
 */
#include "common/format/listing_file.h"

#include "common/util/ascii.h"

namespace bbs {

bool ListingFile::Names(std::string_view folder_name) const {
  if (!tic_files) return FoldedEqual(folder_name, name);
  // The longer-than test keeps the subtraction from wrapping and refuses a bare ".TIC"; "GAME.TIC"
  // is compared from position 4.
  return folder_name.size() > name.size() &&
         FoldedEqual(folder_name.substr(folder_name.size() - name.size()), name);
}

const ListingFile* ListingFileOfJournalByte(std::uint8_t byte) {
  for (const ListingFile* file : kListingFiles) {
    if (byte != 0 && file->journal_byte == byte) return file;
  }
  return nullptr;
}

bool IsListingFileName(std::string_view name) {
  for (const ListingFile* file : kListingFiles) {
    if (file->Names(name)) return true;
  }
  return false;
}

bool IsListingNotEntered(const ListingFile& read, std::string_view name) {
  for (const ListingFile* file : kListingFiles) {
    // Compared by address, so read must be the kTicFiles object itself, not a copy, for TIC names
    // to count.
    if ((!file->tic_files || file == &read) && file->Names(name)) return true;
  }
  return false;
}

}  // namespace bbs
