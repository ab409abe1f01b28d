#pragma once

// Whether the BBS files of an installation are in a consistent state after a run that may have
// been broken off (an injected failure, Ctrl-C): every record whole, every extended-description
// pointer -1 or naming an ExtendedRecord that exists and holds that entry's lines, and nothing
// that was on disk before the run changed except by whole records the run wrote.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bbs::testing {

// Every regular file under a folder, by its path relative to the folder.
struct DiskState {
  std::map<std::string, std::string> files;
};
DiskState ReadDiskState(const std::filesystem::path& root);

// The problems found, empty when the state is consistent. Files are told apart by name
// (without regard to case): *.DIR, EXTENDED.DAT, FBASES.DAT, USERS.DAT and the listings
// (FILES.BBS, DESCRIPT.ION); any other
// file must be unchanged. clean, when given, is the state the same run leaves when nothing goes
// wrong: then every record must be the one found before the run, the one the clean run wrote,
// or that one on its way (an entry still without its pointer, an extended description with
// only its first lines). Without it, records that were there before must be unchanged and new
// ones need only be whole with valid pointers.
std::vector<std::string> CheckRunState(const DiskState& before, const DiskState& after,
                                       const DiskState* clean = nullptr);

// Whether every file base is all or nothing: each file is as it was before the run or as the
// clean run leaves it (FBASES.DAT record by record, each base's record with its .DIR file),
// EXTENDED.DAT is what it was followed by the first records the clean run adds, every one of
// them named by an entry, a listing the run erased is gone only with its base's entries in the
// base's .DIR file, and no journal is left. empty_journal_allowed accepts an empty one
// (a removal that failed, removed by the next run).
std::vector<std::string> CheckAllOrNothing(const DiskState& before, const DiskState& after,
                                           const DiskState& clean,
                                           bool empty_journal_allowed = false);

// The problems joined into one text for a failure message.
std::string Describe(const std::vector<std::string>& problems);

}  // namespace bbs::testing
