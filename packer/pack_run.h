#pragma once

// What one PACKER run knows as it goes: its options, the installation's .DIR files and
// EXTENDED.DAT as it read them, and what each base of the range comes to. The run's steps
// (pack_plan.h, pack_write.h, pack_changes.h) share it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/format/parsers.h"
#include "common/format/record_file.h"
#include "common/format/records.h"
#include "common/journal/pack_journal.h"
#include "common/run/program.h"
#include "packer/entry_order.h"
#include "packer/extended_map.h"

namespace bbs {

struct PackOptions {
  bool remove_missing = false;
  bool remove_duplicates = false;
  EntrySort sort = EntrySort::kNone;
  // Whether the run orders a base's entries (merging is an order by name).
  bool Orders() const { return remove_duplicates || sort != EntrySort::kNone; }
};

// One .DIR file of the installation, however many bases name it.
struct DirFile {
  std::string dos_path;
  std::string host_path;
  PackIdentity identity;
  std::int64_t count = 0;
  std::int64_t base = 0;  // the first base that names it
  FileBaseRecord::DirPlace place = FileBaseRecord::DirPlace::kDataPath;
  // For a file of the range: what the pack keeps, in its order.
  bool planned = false;
  // A bit an entry still there (--remove-missing); how many the pack keeps.
  std::vector<std::uint64_t> present;
  std::uint64_t kept_count = 0;
  bool sorted = false;                // the pack gives its entries another order
  std::int64_t highest_pointer = -1;  // the highest pointer to a record of EXTENDED.DAT
};

// What a base of the range came to.
struct BaseResult {
  std::int64_t base = 0;
  std::string name;
  std::uint32_t removed = 0;
  std::uint32_t merged = 0;
  bool sorted = false;
  bool left = false;  // its download folder is not there (a CD out): nothing removed
};

struct PackRun {
  PackRun(Session& run_session, const PackOptions& run_options)
      : session(run_session), options(run_options) {}

  Session& session;
  PackOptions options;
  std::string data_path;
  BaseRange range{};
  RecordFile bases{session.files, file_base::kSize};
  std::vector<DirFile> dirs;
  // The .DIR files of each base of the range (indices into dirs), from its first.
  std::vector<std::vector<std::size_t>> range_dirs;
  std::vector<BaseResult> results;
  std::optional<ExtendedMap> map;
  std::string data_folder;  // the data directory's host path, where scratch files go
  std::string extended_dos_path;
  std::string extended_host_path;
  PackIdentity extended_identity;
  // A download folder not there that a base's .DIR file lives in (a disk not mounted, a CD out):
  // its entries' pointers cannot be read, so no record of EXTENDED.DAT may go. Empty for none.
  std::string unread_dir_folder;
  std::uint64_t shared = 0;
  std::uint64_t dangling = 0;
};

}  // namespace bbs
