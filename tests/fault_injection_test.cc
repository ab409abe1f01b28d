// Every file operation of a whole run made to fail in turn, for each of the three programs:
// a clean run is counted first, then the same run is repeated with the failure moved to
// operation 1, 2, 3, ... of each kind, with each kind of error. After every run the way it
// ended and the files on disk are checked.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "importers/echofiler.h"
#include "importers/romfiler.h"
#include "shelver/shelver.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/consistency.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/reports.h"
#include "tests/support/sample_installation.h"

namespace bbs::testing {
namespace {

using Tool = WholeRunTool;
const Tool& kShelver = kShelverRun;
const Tool& kRomfiler = kRomfilerRun;
const Tool& kEchofiler = kEchofilerRun;

struct ErrorKind {
  const char* name;
  int err;
  int short_write;  // with writes: bytes written before the failure, or -1
  int dos_number;   // what the failure report must show
};

const std::vector<ErrorKind> kErrorKinds = {
    {"ENOENT", ENOENT, -1, 2},
    {"EACCES", EACCES, -1, 5},
    {"ENOSPC", ENOSPC, -1, 101},
    {"ENOSPC-short", ENOSPC, 37, 101},  // part of the record written, then the disk is full
    // Records are written in blocks: a block that stops inside its fourth record.
    {"ENOSPC-short-500", ENOSPC, 500, 101},
    {"EIO-short-500", EIO, 500, 162},
    {"EIO", EIO, -1, 162},
};

const std::vector<HostOp> kOps = {HostOp::kList,     HostOp::kStat,         HostOp::kOpen,
                                  HostOp::kRead,     HostOp::kWrite,        HostOp::kSize,
                                  HostOp::kTruncate, HostOp::kClose,        HostOp::kRemove,
                                  HostOp::kSync,     HostOp::kSyncDirectory};

// The figures printed for the reliability table.
struct Tally {
  int tried = 0;
  int survived = 0;
  std::map<int, int> exits;  // exit code -> runs
};

struct RunOutcome {
  InProcessResult result;
  DiskState before;
  DiskState after;
  DiskState recovered;  // after a run that only starts on the installation, as the next run does
  int failures = 0;
  std::vector<std::string> failed_paths;
  std::map<HostOp, int> calls;
};

// A failure the run may pass over: closing or removing the journal, or releasing the lock, at
// the end of a run whose work is done.
bool IsHousekeeping(HostOp op, const std::vector<std::string>& failed_paths) {
  if (failed_paths.size() != 1 || (op != HostOp::kClose && op != HostOp::kRemove)) return false;
  const std::string& path = failed_paths[0];
  return path.ends_with("BBSTOOLS.JNL") || path.ends_with(FaultHost::kLockSuffix);
}

RunOutcome RunOnce(const Tool& tool, const InstallationShape& shape,
                   const std::vector<FaultRule>& rules) {
  TempDir dir;
  Installation installation = BuildInstallation(dir.path(), shape);
  RunOutcome outcome;
  outcome.before = ReadDiskState(dir.path());
  PosixHost real;
  FaultHost host(real);
  host.SetDate({1996, 10, 7});
  host.SetEnv("DOS_DRIVE_C", installation.drive_variable());
  for (const FaultRule& rule : rules) host.AddRule(rule);
  outcome.result = RunInProcess(tool.run, host, tool.arguments(installation.data_path));
  outcome.after = ReadDiskState(dir.path());
  {
    // The next run on the installation, whatever it is, first puts back a base left half done;
    // this one then stops at its range check.
    FaultHost next(real);
    next.SetEnv("DOS_DRIVE_C", installation.drive_variable());
    RunInProcess(RunShelver, next, {"1-9999", installation.data_path});
    outcome.recovered = ReadDiskState(dir.path());
  }
  outcome.failures = host.failures();
  outcome.failed_paths = host.failed_paths();
  for (HostOp op : kOps) outcome.calls[op] = host.calls(op);
  return outcome;
}

bool IsFailureReport(const std::string& output, int number) {
  return ReportedFailure(output) == number;
}

// Sweeps every operation of the given kinds; returns the tallies by "op error".
std::map<std::string, Tally> Sweep(const Tool& tool, const InstallationShape& shape,
                                   const std::vector<HostOp>& ops) {
  RunOutcome clean = RunOnce(tool, shape, {});
  EXPECT_EQ(clean.result.exit_code, 0) << clean.result.console << clean.result.standard_output;
  EXPECT_EQ(clean.result.standard_output, "");

  std::map<std::string, Tally> tallies;
  for (HostOp op : ops) {
    for (int nth = 1; nth <= clean.calls[op]; ++nth) {
      for (const ErrorKind& kind : kErrorKinds) {
        if (kind.short_write >= 0 && op != HostOp::kWrite) continue;
        SCOPED_TRACE(std::string(tool.name) + ": " + NameOf(op) + " #" + std::to_string(nth) +
                     " fails with " + kind.name);
        RunOutcome run = RunOnce(tool, shape,
                                 {{.op = op,
                                   .nth = nth,
                                   .err = kind.err,
                                   .from_then_on = false,
                                   .path_contains = "",
                                   .short_write = kind.short_write}});
        Tally& tally = tallies[std::string(NameOf(op)) + " " + kind.name];
        ++tally.tried;
        ++tally.exits[run.result.exit_code];
        const InProcessResult& result = run.result;
        // The look at a listing's or a TIC's name just before it is erased is part of the
        // erase: its failure is the erase's, which puts the base back.
        bool erase_look =
            op == HostOp::kStat && result.console.find("Could not erase ") != std::string::npos;
        bool lookup = (op == HostOp::kList || op == HostOp::kStat) && !erase_look;
        const DiskState* expected = &clean.after;
        // The last folder sync is the journal's removal, once the run's work is done.
        bool housekeeping = IsHousekeeping(op, run.failed_paths) ||
                            (op == HostOp::kSyncDirectory && nth == clean.calls[op] &&
                             run.failed_paths.size() == 1);
        // A journal that cannot be made: the run says so and does its work.
        bool unjournaled = op == HostOp::kOpen && run.failed_paths.size() == 1 &&
                           run.failed_paths[0].ends_with("BBSTOOLS.JNL");
        bool ended_right;
        if (housekeeping || unjournaled) {
          ended_right = result.exit_code == 0 && result.standard_output.empty() &&
                        (!unjournaled ||
                         result.console.find("No journal can be kept in ") != std::string::npos);
        } else if (!lookup) {
          // A failing file operation always ends the run with its report and number.
          ended_right = result.exit_code == kind.dos_number &&
                        IsFailureReport(result.standard_output, kind.dos_number);
        } else if (result.exit_code == 0 || result.exit_code == 1) {
          // A failing look-up is an existence check's answer: the run goes on, or stops with
          // the program's own message, never with a report.
          ended_right = result.standard_output.empty();
          if (tool.run != kShelver.run) expected = nullptr;  // the imports take other turns
        } else {
          // Or it reaches a later failure: a file spelled in another case that cannot be matched
          // without its directory's listing (2), or a directory the listing said is missing (3).
          ended_right = (result.exit_code == 2 || result.exit_code == 3) &&
                        IsFailureReport(result.standard_output, result.exit_code);
          if (tool.run != kShelver.run) expected = nullptr;
        }
        // An existence check's wrong answer is never taken for a file changed since a kill.
        if (lookup &&
            result.console.find(" changed since a run was stopped") != std::string::npos) {
          ended_right = false;
        }
        std::vector<std::string> problems = CheckRunState(run.before, run.after, expected);
        if (!lookup) {
          // Every base as before or as after: a failing operation puts its base back.
          std::vector<std::string> more =
              CheckAllOrNothing(run.before, run.after, clean.after, housekeeping);
          problems.insert(problems.end(), more.begin(), more.end());
        }
        bool reached = run.failures == 1;
        EXPECT_TRUE(reached) << "the failure was not reached";
        EXPECT_TRUE(ended_right) << "exit " << result.exit_code << ", standard output \""
                                 << result.standard_output << "\"\n"
                                 << result.console;
        EXPECT_TRUE(problems.empty()) << Describe(problems) << result.console;
        if (reached && ended_right && problems.empty()) ++tally.survived;
      }
    }
  }
  return tallies;
}

void Print(const Tool& tool, const std::string& shape_name,
           const std::map<std::string, Tally>& tallies) {
  int tried = 0, survived = 0;
  for (const auto& [name, tally] : tallies) {
    tried += tally.tried;
    survived += tally.survived;
    std::string exits;
    for (const auto& [code, runs] : tally.exits) {
      exits += " " + std::to_string(code) + "x" + std::to_string(runs);
    }
    std::printf("[ fault    ] %s %s %-20s tried %4d survived %4d exits%s\n", tool.name,
                shape_name.c_str(), name.c_str(), tally.tried, tally.survived, exits.c_str());
  }
  std::printf("[ fault    ] %s %s total tried %d survived %d\n", tool.name, shape_name.c_str(),
              tried, survived);
}

class FaultSweepTest : public ::testing::TestWithParam<const Tool*> {};

TEST_P(FaultSweepTest, EveryFailingOperationEndsWithItsReportAndLeavesTheFilesConsistent) {
  const Tool& tool = *GetParam();
  InstallationShape shape;
  Print(tool, "small", Sweep(tool, shape, kOps));
}

INSTANTIATE_TEST_SUITE_P(Tools, FaultSweepTest,
                         ::testing::Values(&kShelver, &kShelverOfflineRun, &kRomfiler, &kEchofiler),
                         [](const ::testing::TestParamInfo<const Tool*>& tool) {
                           return std::string(tool.param->name);
                         });

// Runs with --skip-existing and --unlisted: the .DIR file's names read first, listed files
// already in the base passed over, the folders' other files entered after each listing, and
// bases without a listing imported from their folders alone (ECHOFILER's base 4 keeping its
// .DIR file in that folder).
TEST(FaultInjectionTest, ImportsThatSkipExistingNamesAndTakeUnlistedFiles) {
  for (const Tool* tool : {&kRomfilerUnlistedRun, &kEchofilerUnlistedRun}) {
    Print(*tool, "unlisted", Sweep(*tool, kUnlistedShape, kOps));
  }
}

// Runs with --update: the entries of listed files already in the bases rewritten in place,
// after the bases' new records, each base put back whole when an operation fails. The sweep is
// of the operations that change files or read them: a failing look-up gives a file another
// answer (not there), and so a run that rewrites other entries than the clean run does.
TEST(FaultInjectionTest, ImportsThatUpdateEntriesInPlace) {
  InstallationShape shape;
  shape.entries_before = 4;
  shape.entries_of_listed = 4;
  for (const Tool* tool : {&kRomfilerUpdateRun, &kEchofilerUpdateRun}) {
    Print(*tool, "update",
          Sweep(*tool, shape,
                {HostOp::kOpen, HostOp::kRead, HostOp::kWrite, HostOp::kSize, HostOp::kTruncate,
                 HostOp::kClose, HostOp::kRemove, HostOp::kSync, HostOp::kSyncDirectory}));
  }
}

// SHELVER --by-presence: a failing look-up gives another answer for a file (an entry offline),
// so the sweep is of the operations that change files or read them; every base stays all or
// nothing, with blocks of entries that change between entries that keep their status.
TEST(FaultInjectionTest, ShelverSettingEntriesByPresence) {
  Print(kShelverPresenceRun, "presence",
        Sweep(kShelverPresenceRun, kPresenceShape,
              {HostOp::kOpen, HostOp::kRead, HostOp::kWrite, HostOp::kSize, HostOp::kTruncate,
               HostOp::kClose, HostOp::kRemove}));
}

// A CD-ROM listing longer than the reader's buffer, with an extended description still being
// collected when the next part of the listing is read: a damaged disc failing there must not
// leave an entry pointing at an extended record that was never written.
TEST(FaultInjectionTest, ReadFailureWhileCollectingAnExtendedDescription) {
  InstallationShape shape;
  shape.bases = 1;
  shape.blank_lines = 40000;  // 80,000 bytes of blank lines after the first continuation line
  Print(kRomfiler, "long-listing", Sweep(kRomfiler, shape, {HostOp::kRead}));
}

// Runs of many records written together, and a write that stops inside one of them: the records
// before it are whole on disk, the torn one is cut off or left as it was, none after it is
// written.
TEST(FaultInjectionTest, WritesOfManyRecordsStoppingInsideOne) {
  InstallationShape shape;
  shape.listed_files = 10;
  shape.continuations = 0;
  shape.entries_before = 9;
  for (const Tool* tool : {&kShelver, &kRomfiler, &kEchofiler}) {
    Print(*tool, "long-runs", Sweep(*tool, shape, {HostOp::kWrite}));
  }
}

// A failing write of a whole run's last records, as a full disk gives, for each program: the
// records that made it are whole, the run's report says 101, and once the next run has started
// every base is as before or as after.
TEST(FaultInjectionTest, FullDiskFromThenOnKeepsEveryRecordWhole) {
  for (const Tool* tool : {&kShelver, &kRomfiler, &kEchofiler}) {
    RunOutcome clean = RunOnce(*tool, {}, {});
    for (int nth = 1; nth <= clean.calls[HostOp::kWrite]; ++nth) {
      SCOPED_TRACE(std::string(tool->name) + ": disk full from write #" + std::to_string(nth));
      RunOutcome run = RunOnce(*tool, {},
                               {{.op = HostOp::kWrite,
                                 .nth = nth,
                                 .err = ENOSPC,
                                 .from_then_on = true,
                                 .path_contains = "",
                                 .short_write = 100}});
      EXPECT_EQ(run.result.exit_code, 101);
      std::vector<std::string> problems = CheckRunState(run.before, run.after, &clean.after);
      EXPECT_TRUE(problems.empty()) << Describe(problems);
      // A base whose writes failed on and on may not have been put back by its own run (the
      // console names its files); the next run puts it back before anything else.
      problems = CheckAllOrNothing(run.before, run.recovered, clean.after);
      EXPECT_TRUE(problems.empty()) << Describe(problems) << run.result.console;
    }
  }
}

// A disk that fills part way through a write and stays full: the write takes some of its bytes
// (less than a record, a few records, more than a page) and every later write fails with ENOSPC.
// The run knows what it wrote, so its own put-back recognises the torn write and puts the base
// back: every base is as before or as after once the run has ended, and nothing is refused. An
// importer's put-back only cuts files short; SHELVER's writes the offline bits back, which a
// disk that fails every write refuses: it names the file, keeps the journal, and the next run
// puts the base back.
TEST(FaultInjectionTest, ADiskThatFillsPartWayThroughAWriteAndStaysFull) {
  InstallationShape shape;
  shape.entries_before = 40;  // SHELVER's spans over two pages
  for (const Tool* tool : {&kShelver, &kRomfiler, &kEchofiler}) {
    RunOutcome clean = RunOnce(*tool, shape, {});
    int tried = 0, whole = 0, later_put_back = 0;
    for (int nth = 1; nth <= clean.calls[HostOp::kWrite]; ++nth) {
      for (int part : {37, 500, 4200}) {
        SCOPED_TRACE(std::string(tool->name) + ": write #" + std::to_string(nth) + " takes " +
                     std::to_string(part) + " bytes, then the disk is full");
        RunOutcome run = RunOnce(*tool, shape, DiskFillsDuringWrite(nth, part));
        ++tried;
        EXPECT_EQ(run.result.exit_code, 101);
        const bool later = run.result.console.find("Could not put back") != std::string::npos;
        if (tool != &kShelver) {
          EXPECT_FALSE(later) << run.result.console;
        }
        later_put_back += later ? 1 : 0;
        const DiskState& settled = later ? run.recovered : run.after;
        std::vector<std::string> problems = CheckRunState(run.before, settled, &clean.after);
        std::vector<std::string> more = CheckAllOrNothing(run.before, settled, clean.after);
        problems.insert(problems.end(), more.begin(), more.end());
        EXPECT_TRUE(problems.empty()) << Describe(problems) << run.result.console;
        EXPECT_EQ(run.result.console.find("changed since"), std::string::npos)
            << run.result.console;
        if (problems.empty()) ++whole;
      }
    }
    std::printf(
        "[ fault    ] %s disk fills part way: tried %d, all or nothing %d (put back by the next "
        "run %d)\n",
        tool->name, tried, whole, later_put_back);
  }
}

}  // namespace
}  // namespace bbs::testing

namespace bbs::testing {
namespace {

// A .DIR file that the existence check could not see (its look-up failed) is created only in
// name: the entries already in it are kept, and the run treats them as any other.
TEST(FaultInjectionTest, ADirFileALookUpMissedKeepsItsEntries) {
  for (const Tool* tool : {&kShelver, &kRomfiler, &kEchofiler}) {
    SCOPED_TRACE(tool->name);
    RunOutcome clean = RunOnce(*tool, {}, {});
    for (const char* dir : {"BASE1.DIR", "BASE3.DIR", "BASE4.DIR"}) {
      SCOPED_TRACE(dir);
      RunOutcome run = RunOnce(*tool, {},
                               {{.op = HostOp::kStat,
                                 .nth = 1,
                                 .err = ENOENT,
                                 .from_then_on = false,
                                 .path_contains = dir,
                                 .short_write = -1}});
      std::vector<std::string> problems = CheckRunState(run.before, run.after, &clean.after);
      EXPECT_TRUE(problems.empty()) << Describe(problems);
    }
  }
}

}  // namespace
}  // namespace bbs::testing
