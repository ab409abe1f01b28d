/*
 * Judges by name alone whether a file belongs to the installation. Most kinds are answered at
 * once; a .DIR name is compared, ignoring case, with names built from the run's base records.
 */
#include "importers/own_names.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/format/listing_file.h"
#include "common/format/records.h"
#include "common/util/ascii.h"

namespace bbs {

bool IsOwnFileName(ImportRun& run, std::string_view name) {
  switch (KindOfFileName(name)) {
    case BbsFileKind::kFileBases:
    case BbsFileKind::kUsers:
    case BbsFileKind::kExtended:
    case BbsFileKind::kJournal:
      return true;
    case BbsFileKind::kListing:
      return IsListingNotEntered(run.listing->file, name);
    case BbsFileKind::kDir:
      break;  // when FBASES.DAT names it
    default:
      return false;
  }
  // With no bases file at hand, a .DIR name counts as not own.
  if (run.bases == nullptr) return false;
  if (!run.dir_file_names) {
    // The list is created before reading, so even with no bases it exists and later calls skip
    // this step.
    std::vector<std::string>& names = run.dir_file_names.emplace();
    RecordFile& bases = *run.bases;
    std::array<std::byte, file_base::kSize> image;
    for (std::int64_t base = 0; base < bases.Count(); ++base) {
      bases.Seek(base);
      bases.Read(image);
      names.push_back(DirFileName(FileBaseRecord::Decode(image)));
    }
  }
  return std::any_of(run.dir_file_names->begin(), run.dir_file_names->end(),
                     [name](const std::string& dir_file) { return FoldedEqual(dir_file, name); });
}

}  // namespace bbs
