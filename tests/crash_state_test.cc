// What a power cut may leave, for each program: a run on a small installation (ExtendedRecords,
// a .DIR file the run makes, a base whose .DIR file lives in its download folder, listings that
// ECHOFILER erases, TIC files it erases with --listing=tic, an ACS that SHELVER sets on bases it
// commits in one batch) is recorded
// through the host seam, change by change and sync by sync. After every change, each state the disk
// may then hold (crash_host.h) is written back and the next run started on it, which puts back what
// the journal names; every base must then be as before the run or as after it. The same runs count
// their syncs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/format/records.h"
#include "common/util/ascii.h"
#include "importers/echofiler.h"
#include "importers/romfiler.h"
#include "shelver/shelver.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/consistency.h"
#include "tests/support/crash_host.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/sample_installation.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

// Four bases (two CD-ROM, two echo; base 2 without a .DIR file, base 4's in its folder), with
// entries enough that SHELVER's writes span pages; with tic, the echo bases' files come with
// TIC files in place of a FILES.BBS.
InstallationShape CrashShape(bool tic = false) {
  InstallationShape shape;
  shape.listed_files = 5;
  shape.continuations = 2;
  shape.entries_before = 40;  // 5,840 bytes: two pages
  shape.tic_listings = tic;
  return shape;
}

// A row of the tests: a program's run, and whether its installation's echo bases hold TIC
// files (which it then reads).
// With update, the .DIR files already hold entries of the listed files, which --update
// rewrites in place.
struct CrashRun {
  const WholeRunTool* tool;
  bool tic = false;
  int bases = 4;
  bool update = false;
  InstallationShape shape() const {
    InstallationShape shape = CrashShape(tic);
    shape.bases = bases;
    if (update) shape.entries_of_listed = shape.listed_files;
    return shape;
  }
};
void PrintTo(const CrashRun& run, std::ostream* out) { *out << run.tool->name; }

// ECHOFILER reading the TIC files: each base's records on disk, then the list of the TICs it
// erases, then the TICs erased.
const WholeRunTool kEchofilerTicRun{"echofiler_tic", RunEchofiler, [](const std::string& data) {
                                      return Arguments{"--listing=tic", "1", "1", data, "1-4"};
                                    }};

// The same with --update: the entries of the files the TICs deliver are updated in place.
const WholeRunTool kEchofilerTicUpdateRun{
    "echofiler_tic_update", RunEchofiler, [](const std::string& data) {
      return Arguments{"--listing=tic", "--update", "1", "1", data, "1-4"};
    }};

// ROMFILER over every base of the installation, one batch (the clock stopped): four bases, base
// 2's .DIR file made by the run, each line held until the batch is on disk.
const WholeRunTool kRomfilerBatchRun{"romfiler_batch", RunRomfiler, [](const std::string& data) {
                                       return Arguments{"2", "5", data, "1-4"};
                                     }};

// ECHOFILER over six bases, one batch: three echo bases (base 2 making its .DIR file, base 4's
// in its download folder, base 6's in the data folder), each erasing its FILES.BBS or, with
// --listing=tic, its TICs once the batch's records are on disk.
const WholeRunTool kEchofilerBatchRun{"echofiler_batch", RunEchofiler, [](const std::string& data) {
                                        return Arguments{"1", "1", data, "1-6"};
                                      }};
const WholeRunTool kEchofilerTicBatchRun{"echofiler_tic_batch", RunEchofiler,
                                         [](const std::string& data) {
                                           return Arguments{"--listing=tic", "1", "1", data, "1-6"};
                                         }};

bool IsTicName(const std::string& name) {
  return name.size() > 4 && FoldCase(name.substr(name.size() - 4)) == ".tic";
}

// The files a run may change: those of the data folder, the .DIR files and the listings. The
// delivered files in the download folders are only read (the all-or-nothing check sees any
// change to them); leaving them out keeps each state small.
bool MayChange(const std::string& relative) {
  const std::string name = fs::path(relative).filename().string();
  return relative.starts_with("DATA/") || name.ends_with(".DIR") || name == "FILES.BBS" ||
         name == "DESCRIPT.ION" || IsTicName(name);
}

DiskState Changeable(DiskState state) {
  std::erase_if(state.files, [](const auto& file) { return !MayChange(file.first); });
  return state;
}

// Where WriteDiskState keeps the files a state has not, beside root.
fs::path StashOf(const fs::path& root, const std::string& relative) {
  std::string flat = relative;
  std::replace(flat.begin(), flat.end(), '/', '%');
  return root.parent_path() / (root.filename().string() + ".stash") / flat;
}

// Every changeable file under root kept aside by a link, so that WriteDiskState can bring back
// the very file (its inode) once the run has removed it.
void KeepFiles(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = entry.path().lexically_relative(root).string();
    if (!MayChange(relative)) continue;
    const fs::path kept = StashOf(root, relative);
    fs::create_directories(kept.parent_path());
    fs::create_hard_link(entry.path(), kept);
  }
}

// The changeable files under root made to be state. Every file keeps its inode, as after a
// reboot (the journal knows its files by it): one there is rewritten in place, and one a state
// has not (or that the run after removed) is kept aside by a link, to come back when a later
// state has it.
void WriteDiskState(const fs::path& root, const DiskState& state) {
  std::vector<std::string> gone;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = entry.path().lexically_relative(root).string();
    if (MayChange(relative) && !state.files.contains(relative)) gone.push_back(relative);
  }
  for (const std::string& relative : gone) {
    const fs::path kept = StashOf(root, relative);
    if (!fs::exists(kept)) {
      fs::create_directories(kept.parent_path());
      fs::create_hard_link(root / relative, kept);
    }
    fs::remove(root / relative);
  }
  for (const auto& [relative, bytes] : state.files) {
    const fs::path file = root / relative, kept = StashOf(root, relative);
    if (!fs::exists(file) && fs::exists(kept)) fs::create_hard_link(kept, file);
    WriteFile(file, bytes);
    fs::create_directories(kept.parent_path());
    fs::remove(kept);
    fs::create_hard_link(file, kept);
  }
}

// The changeable files under root.
DiskState ReadChangeable(const fs::path& root) {
  DiskState state;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = entry.path().lexically_relative(root).string();
    if (MayChange(relative)) state.files.emplace(relative, ReadFile(entry.path()));
  }
  return state;
}

// A console that notes, for each write, how many changes the run had made by then.
class ClockedConsole final : public ConsoleSink {
 public:
  explicit ClockedConsole(const CrashHost& host) : host_(host) {}
  bool IsTerminal() const override { return false; }
  int Write(std::string_view bytes) override {
    writes.push_back({host_.changes().size(), std::string(bytes)});
    return 0;
  }
  void DiscardInput() override {}
  struct Shown {
    std::size_t changes;  // made before the text was shown
    std::string text;
  };
  std::vector<Shown> writes;

 private:
  const CrashHost& host_;
};

// A base the console showed complete: how many changes the run had made when it did, and the
// files it wrote (relative paths; for FBASES.DAT, the offsets of its records written).
struct ShownComplete {
  int base = 0;
  std::size_t changes = 0;
  std::set<std::string> files;
  std::set<std::uint64_t> fbases_offsets;
};

// Each base whose "Area N:" line the console showed, shown complete by the first "Done." after
// that line or the next base's line (ECHOFILER shows no "Done." of its own per base), with what
// it wrote between its line and then.
std::vector<ShownComplete> BasesShownComplete(const ClockedConsole& console,
                                              const std::vector<CrashHost::Change>& changes) {
  std::string text;
  std::vector<std::size_t> changes_at;  // of each byte of text: the changes made when shown
  for (const ClockedConsole::Shown& write : console.writes) {
    text += write.text;
    changes_at.insert(changes_at.end(), write.text.size(), write.changes);
  }
  changes_at.push_back(changes.size());  // the end of the run
  std::vector<ShownComplete> shown;
  for (std::size_t at = text.find("Area "); at != std::string::npos;) {
    const std::size_t colon = text.find(':', at);
    if (colon == std::string::npos) break;
    ShownComplete base;
    base.base = std::atoi(text.substr(at + 5, colon - at - 5).c_str());
    const std::size_t next = text.find("Area ", colon);
    const std::size_t done = std::min(text.find("Done.", colon), next);
    base.changes = changes_at[std::min(done, text.size())];
    for (std::size_t i = changes_at[at]; i < base.changes; ++i) {
      const CrashHost::Change& change = changes[i];
      if (change.kind != CrashHost::Change::Kind::kWrite) continue;
      if (change.path.ends_with(".DIR")) base.files.insert(change.path);
      if (change.path.ends_with("FBASES.DAT")) base.fbases_offsets.insert(change.offset);
    }
    shown.push_back(std::move(base));
    at = next;
  }
  return shown;
}

// What of bases shown complete a state put right no longer holds as the clean run left it.
std::vector<std::string> ShownCompleteButPutBack(const std::vector<ShownComplete>& shown,
                                                 std::size_t calls, const DiskState& recovered,
                                                 const DiskState& after) {
  std::vector<std::string> problems;
  for (const ShownComplete& base : shown) {
    if (base.changes > calls) continue;
    for (const std::string& file : base.files) {
      if (recovered.files.at(file) != after.files.at(file)) {
        problems.push_back("base " + std::to_string(base.base) + " was shown complete, but " +
                           file + " is not as the run left it");
      }
    }
    for (const auto& [file, bytes] : after.files) {
      if (!file.ends_with("FBASES.DAT")) continue;
      for (std::uint64_t offset : base.fbases_offsets) {
        if (recovered.files.at(file).substr(offset, file_base::kSize) !=
            bytes.substr(offset, file_base::kSize)) {
          problems.push_back("base " + std::to_string(base.base) +
                             " was shown complete, but its FBASES.DAT record is put back");
        }
      }
    }
  }
  return problems;
}

class CrashStateTest : public ::testing::TestWithParam<CrashRun> {};

// Runs tool on an installation of shape, recorded; then puts every state a power cut may leave
// through the next run, and checks each base all or nothing.
void CheckEveryCrashState(const WholeRunTool& tool, const InstallationShape& shape) {
  TempDir dir;
  Installation installation = BuildInstallation(dir.path(), shape);
  PosixHost real;
  FaultHost faults(real);
  faults.SetEnv("DOS_DRIVE_C", installation.drive_variable());
  faults.StopClock();  // SHELVER's bases one batch, however slow the machine
  const DiskState before = ReadDiskState(installation.root);
  CrashHost host(faults, installation.root, Changeable(before));
  KeepFiles(installation.root);
  faults.SetDate({1996, 10, 7});
  // Each write shown at once, as a console that holds nothing would: a base's line shown complete
  // says so at the earliest moment the run lets it.
  ClockedConsole console(host);
  MemoryOutput output;
  Platform platform{host, console, output, nullptr};
  platform.console_buffering = false;
  const int exit_code = tool.run(platform, tool.arguments(installation.data_path));
  ASSERT_EQ(exit_code, 0) << output.text;
  const DiskState after = ReadDiskState(installation.root);
  for (const auto& [file, bytes] : before.files) {
    if (!MayChange(file)) {
      ASSERT_EQ(after.files.at(file), bytes) << file;
    }
  }
  const DiskState before_changeable = Changeable(before), after_changeable = Changeable(after);
  ASSERT_NE(before.files, after.files);
  int announcements = 0;
  for (const CrashHost::Change& change : host.changes()) {
    announcements +=
        change.kind == CrashHost::Change::Kind::kSync && change.path.ends_with("BBSTOOLS.JNL");
  }

  if (std::getenv("BBS_CRASH_TRACE") != nullptr) {
    const char* kinds[] = {"create", "remove", "write",      "truncate",
                           "sync",   "sync folder", "rename"};
    for (const CrashHost::Change& change : host.changes()) {
      std::printf("  %s %s %llu %zu\n", kinds[static_cast<int>(change.kind)], change.path.c_str(),
                  static_cast<unsigned long long>(change.offset), change.data.size());
    }
  }
  const std::vector<ShownComplete> shown = BasesShownComplete(console, host.changes());
  ASSERT_FALSE(shown.empty());
  int tried = 0, whole = 0, complete_kept = 0;
  for (std::size_t calls = 0; calls <= host.changes().size(); ++calls) {
    for (const DiskState& state : host.CrashStates(calls)) {
      ++tried;
      WriteDiskState(installation.root, state);
      FaultHost next(real);
      next.SetEnv("DOS_DRIVE_C", installation.drive_variable());
      InProcessResult recovery = RunInProcess(RunShelver, next, {"1-9999", installation.data_path});
      const DiskState recovered = ReadChangeable(installation.root);
      std::vector<std::string> problems =
          CheckAllOrNothing(before_changeable, recovered, after_changeable);
      if (recovery.console.find(" changed since ") != std::string::npos) {
        problems.push_back("put back refused: " + recovery.console);
      }
      const std::vector<std::string> put_back =
          ShownCompleteButPutBack(shown, calls, recovered, after_changeable);
      problems.insert(problems.end(), put_back.begin(), put_back.end());
      complete_kept += static_cast<int>(
          std::count_if(shown.begin(), shown.end(),
                        [&](const ShownComplete& base) { return base.changes <= calls; }));
      if (problems.empty()) {
        ++whole;
        continue;
      }
      ADD_FAILURE() << tool.name << ": a power cut after change " << calls << " of "
                    << host.changes().size() << "\n"
                    << Describe(problems).substr(0, 2000) << recovery.console.substr(0, 2000);
    }
  }
  std::printf(
      "[ crash    ] %s: %zu changes (%d journal syncs), %d states tried, %d all or nothing, %d "
      "bases shown complete kept\n",
      tool.name, host.changes().size(), announcements, tried, whole, complete_kept);
}

TEST_P(CrashStateTest, EveryStateAPowerCutLeavesIsPutRightByTheNextRun) {
  CheckEveryCrashState(*GetParam().tool, GetParam().shape());
}

// ROMFILER over bases bases of many records each: every state a power cut leaves, then each sync
// of the run failing, then the disk filling part way through each write of the run.
void CheckBasesWrittenInParts(const WholeRunTool& tool, int bases) {
  InstallationShape shape;
  shape.bases = bases;
  shape.listed_files = 2400;  // 1,800 entries and ExtendedRecords: 630 KB, two parts
  shape.continuations = 1;
  CheckEveryCrashState(tool, shape);

  // The disk filling part way through each write of the run, then staying full: the run's own
  // put-back knows every part it wrote.
  TempDir dir;
  Installation installation = BuildInstallation(dir.path(), shape);
  const DiskState before = ReadChangeable(installation.root);
  PosixHost real;
  auto run = [&](const std::vector<FaultRule>& rules) {
    WriteDiskState(installation.root, before);
    FaultHost host(real);
    host.SetDate({1996, 10, 7});
    host.SetEnv("DOS_DRIVE_C", installation.drive_variable());
    for (const FaultRule& rule : rules) host.AddRule(rule);
    InProcessResult result = RunInProcess(tool.run, host, tool.arguments(installation.data_path));
    return std::tuple(result, host.calls(HostOp::kWrite), host.calls(HostOp::kSync));
  };
  const auto [clean, writes, syncs] = run({});
  ASSERT_EQ(clean.exit_code, 0);
  const DiskState after = ReadChangeable(installation.root);
  auto check = [&](const InProcessResult& failed) {
    EXPECT_NE(failed.exit_code, 0);
    EXPECT_EQ(failed.console.find("changed since"), std::string::npos) << failed.console;
    std::vector<std::string> problems =
        CheckAllOrNothing(before, ReadChangeable(installation.root), after);
    EXPECT_TRUE(problems.empty()) << Describe(problems).substr(0, 2000);
  };
  // Each sync failing (the journal's before a part or a restart, a file's at a commit).
  for (int nth = 1; nth <= syncs; ++nth) {
    SCOPED_TRACE("sync #" + std::to_string(nth) + " fails");
    check(std::get<0>(run({{.op = HostOp::kSync, .nth = nth, .path_contains = ""}})));
  }
  for (int nth = 1; nth <= writes; ++nth) {
    for (int part : {37, 5000}) {
      SCOPED_TRACE("write #" + std::to_string(nth) + " takes " + std::to_string(part) + " bytes");
      const InProcessResult failed = std::get<0>(run(DiskFillsDuringWrite(nth, part)));
      EXPECT_EQ(failed.exit_code, 101);
      check(failed);
    }
  }
}

// A base of more records than a run holds at once (512 KiB): they are announced and written in
// parts, each part's announcement on disk before it, none of the parts synced until the end.
// With two such bases (1 and 3, ROMFILER's CD-ROM bases of three; 2 and 4, ECHOFILER's echo
// bases of four), the second is in the batch of the first when it reaches that much: the batch
// starts again from it, the first base committed (ECHOFILER's listing erased before the restart
// is written), so that it too writes in parts as the batch's only base.
TEST(CrashStateTest, ABaseWrittenInPartsIsPutRightByTheNextRun) {
  const std::pair<const WholeRunTool*, int> runs[] = {
      {&kRomfilerRun, 1}, {&kRomfilerRun, 3}, {&kEchofilerRun, 4}};
  for (const auto& [tool, bases] : runs) {
    SCOPED_TRACE(std::string(tool->name) + ", " + std::to_string(bases) + " bases");
    CheckBasesWrittenInParts(*tool, bases);
  }
}

// A failure in base k of a batch (its listing cannot be read) keeps the bases before it, which
// the run then commits and shows complete, and puts back base k alone, a .DIR file it made
// removed again: the bases after it are not reached.
TEST(CrashStateTest, AFailureInABaseOfABatchKeepsTheBasesBeforeAndPutsThatBaseBack) {
  TempDir dir;
  Installation installation = BuildInstallation(dir.path(), CrashShape());
  const DiskState before = ReadChangeable(installation.root);
  PosixHost real;
  auto run = [&](const std::vector<FaultRule>& rules) {
    WriteDiskState(installation.root, before);
    FaultHost host(real);
    host.SetDate({1996, 10, 7});
    host.SetEnv("DOS_DRIVE_C", installation.drive_variable());
    host.StopClock();  // the run's bases one batch
    for (const FaultRule& rule : rules) host.AddRule(rule);
    return RunInProcess(kRomfilerBatchRun.run, host,
                        kRomfilerBatchRun.arguments(installation.data_path));
  };
  const InProcessResult clean = run({});
  ASSERT_EQ(clean.exit_code, 0) << clean.console;
  const DiskState after = ReadChangeable(installation.root);
  const char* dirs[] = {"DATA/BASE1.DIR", "DATA/BASE2.DIR", "DATA/BASE3.DIR", "FILES/B4/BASE4.DIR"};
  const char* listings[] = {"B1/FILES.BBS", "B2/FILES.BBS", "B3/files.bbs", "B4/FILES.BBS"};
  for (int failing : {2, 3, 4}) {
    SCOPED_TRACE("base " + std::to_string(failing) + "'s listing cannot be read");
    const InProcessResult failed =
        run({{.op = HostOp::kRead, .path_contains = listings[failing - 1]}});
    EXPECT_NE(failed.exit_code, 0);
    EXPECT_EQ(failed.console.find("changed since"), std::string::npos) << failed.console;
    const DiskState now = ReadChangeable(installation.root);
    EXPECT_TRUE(CheckAllOrNothing(before, now, after).empty())
        << Describe(CheckAllOrNothing(before, now, after));
    for (int base = 1; base <= 4; ++base) {
      const DiskState& expected = base < failing ? after : before;
      const auto was = expected.files.find(dirs[base - 1]);
      const auto is = now.files.find(dirs[base - 1]);
      ASSERT_EQ(is != now.files.end(), was != expected.files.end()) << dirs[base - 1];
      if (is != now.files.end()) {
        EXPECT_EQ(is->second, was->second) << dirs[base - 1];
      }
    }
    std::size_t done = 0;
    for (std::size_t at = failed.console.find(" Done."); at != std::string::npos;
         at = failed.console.find(" Done.", at + 1)) {
      ++done;
    }
    EXPECT_EQ(done, static_cast<std::size_t>(failing - 1)) << failed.console;
    EXPECT_FALSE(now.files.contains("DATA/BBSTOOLS.JNL"));
  }
}

// The same for ECHOFILER's batch of three echo bases: a failure in base k (its listing cannot be
// read) keeps the bases before it with their listings erased, and puts base k back with its
// listing kept (a .DIR file it made removed); the bases after it are not reached.
TEST(CrashStateTest, AFailureInAnEchofilerBatchKeepsTheBasesBeforeWithTheirListingsErased) {
  TempDir dir;
  InstallationShape shape = CrashShape();
  shape.bases = 6;
  Installation installation = BuildInstallation(dir.path(), shape);
  const DiskState before = ReadChangeable(installation.root);
  PosixHost real;
  auto run = [&](const std::vector<FaultRule>& rules) {
    WriteDiskState(installation.root, before);
    FaultHost host(real);
    host.SetDate({1996, 10, 7});
    host.SetEnv("DOS_DRIVE_C", installation.drive_variable());
    host.StopClock();  // the run's bases one batch
    for (const FaultRule& rule : rules) host.AddRule(rule);
    return RunInProcess(kEchofilerBatchRun.run, host,
                        kEchofilerBatchRun.arguments(installation.data_path));
  };
  const InProcessResult clean = run({});
  ASSERT_EQ(clean.exit_code, 0) << clean.console;
  const DiskState after = ReadChangeable(installation.root);
  struct Base {
    int number;
    const char* dir;
    const char* listing;
  };
  const Base bases[] = {{2, "DATA/BASE2.DIR", "FILES/B2/FILES.BBS"},
                        {4, "FILES/B4/BASE4.DIR", "FILES/B4/FILES.BBS"},
                        {6, "DATA/BASE6.DIR", "FILES/B6/FILES.BBS"}};
  for (const Base& failing : bases) {
    SCOPED_TRACE("base " + std::to_string(failing.number) + "'s listing cannot be read");
    const InProcessResult failed =
        run({{.op = HostOp::kRead, .path_contains = std::string(failing.listing).substr(6)}});
    EXPECT_NE(failed.exit_code, 0);
    EXPECT_EQ(failed.console.find("changed since"), std::string::npos) << failed.console;
    const DiskState now = ReadChangeable(installation.root);
    EXPECT_TRUE(CheckAllOrNothing(before, now, after).empty())
        << Describe(CheckAllOrNothing(before, now, after));
    for (const Base& base : bases) {
      const DiskState& expected = base.number < failing.number ? after : before;
      for (const char* file : {base.dir, base.listing}) {
        const auto was = expected.files.find(file);
        const auto is = now.files.find(file);
        ASSERT_EQ(is != now.files.end(), was != expected.files.end()) << file;
        if (is != now.files.end()) {
          EXPECT_EQ(is->second, was->second) << file;
        }
      }
    }
    EXPECT_NE(failed.console.find("File base " + std::to_string(failing.number) +
                                  " was put back as it was before this run."),
              std::string::npos)
        << failed.console;
    EXPECT_FALSE(now.files.contains("DATA/BBSTOOLS.JNL"));
  }
}

// What syncs cost: per base one journal sync (one more when the base makes its .DIR file, which
// the journal must precede, and one more when it erases TIC files, for their list), one per
// file it writes, the .DIR file and EXTENDED.DAT or FBASES.DAT, and one for its journal emptied
// before it is shown complete; a folder sync per file made or erased, and per run the journal's
// folder when it is made and removed. A base that changes nothing costs no sync and no write.
TEST_P(CrashStateTest, SyncsAreBoundedPerChangedBaseAndNoneForAnUnchangedOne) {
  const WholeRunTool& tool = *GetParam().tool;
  TempDir dir;
  Installation installation = BuildInstallation(dir.path(), GetParam().shape());
  const DiskState before = ReadDiskState(installation.root);
  auto run = [&](FaultHost& host) {
    host.SetDate({1996, 10, 7});
    host.SetEnv("DOS_DRIVE_C", installation.drive_variable());
    InProcessResult result = RunInProcess(tool.run, host, tool.arguments(installation.data_path));
    EXPECT_EQ(result.exit_code, 0) << result.console << result.standard_output;
  };
  PosixHost real;
  FaultHost host(real);
  run(host);
  const DiskState after = ReadDiskState(installation.root);
  int changed = 0, made = 0, erased = 0;
  int rewritten = 0;                  // bases whose entries --update rewrote in place
  std::set<std::string> tic_folders;  // of the bases that erased TIC files
  for (const auto& [file, bytes] : after.files) {
    if (!file.ends_with(".DIR")) continue;
    auto was = before.files.find(file);
    if (was == before.files.end()) ++made;
    if (was == before.files.end() || was->second != bytes) ++changed;
    if (GetParam().update && was != before.files.end() && !bytes.starts_with(was->second)) {
      ++rewritten;
    }
  }
  for (const auto& [file, bytes] : before.files) {
    if (after.files.contains(file)) continue;
    if (file.ends_with("FILES.BBS")) ++erased;
    if (IsTicName(file)) {
      ++erased;
      tic_folders.insert(file.substr(0, file.rfind('/')));
    }
  }
  const int tic_bases = static_cast<int>(tic_folders.size());
  const int syncs = host.calls(HostOp::kSync), folder_syncs = host.calls(HostOp::kSyncDirectory);
  std::printf(
      "[ syncs    ] %s: %d bases changed (%d .DIR files made, %d listings erased, %d bases "
      "erasing TIC files, %d rewriting entries): %d syncs, %d folder syncs\n",
      tool.name, changed, made, erased, tic_bases, rewritten, syncs, folder_syncs);
  EXPECT_GT(changed, 0);
  // A base that rewrites entries syncs its list of them in the journal, then its .DIR file.
  EXPECT_LE(syncs, 4 * changed + made + tic_bases + 2 * rewritten);
  EXPECT_LE(folder_syncs, made + erased + 2);

  // ECHOFILER again finds nothing to import (its listings, its TICs are gone): nothing written
  // or synced.
  if (!std::string(tool.name).starts_with("echofiler")) return;
  FaultHost again(real);
  run(again);
  EXPECT_EQ(ReadDiskState(installation.root).files, after.files);
  EXPECT_EQ(again.calls(HostOp::kWrite), 0);
  EXPECT_EQ(again.calls(HostOp::kSync), 0);
  EXPECT_EQ(again.calls(HostOp::kSyncDirectory), 0);
}

// SHELVER commits its bases in batches: a batch costs one journal sync before its writes, one
// sync of the file system (syncfs) or of each of a few files, and the journal emptied, however
// many bases it holds; a base that makes its .DIR file adds the journal's sync before it. With
// the clock stopped, a run's bases are one batch: 40 bases cost what 4 do.
TEST(CrashStateTest, ABatchOfBasesCostsAFewSyncsHoweverManyItHolds) {
  for (int bases : {4, 40}) {
    SCOPED_TRACE(std::to_string(bases) + " bases");
    TempDir dir;
    InstallationShape shape = CrashShape();
    shape.bases = bases;
    shape.entries_before = 2;  // 40 bases hold a few KiB: one batch
    Installation installation = BuildInstallation(dir.path(), shape);
    PosixHost real;
    FaultHost host(real);
    host.SetEnv("DOS_DRIVE_C", installation.drive_variable());
    host.StopClock();
    const DiskState before = ReadDiskState(installation.root);
    InProcessResult run = RunInProcess(
        RunShelver, host, {"1-" + std::to_string(bases), installation.data_path, "s20"});
    ASSERT_EQ(run.exit_code, 0) << run.console;
    int made = 0;
    for (const auto& [file, bytes] : ReadDiskState(installation.root).files) {
      made += file.ends_with(".DIR") && !before.files.contains(file);
    }
    EXPECT_EQ(made, 1);  // base 2's
    EXPECT_EQ(host.calls(HostOp::kSync), 3 + made);
    EXPECT_EQ(host.calls(HostOp::kTruncate), 1);  // the journal emptied once
    EXPECT_LE(host.calls(HostOp::kSyncDirectory), made + 2);
  }
}

// The disk filling during a batch's commit puts back the bases whose writes had not all gone
// out: none of their lines is shown complete, and the end lines, the summary and the report say
// the first of them was put back and the others were not reached (their counts are not kept).
TEST(CrashStateTest, ABatchWhoseCommitFailsPutsItsBasesBackAndSaysTheyWereNotReached) {
  struct Case {
    const char* name;
    const WholeRunTool* tool;
    const char* failing;  // the file whose write fails at the commit
    const char* put_back;
    const char* end_state;
    const char* summary;      // lines of the summary
    const char* report_base;  // a base's line of the report
    const char* report_run;   // a piece of the report's run line
  };
  const Case cases[] = {
      // All four bases one batch, BASE3.DIR written at its commit: the whole batch goes back.
      {"romfiler", &kRomfilerBatchRun, "BASE3.DIR", "File base 1 was put back",
       "File bases 2-4 were not reached.",
       "File base 3 (Base 3): not reached; nothing changed.\n"
       "File base 4 (Base 4): not reached; nothing changed.\n"
       "Total of 4 file bases: 1 listed file not found.",
       "{\"base\":2,\"name\":\"Base 2\",\"state\":\"not reached\",\"added\":0,",
       "\"done\":null,\"stopped_at\":1,\"stopped_base\":\"put back\",\"not_reached\":[2,4]"},
      // Bases 1 and 2 have all their writes out before BASE3.DIR's fails: they are kept.
      {"shelver", &kShelverRun, "BASE3.DIR", "File base 3 was put back",
       "File bases 1-2 are done; 4 was not reached.",
       "File base 4 (Base 4): not reached; nothing changed.\nTotal of 4 file bases: 40 toggled.",
       "{\"base\":4,\"name\":\"Base 4\",\"state\":\"not reached\",\"set_offline\":0,"
       "\"set_online\":0,\"toggled\":0,\"passed_over\":[]",
       "\"done\":[1,2],\"stopped_at\":3,\"stopped_base\":\"put back\",\"not_reached\":[4,4]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Installation installation = BuildInstallation(dir.path(), CrashShape());
    const DiskState before = ReadChangeable(installation.root);
    PosixHost real;
    FaultHost host(real);
    host.SetDate({1996, 10, 7});
    host.SetEnv("DOS_DRIVE_C", installation.drive_variable());
    host.StopClock();  // the run's bases one batch
    host.AddRule({.op = HostOp::kWrite, .err = ENOSPC, .path_contains = c.failing});
    const std::string report = (dir.path() / "run.json").string();
    Arguments arguments = c.tool->arguments(installation.data_path);
    arguments.insert(arguments.begin(), {"--summary", "--report=" + report});
    const InProcessResult failed = RunInProcess(c.tool->run, host, arguments);
    EXPECT_EQ(failed.exit_code, 101) << failed.console;
    if (c.tool == &kRomfilerBatchRun) {
      EXPECT_EQ(ReadChangeable(installation.root).files, before.files);
      EXPECT_EQ(failed.console.find(" Done."), std::string::npos) << failed.console;
      EXPECT_NE(failed.console.find("Run again for file bases 1-4."), std::string::npos)
          << failed.console;
    }
    EXPECT_NE(failed.console.find(c.put_back), std::string::npos) << failed.console;
    EXPECT_NE(failed.console.find(c.end_state), std::string::npos) << failed.console;
    for (std::string_view rest = c.summary; !rest.empty();) {
      const std::string_view line = rest.substr(0, rest.find('\n'));
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      EXPECT_NE(failed.console.find(line), std::string::npos) << line << "\n" << failed.console;
    }
    const std::string lines = ReadFile(report);
    EXPECT_NE(lines.find(c.report_base), std::string::npos) << lines;
    EXPECT_NE(lines.find(c.report_run), std::string::npos) << lines;
  }
}

// ROMFILER's and ECHOFILER's batches cost the same: the journal's sync before its writes (and
// before each .DIR file it makes), one sync of the file system or of each of a few files, for
// ECHOFILER the journal's sync of the list of the listings it erases and the sync of the folders
// it erased them from (one syncfs for more than two), and the journal emptied, however many bases
// it holds; a folder sync per .DIR file made, and the journal's.
TEST(CrashStateTest, AnImporterBatchCostsAFewSyncsHoweverManyBasesItHolds) {
  struct Case {
    const char* name;
    RunFunction run;
    Arguments (*arguments)(const std::string& data, int bases);
    int changed_per_two;  // bases changed in every two of the installation
    int list_syncs;       // the journal's syncs for what the batch erases
  };
  const Case cases[] = {
      {"romfiler", RunRomfiler,
       [](const std::string& data, int bases) {
         return Arguments{"2", "5", data, "1-" + std::to_string(bases)};
       },
       2, 0},
      {"echofiler", RunEchofiler,
       [](const std::string& data, int bases) {
         return Arguments{"1", "1", data, "1-" + std::to_string(bases)};
       },
       1, 1},
  };
  for (const Case& c : cases) {
    for (int bases : {4, 40}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bases) + " bases");
      TempDir dir;
      InstallationShape shape = CrashShape();
      shape.bases = bases;
      shape.entries_before = 2;
      Installation installation = BuildInstallation(dir.path(), shape);
      PosixHost real;
      FaultHost host(real);
      host.SetDate({1996, 10, 7});
      host.SetEnv("DOS_DRIVE_C", installation.drive_variable());
      host.StopClock();
      const DiskState before = ReadDiskState(installation.root);
      InProcessResult run = RunInProcess(c.run, host, c.arguments(installation.data_path, bases));
      ASSERT_EQ(run.exit_code, 0) << run.console;
      int made = 0, changed = 0, erased = 0;
      const DiskState now = ReadDiskState(installation.root);
      for (const auto& [file, bytes] : now.files) {
        if (!file.ends_with(".DIR")) continue;
        made += !before.files.contains(file);
        changed += !before.files.contains(file) || before.files.at(file) != bytes;
      }
      for (const auto& [file, bytes] : before.files) {
        erased += !now.files.contains(file) && FoldCase(file).ends_with("files.bbs");
      }
      EXPECT_GE(made, 1);  // base 2's, at least
      EXPECT_EQ(changed, bases * c.changed_per_two / 2);
      EXPECT_EQ(erased, c.list_syncs == 0 ? 0 : changed);
      std::printf(
          "[ syncs    ] %s, %d bases in a batch (%d .DIR files made, %d listings erased): %d "
          "syncs, %d folder syncs\n",
          c.name, bases, made, erased, host.calls(HostOp::kSync),
          host.calls(HostOp::kSyncDirectory));
      // The folders of more than two erased listings reach the disk with one syncfs.
      const int erase_syncs = erased > 2 ? 1 : 0, erase_folder_syncs = erased > 2 ? 0 : erased;
      EXPECT_EQ(host.calls(HostOp::kSync), 3 + made + c.list_syncs + erase_syncs);
      EXPECT_EQ(host.calls(HostOp::kTruncate), 1);  // the journal emptied once
      EXPECT_LE(host.calls(HostOp::kSyncDirectory), 2 * made + erase_folder_syncs + 2);
    }
  }
}

// A file system that cannot sync (EINVAL, ENOTSUP: some network shares and FUSE file systems)
// is said once, and the run does its work as on any other.
TEST_P(CrashStateTest, AFileSystemThatCannotSyncIsSaidOnceAndTheRunGoesOn) {
  const WholeRunTool& tool = *GetParam().tool;
  DiskState clean;
  for (bool refusing : {false, true}) {
    TempDir dir;
    Installation installation = BuildInstallation(dir.path(), GetParam().shape());
    PosixHost real;
    FaultHost host(real);
    host.SetDate({1996, 10, 7});
    host.SetEnv("DOS_DRIVE_C", installation.drive_variable());
    if (refusing) {
      host.AddRule({.op = HostOp::kSync,
                    .nth = 1,
                    .err = EINVAL,
                    .from_then_on = true,
                    .path_contains = "",
                    .short_write = -1});
      host.AddRule({.op = HostOp::kSyncDirectory,
                    .nth = 1,
                    .err = ENOTSUP,
                    .from_then_on = true,
                    .path_contains = "",
                    .short_write = -1});
    }
    InProcessResult run = RunInProcess(tool.run, host, tool.arguments(installation.data_path));
    EXPECT_EQ(run.exit_code, 0) << run.console << run.standard_output;
    DiskState state = ReadDiskState(installation.root);
    const std::string said = "cannot be synced (";
    const std::size_t at = run.console.find(said);
    if (!refusing) {
      clean = state;
      EXPECT_EQ(at, std::string::npos) << run.console;
      continue;
    }
    EXPECT_EQ(state.files, clean.files);
    ASSERT_NE(at, std::string::npos) << run.console;
    EXPECT_EQ(run.console.find(said, at + 1), std::string::npos) << "said twice:\n" << run.console;
    EXPECT_NE(run.console.find("BBSTOOLS.JNL cannot be synced (invalid argument): after a power "
                               "cut, a base this run changes may be left half changed."),
              std::string::npos)
        << run.console;
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, CrashStateTest,
                         ::testing::Values(CrashRun{&kShelverRun}, CrashRun{&kRomfilerRun},
                                           CrashRun{&kRomfilerBatchRun}, CrashRun{&kEchofilerRun},
                                           CrashRun{&kEchofilerTicRun, true},
                                           CrashRun{&kEchofilerBatchRun, false, 6},
                                           CrashRun{&kEchofilerTicBatchRun, true, 6},
                                           CrashRun{&kRomfilerUpdateRun, false, 4, true},
                                           CrashRun{&kEchofilerUpdateRun, false, 4, true},
                                           CrashRun{&kEchofilerTicUpdateRun, true, 4, true}),
                         [](const ::testing::TestParamInfo<CrashRun>& run) {
                           return std::string(run.param.tool->name);
                         });

}  // namespace
}  // namespace bbs::testing
