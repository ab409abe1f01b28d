/*
 * Works out what a pack will keep, without changing a file of the BBS. FindDirFiles comes first
 * and lists each .DIR file once, with the bases of the range that use it. PlanBase then runs for
 * the bases of the range: it notes which entries stay, has OrderDir merge and sort them if asked,
 * and marks the EXTENDED.DAT records the kept entries name. MarkPointers comes last, marks the
 * records named by files no PlanBase took up, and ranks the map. The results gather in PackRun:
 * the map, each DirFile's bits and counts, and a line of results for each base.
 */
#include "packer/pack_plan.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "common/format/bbs_files.h"
#include "common/host/failure.h"
#include "common/run/present_files.h"
#include "common/run/run_end.h"
#include "common/run/screens.h"
#include "packer/pack_reading.h"
#include "packer/scratch_file.h"

namespace bbs {
namespace {

std::string Entries(std::uint32_t count) {
  return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// The record of EXTENDED.DAT an entry the pack keeps names, marked.
void Mark(PackRun& run, DirFile& dir, std::int32_t pointer) {
  // A pointer of -1 and the first naming of a record need no count; only shared and dangling ones
  // are told to the user.
  switch (run.map->Mark(pointer)) {
    case ExtendedMap::Named::kShared:
      ++run.shared;
      break;
    case ExtendedMap::Named::kDangling:
      ++run.dangling;
      break;
    default:
      break;
  }
  // Shared pointers count here as well, since they move with their record. Dangling ones do not:
  // Renumbered leaves them as they are, so they give no reason to rewrite the file.
  if (pointer >= 0 && static_cast<std::uint64_t>(pointer) < run.map->records()) {
    dir.highest_pointer = std::max<std::int64_t>(dir.highest_pointer, pointer);
  }
}

}  // namespace

void FindDirFiles(PackRun& run) {
  Session& session = run.session;
  // One list for each base of the range, found by base - first: a range of 3 to 5 has three, and
  // base 4 uses list 1.
  run.range_dirs.assign(static_cast<std::size_t>(run.range.last - run.range.first + 1), {});
  // Goes through all the bases, not just the range: they share one EXTENDED.DAT, and a record
  // named only from outside the range must not be dropped.
  for (std::int64_t base = 1; base <= run.bases.Count(); ++base) {
    const FileBaseRecord record = ReadBase(run.bases, base);
    for (const DirRule rule : {kDirInDataPath, kDirWhereBaseSays}) {
      const BaseDir where = BaseDirOf(record, run.data_path, rule);
      // Only a file that is not there is none: one whose look-up fails is opened, and its
      // failure ends the run, since an entry of it left unread would lose its lines.
      const DosResult<Found> found = session.files.Check(where.dos_path);
      // The first missing download folder is remembered, as a .DIR file in it cannot be read;
      // MarkPointers then keeps every record.
      if (Finds(found, Existence::kDirectoryMissing) &&
          where.place == FileBaseRecord::DirPlace::kDownloadPath && run.unread_dir_folder.empty()) {
        run.unread_dir_folder = record.download_path();
      }
      if (FindsNoFile(found) || Finds(found, Existence::kDirectoryMissing)) continue;
      RecordFile dir(session.files, file_entry::kSize);
      dir.OpenReadOnly(where.dos_path);
      HostFileInfo info;
      if (int err = session.host.Identify(dir.handle(), info); err != 0) {
        FailIo(DosErrorFromErrno(err), std::source_location::current(),
               {"read", where.dos_path, dir.host_path(), err});
      }
      const PackIdentity identity = PackIdentityOf(info);
      // Device and inode tell whether two paths lead to one file. Listed twice, its entries would
      // be marked twice and each of its records would count as shared.
      const auto known = std::find_if(run.dirs.begin(), run.dirs.end(), [&](const DirFile& file) {
        return file.identity.device == identity.device && file.identity.inode == identity.inode;
      });
      // For a file not seen before, known is the end, so with two files listed the index is 2, the
      // very place push_back gives it below. This must come before the push_back, which may make
      // known invalid. A base can get the same index twice, once by each rule; PlanBase skips the
      // second.
      if (base >= run.range.first && base <= run.range.last) {
        run.range_dirs[static_cast<std::size_t>(base - run.range.first)].push_back(
            static_cast<std::size_t>(known - run.dirs.begin()));
      }
      if (known == run.dirs.end()) {
        DirFile file;
        file.dos_path = where.dos_path;
        file.host_path = dir.host_path();
        file.identity = identity;
        file.count = dir.Count();
        file.base = base;
        file.place = where.place;
        run.dirs.push_back(std::move(file));
      }
      dir.Close();
    }
  }
}

void PlanBase(PackRun& run, std::int64_t base, const FileBaseRecord& record) {
  Session& session = run.session;
  const PackOptions& options = run.options;
  Console& console = session.console;
  BaseResult result;
  result.base = base;
  result.name = record.name();
  session.tally.CountBase(base, record.name());
  ShowAreaLine(console, base, record.name(), " Checking... ", kLightBlue);
  // Holds the folder's files for the base being planned; its names are read only when missing
  // files are to be removed.
  PresentFiles present(session.files, console, record.download_path());
  bool folder_read = false;
  if (options.remove_missing) {
    const DosError err = present.Read().number();
    if (err == kErrPathNotFound || err == kErrFileNotFound) {
      // A CD that is out holds its files still: they are offline, not gone. A missing folder of
      // another base is no proof either (a disk not mounted): its entries stay too.
      result.left = true;
    } else if (err != 0) {
      console.WriteLine();
      console.SetColour(kLightRed);
      console.WriteLine(record.download_path() + " could not be read (" + FailureWords(err, 0) +
                        "): nothing was changed.");
      console.SetColour(kLightGrey);
      throw RunEnded{kExitStop};
    } else {
      folder_read = true;
    }
  }
  for (const std::size_t index : run.range_dirs[static_cast<std::size_t>(base - run.range.first)]) {
    DirFile& dir = run.dirs[index];
    if (dir.planned) continue;  // another base of the range names it too
    // A run that only packs EXTENDED.DAT keeps every entry where it is.
    if (!folder_read && !options.Orders()) continue;
    // From here the file's pointers are marked by this method. A file skipped above stays
    // unplanned, and MarkPointers marks all its entries.
    dir.planned = true;
    // One bit an entry, rounded up to whole words: 130 entries take 3.
    const std::size_t words = static_cast<std::size_t>((dir.count + 63) / 64);
    dir.present.assign(words, 0);
    const bool orders = options.Orders();
    {
      HostFile file = OpenAsRead(session, dir.host_path, dir.identity);
      ReadBlocks(session.files, file, dir.count, file_entry::kSize, dir.host_path,
                 [&](std::int64_t first, std::span<const std::byte> records) {
                   for (std::size_t i = 0; i < records.size() / file_entry::kSize; ++i) {
                     const std::size_t number = static_cast<std::size_t>(first) + i;
                     if (folder_read) {
                       // A file whose look-up fails is not known to be gone: the run stops
                       // before anything is removed.
                       DosResult<bool> present_now =
                           present.Judge(records.subspan(i * file_entry::kSize, file_entry::kSize));
                       if (present_now.failed()) {
                         FailIo(std::move(present_now), std::source_location::current());
                       }
                       // A removed entry's bit stays clear and its pointer is never marked, so its
                       // extended description goes too unless another entry names it.
                       if (!present_now.value()) {
                         ++result.removed;
                         continue;
                       }
                     }
                     SetBit(dir.present, number);
                     // When entries are to be merged or sorted, counting and marking wait for
                     // OrderDir. Marking here would keep the records of entries that a merge is
                     // about to drop.
                     if (!orders) {
                       ++dir.kept_count;
                       Mark(run, dir,
                            PointerOf(records.subspan(i * file_entry::kSize, file_entry::kSize)));
                     }
                   }
                 });
    }
    std::uint32_t merged = 0;
    std::uint64_t last = 0;
    if (orders)
      OrderDir(run, dir, merged, [&](const EntryKey& key) {
        Mark(run, dir, key.pointer);
        ++dir.kept_count;
        // The file counts as sorted only if an entry really moves: places 0, 2, 5 come out as they
        // were, while 0, 5, 2 set the flag at 2. Entries that merely drop out leave the places
        // rising.
        if (dir.kept_count > 1 && key.index < last) dir.sorted = true;
        last = key.index;
      });
    result.merged += merged;
    result.sorted = result.sorted || dir.sorted;
  }
  console.SetColour(kDarkGrey);
  console.WriteLine("Done.");
  console.SetColour(kLightGrey);
  BaseTally& tally = session.tally.current();
  tally.removed = result.removed;
  tally.merged = result.merged;
  tally.sorted = result.sorted ? 1 : 0;
  if (result.left) {
    const std::string note =
        record.download_path() + " is not there: its entries were left as they are.";
    console.Write("   ");
    console.WriteHostLine(note);
    tally.notes.push_back(note);
  }
  std::string line =
      "removed " + Entries(result.removed) + ", merged " + std::to_string(result.merged);
  if (options.sort != EntrySort::kNone) line += result.sorted ? ", sorted" : ", already sorted";
  console.WriteLine("   " + line);
  run.results.push_back(result);
}

// Reads the file a second time, passing only entries whose bit PlanBase set, and gives the
// survivors to each in their new order. The place in the file travels in the key as its index,
// which is how the caller sees whether anything moved. The merged count is complete only after
// Finish.
void OrderDir(PackRun& run, const DirFile& dir, std::uint32_t& merged,
              const std::function<void(const EntryKey&)>& each) {
  Session& session = run.session;
  // Called only when a sort outgrows one run, so a small file needs no scratch file.
  EntryOrderer orderer(run.options.remove_duplicates, run.options.sort, [&run] {
    return std::make_unique<ScratchFile>(run.session.files, run.data_folder);
  });
  HostFile file = OpenAsRead(session, dir.host_path, dir.identity);
  ReadBlocks(session.files, file, dir.count, file_entry::kSize, dir.host_path,
             [&](std::int64_t first, std::span<const std::byte> records) {
               for (std::size_t i = 0; i < records.size() / file_entry::kSize; ++i) {
                 const std::size_t number = static_cast<std::size_t>(first) + i;
                 if (!HasBit(dir.present, number)) continue;
                 orderer.Add(KeyOf(records.subspan(i * file_entry::kSize, file_entry::kSize),
                                   static_cast<std::uint32_t>(number)));
               }
             });
  orderer.Finish(each);
  merged = orderer.merged();
}

// Must follow PlanBase for the whole range, as planned is what tells it which files are done.
// Entries in the remaining files all stay, so each pointer is marked without a look at the bits.
void MarkPointers(PackRun& run) {
  for (DirFile& dir : run.dirs) {
    if (dir.planned) continue;
    HostFile file = OpenAsRead(run.session, dir.host_path, dir.identity);
    ReadBlocks(run.session.files, file, dir.count, file_entry::kSize, dir.host_path,
               [&](std::int64_t, std::span<const std::byte> records) {
                 for (std::size_t i = 0; i < records.size() / file_entry::kSize; ++i) {
                   Mark(run, dir,
                        PointerOf(records.subspan(i * file_entry::kSize, file_entry::kSize)));
                 }
               });
  }
  if (!run.unread_dir_folder.empty()) {
    // With every record kept, EXTENDED.DAT is not rewritten and no pointer changes; entries may
    // still be removed, merged or sorted.
    run.map->MarkAll();
    Console& console = run.session.console;
    console.SetColour(kYellow);
    console.WriteHostLine(run.unread_dir_folder +
                          " is not there: the .DIR file in it may name records of EXTENDED.DAT, "
                          "so none was removed.");
    console.SetColour(kLightGrey);
  }
  // Last of all, since the new numbers are right only when no more marks follow.
  run.map->Rank();
}

}  // namespace bbs
