/*
 * Carries out a finished plan: it picks the files that must be rewritten, reports what is kept,
 * and then either stores the lines of a dry run or writes and commits the new files. It needs the
 * plan's counts and the map already ranked, since both decide which files change. In a real run
 * the order is fixed: look for taken names, add every file to the commit, write the intent, write
 * the new files, commit. The tally is filled along the way, and its stands flag is set only on the
 * paths that end well.
 */
#include "packer/pack_changes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/host/failure.h"
#include "common/run/run_end.h"
#include "common/run/screens.h"
#include "common/util/paths.h"
#include "packer/pack_write.h"

namespace bbs {
namespace {

std::string Entries(std::uint32_t count) {
  return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// A new file's name that something holds already (a file or link planted there, or left by a
// run whose clean-up failed) is neither followed nor taken over: the run stops before it
// writes anything. (The new files are made exclusively all the same, so one planted after this
// look ends the run with its failure, nothing followed either.)
void StopAtATakenName(Session& session, const std::string& original_path) {
  const std::string path = original_path + std::string(kPackNewSuffix);
  HostFileInfo info;
  if (session.host.StatLink(path, info) != 0) return;
  Console& console = session.console;
  console.SetColour(kLightRed);
  console.WriteHostLine(path + " is there already and is not this run's; nothing was changed.");
  console.SetColour(kLightGrey);
  console.WriteLine("Remove it, then run again.");
  throw RunEnded{kExitStop};
}

}  // namespace

void CommitPack(PackRun& run) {
  Session& session = run.session;
  Console& console = session.console;
  const ExtendedMap& map = *run.map;
  // What changes: a .DIR file of the range whose entries change, any whose pointers name a
  // record that moves, and EXTENDED.DAT when a record goes.
  const bool extended_changes = map.kept() < map.records();
  // These point into run.dirs, which must not grow or be reordered until the commit is done.
  std::vector<DirFile*> changing;
  for (DirFile& dir : run.dirs) {
    // Download counts change only where entries merge, which changes the count.
    const bool entries_change =
        dir.planned && (dir.sorted || dir.kept_count != static_cast<std::uint64_t>(dir.count));
    // The highest pointer is enough to decide. With record 10 the first dropped, a file whose
    // highest is 9 keeps all its numbers, while one that names 12 must be rewritten, as 12 becomes
    // 11 or less. The test against 0 comes first because -1 cast to unsigned would look like a
    // huge pointer.
    const bool pointers_move =
        dir.highest_pointer >= 0 &&
        static_cast<std::uint64_t>(dir.highest_pointer) > map.first_dropped();
    if (entries_change || pointers_move) changing.push_back(&dir);
  }
  const std::string kept_line = std::string(kExtendedName) + ": " + std::to_string(map.kept()) +
                                " records kept of " + std::to_string(map.records());
  PackTally& tally = session.tally.pack();
  // Set before the dry run and the nothing-to-change case return, so that the tally holds the
  // plan's figures in those runs too.
  tally.planned = true;
  tally.records = map.records();
  tally.kept = map.kept();
  tally.dangling = run.dangling;
  tally.shared = run.shared;
  console.SetColour(kLightGrey);
  console.WriteLine(kept_line + ".");
  if (run.dangling > 0) {
    console.SetColour(kYellow);
    console.WriteLine(std::to_string(run.dangling) +
                      (run.dangling == 1 ? " entry names" : " entries name") +
                      " no record of EXTENDED.DAT (past its end); left as it is.");
  }
  if (run.shared > 0) {
    console.SetColour(kYellow);
    console.WriteLine(std::to_string(run.shared) +
                      (run.shared == 1 ? " entry names" : " entries name") +
                      " a record another entry also names; the record is kept for both.");
  }
  console.SetColour(kLightGrey);
  // A dry run leaves here, before any name is checked or new file written; its lines are put by in
  // the session instead of being shown now.
  if (session.dry_run) {
    for (const BaseResult& result : run.results) {
      std::string line = "   base " + std::to_string(result.base) + " (" + result.name + "): ";
      std::string what =
          "removed " + Entries(result.removed) + ", merged " + std::to_string(result.merged);
      if (result.sorted) what += ", sorted";
      if (result.left) what += " (its folder not there: no entry removed)";
      session.dry_run_told.emplace_back(line, what);
    }
    session.dry_run_told.emplace_back("   " + kept_line, "");
    tally.stands = true;
    return;
  }
  if (changing.empty() && !extended_changes) {
    console.WriteLine("Nothing to change.");
    tally.stands = true;
    return;
  }
  for (const DirFile* dir : changing) StopAtATakenName(session, dir->host_path);
  if (extended_changes) StopAtATakenName(session, run.extended_host_path);
  HostFileInfo fbases;
  if (int err = session.lock.Identify(fbases); err != 0) {
    FailIo(DosErrorFromErrno(err), std::source_location::current(),
           {"read", run.bases.dos_path(), run.bases.host_path(), err});
  }
  PackCommit commit(session.files, run.data_folder, PackIdentityOf(fbases));
  // Once the commit calls this, interrupts are ignored, so that the user cannot stop the run
  // halfway through the replacing. Should Commit give up after all, the branch below takes the
  // committed flag back.
  commit.set_committed([&session, &tally] {
    tally.committed = true;
    session.interrupts.Ignore();
  });
  // indices[i] is the commit's number for changing[i]; the writing loop below pairs them by
  // position, so both must keep one order.
  std::vector<std::size_t> indices;
  for (DirFile* dir : changing) {
    indices.push_back(commit.Add(
        {.folder = dir->place == FileBaseRecord::DirPlace::kDataPath ? PackFolder::kDataPath
                                                                     : PackFolder::kDownloadPath,
         .base = static_cast<std::uint32_t>(dir->base),
         .name = std::string(HostNameOf(dir->host_path)),
         .original = dir->identity,
         .replacement = {}},
        HostDirectoryOf(dir->host_path)));
  }
  std::optional<std::size_t> extended_index;
  // Base 0 belongs to no file base, as they are numbered from 1; EXTENDED.DAT serves them all.
  if (extended_changes) {
    extended_index = commit.Add({.folder = PackFolder::kDataPath,
                                 .base = 0,
                                 .name = std::string(HostNameOf(run.extended_host_path)),
                                 .original = run.extended_identity,
                                 .replacement = {}},
                                HostDirectoryOf(run.extended_host_path));
  }
  // Every file has been added by now, and no new file exists yet: an Add after this point would
  // not be in the intent.
  commit.WriteIntent();
  for (std::size_t i = 0; i < changing.size(); ++i) WriteDir(run, commit, indices[i], *changing[i]);
  if (extended_index) WriteExtended(run, commit, *extended_index);
  // Commit returns the name of a file that changed since it was read, or an empty string when the
  // new files are in place.
  if (std::string changed = commit.Commit(); !changed.empty()) {
    tally.committed = false;  // given up: nothing was renamed
    console.SetColour(kLightRed);
    console.WriteHostLine(changed +
                          " changed while this run worked (the BBS wrote to it?); "
                          "nothing was changed.");
    console.SetColour(kLightGrey);
    throw RunEnded{kExitStop};
  }
  tally.stands = true;
  const std::size_t packed = changing.size() + (extended_changes ? 1 : 0);
  console.WriteLine("Packed " + std::to_string(packed) + (packed == 1 ? " file." : " files."));
}

}  // namespace bbs
