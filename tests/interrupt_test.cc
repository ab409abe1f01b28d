// Ctrl-C during a run, for each of the three programs. In process, the Ctrl-C flag is raised
// before each file operation of a whole run in turn; as processes under a pseudo-terminal,
// SIGINT is sent, or Ctrl-C typed on the terminal, while the run is held before a file operation
// drawn at random. Each
// run must end with exit code 255 and "^C" on the console (or, when the flag came after the
// last console write, end normally) and leave every base as before or as after the run.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "importers/echofiler.h"
#include "importers/romfiler.h"
#include "shelver/shelver.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/consistency.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/process_run.h"
#include "tests/support/reports.h"
#include "tests/support/sample_installation.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

using Tool = WholeRunTool;
const Tool& kShelver = kShelverRun;
const Tool& kRomfiler = kRomfilerRun;
const Tool& kEchofiler = kEchofilerRun;

template <typename Record>
std::vector<Record> ReadRecordsFrom(const std::string& bytes) {
  std::vector<Record> records;
  for (std::size_t at = 0; at + Record::kBytes <= bytes.size(); at += Record::kBytes) {
    records.push_back(Record::Decode(std::as_bytes(std::span(bytes.data() + at, Record::kBytes))));
  }
  return records;
}

struct InProcessRun {
  InProcessResult result;
  DiskState before;
  DiskState after;
  int operations = 0;
};

// One run with the Ctrl-C flag raised just before file operation number break_at (0: never).
InProcessRun RunWithBreakAt(const Tool& tool, int break_at, const InstallationShape& shape = {}) {
  TempDir dir;
  Installation installation = BuildInstallation(dir.path(), shape);
  InProcessRun run;
  run.before = ReadDiskState(dir.path());
  PosixHost real;
  FaultHost host(real);
  host.SetDate({1996, 10, 7});
  host.SetEnv("DOS_DRIVE_C", installation.drive_variable());
  static volatile std::sig_atomic_t flag;
  flag = 0;
  host.SetHook([break_at](HostOp, int call, const std::string&) {
    if (call == break_at) flag = 1;
  });
  run.result = RunInProcess(tool.run, host, tool.arguments(installation.data_path),
                            /*terminal=*/false, &flag);
  run.after = ReadDiskState(dir.path());
  run.operations = host.total_calls();
  return run;
}

class InterruptInProcessTest : public ::testing::TestWithParam<const Tool*> {};

// Ctrl-C before each file operation of tool's run in turn: each run ends with "^C" (or, after
// its last console write, as the clean run does), every base as before or as after.
void CheckCtrlCBeforeEveryOperation(const Tool& tool, const InstallationShape& shape = {}) {
  InProcessRun clean = RunWithBreakAt(tool, 0, shape);
  ASSERT_EQ(clean.result.exit_code, 0) << clean.result.console;
  int broken = 0, finished = 0;
  for (int n = 1; n <= clean.operations; ++n) {
    SCOPED_TRACE(std::string(tool.name) + ": Ctrl-C before operation " + std::to_string(n));
    InProcessRun run = RunWithBreakAt(tool, n, shape);
    EXPECT_EQ(run.result.standard_output, "");
    if (run.result.exit_code == 255) {
      ++broken;
      EXPECT_TRUE(WithoutEndLines(run.result.console).ends_with("^C\n")) << run.result.console;
    } else {
      // Only a flag raised after the run's last console write lets it end normally.
      ++finished;
      EXPECT_EQ(run.result.exit_code, 0);
      EXPECT_EQ(run.result.console, clean.result.console);
    }
    std::vector<std::string> problems = CheckRunState(run.before, run.after, &clean.after);
    std::vector<std::string> more = CheckAllOrNothing(run.before, run.after, clean.after);
    problems.insert(problems.end(), more.begin(), more.end());
    EXPECT_TRUE(problems.empty()) << Describe(problems) << run.result.console;
  }
  std::printf("[ break    ] %s in process: %d points, %d ended with 255, %d after the last write\n",
              tool.name, clean.operations, broken, finished);
}

TEST_P(InterruptInProcessTest, CtrlCBeforeEveryFileOperationLeavesTheFilesConsistent) {
  CheckCtrlCBeforeEveryOperation(*GetParam());
}

// The importers with --update, over bases whose entries of listed files are rewritten in place.
TEST(InterruptInProcessUpdateTest, CtrlCBeforeEveryFileOperationOfAnUpdate) {
  InstallationShape shape;
  shape.entries_before = 4;
  shape.entries_of_listed = 4;
  for (const Tool* tool : {&kRomfilerUpdateRun, &kEchofilerUpdateRun}) {
    CheckCtrlCBeforeEveryOperation(*tool, shape);
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, InterruptInProcessTest,
                         ::testing::Values(&kShelver, &kShelverOfflineRun, &kShelverPresenceRun,
                                           &kRomfiler, &kEchofiler),
                         [](const ::testing::TestParamInfo<const Tool*>& tool) {
                           return std::string(tool.param->name);
                         });

// SHELVER finishes the base it is toggling when Ctrl-C comes: the flag takes effect at that
// base's "Done.", after its records and its ACS are written. So each .DIR file is toggled
// whole or not at all, and a base's ACS is set exactly when its .DIR file is toggled.
TEST(ShelverInterruptTest, FinishesTheBaseBeingToggled) {
  InProcessRun clean = RunWithBreakAt(kShelver, 0);
  for (int n = 1; n <= clean.operations; ++n) {
    SCOPED_TRACE("Ctrl-C before operation " + std::to_string(n));
    InProcessRun run = RunWithBreakAt(kShelver, n);
    if (run.result.exit_code != 255) continue;  // after the last console write
    auto bases = ReadRecordsFrom<FileBaseRecord>(run.after.files.at("DATA/FBASES.DAT"));
    for (int b = 1; b <= 4; ++b) {
      std::string dir = b == 4 ? "FILES/B4/BASE4.DIR" : "DATA/BASE" + std::to_string(b) + ".DIR";
      if (!run.before.files.contains(dir)) continue;  // base 2 has none until it is toggled
      const std::string& now = run.after.files.at(dir);
      bool toggled = now == clean.after.files.at(dir);
      EXPECT_TRUE(toggled || now == run.before.files.at(dir)) << dir << " is half toggled";
      EXPECT_EQ(bases[b - 1].acs() == "s20", toggled) << "base " << b;
    }
  }
}

// Runs as processes, interrupted at pseudo-random moments: each run is held just before a
// file operation drawn from those of the clean run, and the interrupt comes there.

struct LongRun {
  InstallationShape shape;
  std::vector<std::string> arguments;  // after the data path is put in place of "DATA"
};

struct ProcessTool {
  const char* name;
  const char* program;
  LongRun run;
};

// SHELVER's: 40 bases of 150 entries.
constexpr InstallationShape kShelverShape{.bases = 40,
                                          .listed_files = 0,
                                          .continuations = 0,
                                          .entries_before = 150,
                                          .blank_lines = 0,
                                          .missing_lines = 0};

const ProcessTool kProcessTools[] = {
    {"shelver", "shelver", {kShelverShape, {"1-40", "DATA", "s30"}}},
    // The entries alternate offline and online: every other one is written.
    {"shelver_offline", "shelver", {kShelverShape, {"--offline", "1-40", "DATA", "s30"}}},
    {"romfiler",
     "romfiler",
     {{.bases = 4,
       .listed_files = 60,
       .continuations = 2,
       .entries_before = 2,
       .blank_lines = 0,
       .missing_lines = 100},
      {"1", "2", "DATA"}}},
    {"echofiler",
     "echofiler",
     {{.bases = 4,
       .listed_files = 150,
       .continuations = 0,
       .entries_before = 2,
       .blank_lines = 0,
       .missing_lines = 0},
      {"2", "1", "DATA"}}},
    // A TIC file a listed file: Ctrl-C while the TICs are read, the files checked, the entries
    // written and the TICs erased.
    {"echofiler_tic",
     "echofiler",
     {{.bases = 4,
       .listed_files = 150,
       .continuations = 0,
       .entries_before = 2,
       .blank_lines = 0,
       .missing_lines = 0,
       .tic_listings = true},
      {"--listing=tic", "2", "1", "DATA"}}},
};

class InterruptProcessTest : public ::testing::TestWithParam<const ProcessTool*> {};

TEST_P(InterruptProcessTest, CtrlCAtRandomMomentsOfALongRun) {
  const ProcessTool& tool = *GetParam();
  TempDir work;
  fs::path model = work.path() / "model";
  BuildInstallation(model, tool.run.shape);

  // Every run starts from a copy of the model: the files before it are the model's.
  const DiskState before = ReadDiskState(model);
  auto run_copy = [&](const std::string& name, const ProcessOptions& base_options,
                      DiskState& after) {
    fs::path root = work.path() / name;
    fs::copy(model, root, fs::copy_options::recursive);
    ProcessOptions options = base_options;
    options.env["DOS_DRIVE_C"] = root.string();
    ProcessResult result =
        RunProcess(HeldProgramPath(tool.program),
                   WithData(tool.run.arguments, (root / "DATA").string()), options);
    after = ReadDiskState(root);
    fs::remove_all(root);
    return result;
  };

  DiskState clean;
  ProcessOptions counting;
  counting.count_calls = true;
  ProcessResult clean_run = run_copy("clean", counting, clean);
  ASSERT_EQ(clean_run.exit_code, 0) << clean_run.console << clean_run.standard_output;
  const int calls = clean_run.calls["any"];
  ASSERT_GT(calls, 20);

  std::mt19937 random(20261222);
  constexpr int kRuns = 20;
  for (int i = 0; i < kRuns; ++i) {
    bool typed = i % 2 == 1;
    // Any operation of the first three quarters of the run: a console write always follows, and
    // the interrupt takes effect there.
    int at = std::uniform_int_distribution<int>(1, calls * 3 / 4)(random);
    SCOPED_TRACE(std::string(tool.name) + (typed ? ": Ctrl-C typed" : ": SIGINT") +
                 " before operation " + std::to_string(at) + " of " + std::to_string(calls));
    ProcessOptions options;
    options.hold_at = "any " + std::to_string(at);
    options.on_hold = [typed](int master, int pid) {
      if (typed) {
        EXPECT_EQ(::write(master, "\x03", 1), 1);
      } else {
        EXPECT_EQ(::kill(pid, SIGINT), 0);
      }
      return false;  // the run goes on once the signal has reached it
    };
    DiskState after;
    ProcessResult run = run_copy("run" + std::to_string(i), options, after);
    EXPECT_TRUE(run.held);
    EXPECT_EQ(run.standard_output, "");
    std::string plain = PlainText(run.console);
    EXPECT_EQ(run.exit_code, 255) << plain.substr(plain.size() > 300 ? plain.size() - 300 : 0);
    EXPECT_TRUE(WithoutEndLines(plain).ends_with("^C\n"))
        << plain.substr(plain.size() > 300 ? plain.size() - 300 : 0);
    std::vector<std::string> problems = CheckRunState(before, after, &clean);
    std::vector<std::string> more = CheckAllOrNothing(before, after, clean);
    problems.insert(problems.end(), more.begin(), more.end());
    EXPECT_TRUE(problems.empty()) << Describe(problems);
  }
  std::printf("[ break    ] %s processes: %d runs broken off, at operations of %d\n", tool.name,
              kRuns, calls);
}

INSTANTIATE_TEST_SUITE_P(Tools, InterruptProcessTest,
                         ::testing::Values(&kProcessTools[0], &kProcessTools[1], &kProcessTools[2],
                                           &kProcessTools[3], &kProcessTools[4]),
                         [](const ::testing::TestParamInfo<const ProcessTool*>& tool) {
                           return std::string(tool.param->name);
                         });

}  // namespace
}  // namespace bbs::testing
