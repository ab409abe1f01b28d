/*
 * Tells what a file is from its name, how long its records are, and where a base's .DIR file is
 * kept. Exact names are tried before suffixes, and the listing test comes last.
 */
#include "common/format/bbs_files.h"

#include "common/format/listing_file.h"
#include "common/util/ascii.h"

namespace bbs {
namespace {

// Whether name is a name before suffix, in any letter case.
bool EndsInSuffix(std::string_view name, std::string_view suffix) {
  // The strict comparison refuses a bare ".DIR" and keeps the subtraction below from wrapping.
  return name.size() > suffix.size() &&
         FoldedEqual(name.substr(name.size() - suffix.size()), suffix);
}

}  // namespace

BbsFileKind KindOfFileName(std::string_view name) {
  if (FoldedEqual(name, kFileBasesName)) return BbsFileKind::kFileBases;
  if (FoldedEqual(name, kUsersName)) return BbsFileKind::kUsers;
  if (FoldedEqual(name, kExtendedName)) return BbsFileKind::kExtended;
  if (FoldedEqual(name, kJournalName)) return BbsFileKind::kJournal;
  if (EndsInSuffix(name, kDirSuffix)) return BbsFileKind::kDir;
  if (IsListingFileName(name)) return BbsFileKind::kListing;
  return BbsFileKind::kOther;
}

std::size_t RecordSizeOf(BbsFileKind kind) {
  switch (kind) {
    case BbsFileKind::kFileBases:
      return file_base::kSize;
    case BbsFileKind::kUsers:
      return user::kSize;
    case BbsFileKind::kExtended:
      return extended::kSize;
    case BbsFileKind::kDir:
      return file_entry::kSize;
    // 0 means the file has no fixed records, so check for it before dividing a file size by the
    // result.
    default:
      return 0;
  }
}

std::string DirFileName(const FileBaseRecord& record) {
  std::string name = record.dir_name();
  name += kDirSuffix;
  return name;
}

BaseDir BaseDirOf(const FileBaseRecord& record, std::string_view data_path, DirRule rule) {
  BaseDir dir;
  dir.place = rule.always.value_or(record.dir_place());
  // The file name is appended directly, so the folder must end in its separator: "C:\DATA\" and
  // "GAMES" give "C:\DATA\GAMES.DIR".
  dir.dos_path = dir.place == FileBaseRecord::DirPlace::kDownloadPath ? record.download_path()
                                                                      : std::string(data_path);
  dir.dos_path += DirFileName(record);
  return dir;
}

}  // namespace bbs
