/*
 * Compares the files of an installation before a run, after it and, where given, after a clean
 * run, and lists in words what does not fit. ReadDiskState takes each state. CheckRunState asks
 * whether the records are old or written whole, while CheckAllOrNothing asks whether files that
 * belong together all changed or all stayed. Both only read the states they are given, so neither
 * depends on the other having run. An empty list means no problem was found, and Describe makes
 * one text of a list.
 */
#include "tests/support/consistency.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <span>

#include "common/format/bbs_files.h"
#include "common/format/listing_file.h"
#include "common/format/records.h"
#include "common/host/path_mapping.h"
#include "common/util/ascii.h"
#include "tests/support/bbs_fixture.h"

namespace bbs::testing {
namespace {

using Kind = BbsFileKind;  // the journal is checked by CheckAllOrNothing

// The file name of a relative path.
std::string_view NameOf(const std::string& relative) {
  // The result is a view into relative, so that string must outlive it. A path without a slash is
  // itself the name.
  std::size_t slash = relative.rfind('/');
  return std::string_view(relative).substr(slash == std::string::npos ? 0 : slash + 1);
}

// The file name of a relative path, folded.
std::string FoldedName(const std::string& relative) { return FoldCase(NameOf(relative)); }

Kind KindOf(const std::string& relative) { return KindOfFileName(NameOf(relative)); }

// The caller makes sure that record r lies wholly inside bytes: record 2 of size 10 needs at least
// 30 bytes.
std::span<const std::byte> RecordAt(const std::string& bytes, std::size_t size, std::size_t r) {
  return std::as_bytes(std::span(bytes.data() + r * size, size));
}

// Here substr cuts the slice at the end of bytes, so a partial record does not equal a whole one;
// it throws when the start lies beyond the end.
std::string_view Slice(const std::string& bytes, std::size_t size, std::size_t r) {
  return std::string_view(bytes).substr(r * size, size);
}

// The extended-description lines of a record.
std::vector<std::string> LinesOf(std::span<const std::byte> image) {
  ExtendedRecord record = ExtendedRecord::Decode(image);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < extended::kLineCount; ++i) lines.push_back(record.line(i));
  return lines;
}

// An extended description on its way to the clean one: its first lines, the rest empty.
bool IsLinePrefix(const std::vector<std::string>& partial, const std::vector<std::string>& full) {
  // Both lists come from LinesOf and are equally long. Against the full lines A, B, C, the partial
  // A, empty, empty passes; A, empty, C fails, because a line follows the gap.
  std::size_t i = 0;
  while (i < partial.size() && partial[i] == full[i]) ++i;
  for (; i < partial.size(); ++i) {
    if (!partial[i].empty()) return false;
  }
  return true;
}

// An entry on its way to the clean one: the same record still without its pointer.
bool IsEntryOnItsWay(std::span<const std::byte> entry, std::span<const std::byte> clean) {
  // Takes the pointer out of the clean entry and compares all bytes, so a difference in another
  // field still fails. The entry must be a whole record, as its length is not looked at.
  FileEntryRecord pending = FileEntryRecord::Decode(clean);
  pending.set_extended(file_entry::kNoExtended);
  auto bytes = pending.bytes();
  return std::equal(bytes.begin(), bytes.end(), entry.begin());
}

// Null means the file is absent, which the checks keep apart from a file that is there but empty.
// The pointer leads into snapshot and lives no longer than it.
const std::string* Find(const DiskState& snapshot, const std::string& relative) {
  auto it = snapshot.files.find(relative);
  return it == snapshot.files.end() ? nullptr : &it->second;
}

}  // namespace

// Only regular files are kept, under paths relative to root, so states taken from different
// folders line up by key.
DiskState ReadDiskState(const std::filesystem::path& root) {
  DiskState snapshot;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string relative = entry.path().lexically_relative(root).string();
    std::string bytes = ReadFile(entry.path());
    snapshot.files.emplace(relative, std::move(bytes));
  }
  return snapshot;
}

// Without a clean state, new whole records pass whatever they hold, since there is nothing to
// compare them with. With one, a new record must equal the clean run's or be a known stage on the
// way to it.
std::vector<std::string> CheckRunState(const DiskState& before, const DiskState& after,
                                       const DiskState* clean) {
  std::vector<std::string> problems;
  auto problem = [&](const std::string& file, const std::string& text) {
    problems.push_back(file + ": " + text);
  };

  for (const auto& [file, bytes] : before.files) {
    if (after.files.contains(file)) continue;
    // A listing is the only kind that may disappear, and only if the clean run does not keep it.
    bool erased_cleanly =
        KindOf(file) == Kind::kListing && (clean == nullptr || !clean->files.contains(file));
    if (!erased_cleanly) problem(file, "was there before the run and is gone");
  }

  // Every ExtendedRecord after the run, for the pointer checks.
  std::vector<const std::string*> extended_files;
  for (const auto& [file, bytes] : after.files) {
    if (KindOf(file) == Kind::kExtended) extended_files.push_back(&bytes);
  }
  // With no extended file, or more than one, the count is 0 and every pointer other than
  // kNoExtended is reported below.
  std::size_t extended_count =
      extended_files.size() == 1 ? extended_files[0]->size() / extended::kSize : 0;

  for (const auto& [file, bytes] : after.files) {
    Kind kind = KindOf(file);
    if (kind == Kind::kJournal) continue;
    const std::string* old = Find(before, file);
    const std::string* done = clean ? Find(*clean, file) : nullptr;
    // An old file that the clean run erases may still be here, as the run may not have got that
    // far.
    if (clean && done == nullptr) {
      if (old == nullptr) problem(file, "a file the run does not make");
    }
    std::size_t size = RecordSizeOf(kind);
    // A kind without a record size cannot be judged record by record, so it must be the same byte
    // for byte.
    if (size == 0) {
      if (old == nullptr) {
        problem(file, "a file the run does not make");
      } else if (*old != bytes) {
        problem(file, "changed");
      }
      continue;
    }
    // Beyond this check the file holds whole records only, as RecordAt needs.
    if (bytes.size() % size != 0) {
      problem(file, "holds a torn record: " + std::to_string(bytes.size()) + " bytes");
      continue;
    }
    std::size_t count = bytes.size() / size;
    std::size_t old_count = old ? old->size() / size : 0;
    std::size_t done_count = done ? done->size() / size : 0;
    // Files may grow but not shrink; the counts are compared only if the old file held whole
    // records itself.
    if (old && old->size() % size == 0 && count < old_count) {
      problem(file, "lost records: " + std::to_string(count) + " of " + std::to_string(old_count));
    }
    // The larger of the two counts is the limit, so a file is not reported for keeping the records
    // it already had.
    if (done && count > std::max(done_count, old_count)) {
      problem(file, "more records than a clean run writes");
    }
    for (std::size_t r = 0; r < count; ++r) {
      std::string_view record = Slice(bytes, size, r);
      bool as_before = old && r < old_count && Slice(*old, size, r) == record;
      bool as_clean = done && r < done_count && Slice(*done, size, r) == record;
      bool on_its_way = false;
      // Half-finished stages are accepted only for appended records. With 5 old records and 7
      // clean ones, records 5 and 6 may be on their way, but 0 to 4 must be as before or as clean.
      if (done && r < done_count && (!old || r >= old_count)) {
        if (kind == Kind::kDir) {
          on_its_way = IsEntryOnItsWay(RecordAt(bytes, size, r), RecordAt(*done, size, r));
        } else if (kind == Kind::kExtended) {
          on_its_way =
              IsLinePrefix(LinesOf(RecordAt(bytes, size, r)), LinesOf(RecordAt(*done, size, r)));
        }
      }
      bool new_record = !old || r >= old_count;
      bool allowed = as_before || as_clean || on_its_way || (!clean && new_record);
      if (!allowed)
        problem(file, "record " + std::to_string(r) + " is neither old nor written whole");

      if (kind == Kind::kDir) {
        // Checked for old entries too, since the pointer depends on another file: with 3 extended
        // records, 0 to 2 are good and 3 is reported.
        std::int32_t pointer = FileEntryRecord::Decode(RecordAt(bytes, size, r)).extended();
        if (pointer != file_entry::kNoExtended &&
            (pointer < 0 || static_cast<std::size_t>(pointer) >= extended_count)) {
          problem(file, "entry " + std::to_string(r) + " points at extended record " +
                            std::to_string(pointer) + " of " + std::to_string(extended_count));
        }
      }
    }
  }
  return problems;
}

// Works in passes over the names of all three states. The first pass fills dir_done, against which
// the later ones hold listings and base records, so it must be finished before them.
std::vector<std::string> CheckAllOrNothing(const DiskState& before, const DiskState& after,
                                           const DiskState& clean, bool empty_journal_allowed) {
  std::vector<std::string> problems;
  auto problem = [&](const std::string& file, const std::string& text) {
    problems.push_back(file + ": " + text);
  };
  // Two states of a file (nullptr: absent) alike.
  auto same = [](const std::string* a, const std::string* b) {
    return a == nullptr ? b == nullptr : b != nullptr && *a == *b;
  };
  // The union of the names, so that a file found in just one state is still looked at.
  std::set<std::string> files;
  for (const DiskState* state : {&before, &after, &clean}) {
    for (const auto& [file, bytes] : state->files) files.insert(file);
  }
  // Which .DIR files the run left as the clean run does, by folded file name.
  std::map<std::string, bool> dir_done;
  for (const std::string& file : files) {
    std::string name = FoldedName(file);
    if (KindOf(file) == Kind::kJournal) {
      const std::string* journal = Find(after, file);
      // A journal that is gone passes; an empty one passes only if the caller allows it.
      if (journal && !(empty_journal_allowed && journal->empty())) problem(file, "journal left");
      continue;
    }
    Kind kind = KindOf(file);
    const std::string* was = Find(before, file);
    const std::string* now = Find(after, file);
    const std::string* done = Find(clean, file);
    // A .DIR file that the clean run leaves alone gets no mark: it would look untouched and
    // finished at once and say nothing about how far the run came.
    if (kind == Kind::kDir && !same(was, done)) dir_done[name] = same(now, done);
    // These two kinds are compared in parts in the last pass, where a mixture of old and new can
    // be told apart.
    if (kind == Kind::kFileBases || kind == Kind::kExtended) continue;
    if (!same(now, was) && !same(now, done))
      problem(file, "neither as before nor as after the run");
  }

  // The TIC files a clean run erases from a folder: all still there, or all gone.
  std::map<std::string, std::pair<int, int>> tics_kept_and_erased;
  for (const std::string& file : files) {
    if (!kTicFiles.Names(NameOf(file))) continue;
    const std::string* was = Find(before, file);
    // Only files that were there before and that the clean run erases are counted.
    if (was == nullptr || Find(clean, file) != nullptr) continue;
    // The key keeps its slash, so in/x is counted under in/. For a file directly in root, npos + 1
    // wraps to 0 and the key is empty.
    auto& [kept, erased] = tics_kept_and_erased[file.substr(0, file.rfind('/') + 1)];
    ++(Find(after, file) != nullptr ? kept : erased);
  }
  for (const auto& [folder, counts] : tics_kept_and_erased) {
    if (counts.first > 0 && counts.second > 0) {
      problem(folder, std::to_string(counts.second) + " of its TIC files erased, " +
                          std::to_string(counts.first) + " kept");
    }
  }

  // A listing the run erased goes with its base's entries: the base's .DIR file must be as the
  // clean run leaves it (its entries are lost otherwise, the files delivered with no entry); and
  // one the clean run erases that is still there goes with its base as before the run (a run
  // would import its files twice otherwise).
  const std::string* bases_now = nullptr;
  for (const auto& [file, bytes] : after.files) {
    // The bases as the run left them tell which folder belongs to which .DIR file; without them
    // the listing pass does nothing.
    if (KindOf(file) == Kind::kFileBases) bases_now = &bytes;
  }
  for (const std::string& file : files) {
    if (KindOf(file) != Kind::kListing || bases_now == nullptr) continue;
    if (!Find(before, file) || Find(clean, file)) continue;  // not erased by the clean run
    const bool erased = Find(after, file) == nullptr;
    const std::size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : file.substr(0, slash);
    const std::string folder_name = FoldedName(folder);
    // A listing is matched to a base by the last part of the download path alone, without regard
    // to case. A partial record at the end is left out.
    for (std::size_t r = 0; (r + 1) * file_base::kSize <= bases_now->size(); ++r) {
      FileBaseRecord base = FileBaseRecord::Decode(RecordAt(*bases_now, file_base::kSize, r));
      std::string download = base.download_path();
      while (!download.empty() && (download.back() == '\\' || download.back() == '/')) {
        download.pop_back();
      }
      // The colon counts as a separator too, so C:GAMES also gives GAMES.
      const std::size_t cut = download.find_last_of("\\/:");
      if (FoldCase(cut == std::string::npos ? download : download.substr(cut + 1)) != folder_name) {
        continue;
      }
      // No mark means the clean run does not change this .DIR file, so it cannot show whether the
      // base was done.
      auto it = dir_done.find(FoldCase(DirFileName(base)));
      if (it != dir_done.end() && erased && !it->second) {
        problem(file, "erased while its base's entries are not in " + DirFileName(base));
      }
      if (it != dir_done.end() && !erased && it->second) {
        problem(file, "kept while its base's entries are in " + DirFileName(base));
      }
    }
  }

  // EXTENDED.DAT: its old records, then the clean run's first new ones, each named by an entry.
  std::set<std::int32_t> named;
  for (const auto& [file, bytes] : after.files) {
    if (KindOf(file) != Kind::kDir) continue;
    // Here r is a byte offset, not a record number, hence the division below.
    for (std::size_t r = 0; r + file_entry::kSize <= bytes.size(); r += file_entry::kSize) {
      named.insert(
          FileEntryRecord::Decode(RecordAt(bytes, file_entry::kSize, r / file_entry::kSize))
              .extended());
    }
  }
  for (const std::string& file : files) {
    Kind kind = KindOf(file);
    const std::string* old = Find(before, file);
    const std::string* now = Find(after, file);
    const std::string* done = Find(clean, file);
    if (kind == Kind::kExtended) {
      if (!old || !now || !done) {
        // If one of the three is absent there is nothing to compare piece by piece, and only the
        // state before the run is accepted.
        if (!same(now, old)) problem(file, "made or lost");
        continue;
      }
      if (!now->starts_with(*old) && *now != *old) problem(file, "lost what it held");
      // With the check above, the file must lie between old and clean: with 4 old records and 7
      // clean ones, 4 to 7 pass if they are the clean run's first ones. A file unchanged from
      // before passes both.
      if (!done->starts_with(*now) && *now != *old) problem(file, "not the clean run's records");
      // Starts after the old records, because one that no entry named before the run is not this
      // run's doing.
      for (std::size_t r = old->size() / extended::kSize; r < now->size() / extended::kSize; ++r) {
        if (!named.contains(static_cast<std::int32_t>(r))) {
          problem(file, "record " + std::to_string(r) + " is named by no entry");
        }
      }
    } else if (kind == Kind::kFileBases && old && now && done) {
      // The number of bases must stay the same, so records are compared at equal positions.
      if (now->size() != old->size()) problem(file, "changed length");
      for (std::size_t r = 0; r * file_base::kSize + file_base::kSize <= now->size(); ++r) {
        std::string_view record = Slice(*now, file_base::kSize, r);
        bool as_before = record == Slice(*old, file_base::kSize, r);
        bool as_clean =
            r * file_base::kSize < done->size() && record == Slice(*done, file_base::kSize, r);
        if (!as_before && !as_clean) problem(file, "record " + std::to_string(r) + " torn");
        // Both true means the clean run does not change this record; both false was just reported
        // as torn. Neither tells which side the base is on.
        if (as_before == as_clean) continue;
        // The base's record changes with its .DIR file, or not at all.
        std::string dir =
            FoldCase(DirFileName(FileBaseRecord::Decode(RecordAt(*now, file_base::kSize, r))));
        auto it = dir_done.find(dir);
        // Catches both directions: a new base record beside an unfinished .DIR file, and an old
        // one beside a finished one.
        if (it != dir_done.end() && it->second != as_clean) {
          problem(file, "record " + std::to_string(r) + " and " + dir + " disagree");
        }
      }
    }
  }
  return problems;
}

// Gives one indented line for each problem, and an empty string for an empty list.
std::string Describe(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& problem : problems) text += "  " + problem + "\n";
  return text;
}

}  // namespace bbs::testing
