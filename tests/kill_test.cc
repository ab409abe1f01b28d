// Runs that do not end by themselves, as real processes over long runs of each program: killed
// with SIGKILL at pseudo-random moments (the OOM killer, a machine shut down), or ended with
// SIGTERM or SIGHUP (a shutdown, a closed terminal). After a kill, the next run of any of the
// tools puts the base that was in progress back before it does anything else; after SIGTERM or
// SIGHUP the run has put it back itself. Either way every base is as before or as after the
// run, and no ExtendedRecord is left that no entry names. ECHOFILER killed and started again
// with the same command gives exactly the files of one uninterrupted run.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/consistency.h"
#include "tests/support/process_run.h"
#include "tests/support/sample_installation.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

struct KillTool {
  const char* name;
  const char* program;
  InstallationShape shape;
  std::vector<std::string> arguments;  // "DATA" stands for the data path
  // A run of the same program that only starts on the installation (and so puts back what a
  // killed run left) and then stops at its range check.
  std::vector<std::string> recovery;
};

const KillTool kKillTools[] = {
    {"shelver",
     "shelver",
     {.bases = 24,
      .listed_files = 0,
      .continuations = 0,
      .entries_before = 4000,
      .blank_lines = 0,
      .missing_lines = 0},
     {"1-24", "DATA", "s30"},
     {"1-9999", "DATA"}},
    {"romfiler",
     "romfiler",
     {.bases = 8,
      .listed_files = 120,
      .continuations = 2,
      .entries_before = 2,
      .blank_lines = 0,
      .missing_lines = 1500},
     {"1", "2", "DATA"},
     {"1", "2", "DATA", "9999"}},
    {"echofiler",
     "echofiler",
     {.bases = 8,
      .listed_files = 400,
      .continuations = 0,
      .entries_before = 2,
      .blank_lines = 0,
      .missing_lines = 0},
     {"2", "1", "DATA"},
     {"2", "1", "DATA", "9999"}},
};

// An installation copied from the model, and the programs run on it.
class Copy {
 public:
  Copy(const fs::path& model, const fs::path& root) : root_(root) {
    fs::copy(model, root_, fs::copy_options::recursive);
  }
  ~Copy() { fs::remove_all(root_); }
  ProcessResult Run(const KillTool& tool, const std::vector<std::string>& arguments,
                    ProcessOptions options = {}) const {
    options.env["DOS_DRIVE_C"] = root_.string();
    return RunProcess(ProgramPath(tool.program), WithData(arguments, (root_ / "DATA").string()),
                      options);
  }
  DiskState State() const { return ReadDiskState(root_); }

 private:
  fs::path root_;
};

std::string Tail(const std::string& text) {
  return text.substr(text.size() > 400 ? text.size() - 400 : 0);
}

// The run without a kill: the files before and after it, and how long it took.
struct CleanRun {
  int exit_code = -1;
  DiskState before;
  DiskState after;
  long long duration_us = 0;
};

CleanRun RunClean(const KillTool& tool, const fs::path& model, const fs::path& root) {
  Copy copy(model, root);
  CleanRun clean;
  clean.before = copy.State();
  ProcessResult run = copy.Run(tool, tool.arguments);
  clean.duration_us = run.console_span_us;
  clean.exit_code = run.exit_code;
  EXPECT_EQ(run.exit_code, 0) << Tail(run.console) << run.standard_output;
  clean.after = copy.State();
  return clean;
}

// Each test starts from an installation of the tool's shape and the files of one clean run.
class KillTest : public ::testing::TestWithParam<const KillTool*> {
 protected:
  void SetUp() override {
    model_ = work_.path() / "model";
    BuildInstallation(model_, GetParam()->shape);
    clean_ = RunClean(*GetParam(), model_, work_.path() / "clean");
    ASSERT_EQ(clean_.exit_code, 0);
  }

  TempDir work_;
  fs::path model_;
  CleanRun clean_;
};

TEST_P(KillTest, AKilledRunIsPutRightByTheNextRun) {
  const KillTool& tool = *GetParam();
  const fs::path& model = model_;
  const TempDir& work = work_;
  const CleanRun& clean = clean_;
  const DiskState& before = clean.before;
  long long duration_us = clean.duration_us;

  std::mt19937 random(20261223);
  // Runs go on until 12 have been killed before their end (whatever the machine's load does to
  // their speed).
  constexpr int kWanted = 12;
  constexpr int kMaxRuns = 60;
  int runs = 0;
  int killed = 0, put_back = 0;
  for (int i = 0; killed < kWanted && i < kMaxRuns; ++i) {
    ++runs;
    // A moment of the run, from its start to near its end as the clean run took.
    long long at_us =
        std::uniform_int_distribution<long long>(duration_us / 5, duration_us * 9 / 10)(random);
    SCOPED_TRACE(std::string(tool.name) + ": SIGKILL " + std::to_string(at_us) + " us of " +
                 std::to_string(duration_us) + " into the run");
    Copy copy(model, work.path() / ("run" + std::to_string(i)));
    ProcessOptions options;
    options.act_after = std::chrono::microseconds(at_us);
    options.act_from_first_output = true;
    options.act = [](int, int pid) { ::kill(pid, SIGKILL); };
    ProcessResult run = copy.Run(tool, tool.arguments, options);
    if (run.signal == SIGKILL) ++killed;
    // A run that got to its end shows how long runs take now, on a machine as loaded as it is.
    if (run.exit_code == 0) duration_us = run.console_span_us;

    // A kill inside a base leaves its journal; the next run, of the same program, puts back
    // what the killed run wrote of it first.
    const DiskState killed_state = copy.State();
    if (auto journal = killed_state.files.find("DATA/BBSTOOLS.JNL");
        journal != killed_state.files.end() && !journal->second.empty()) {
      ++put_back;
    }
    ProcessResult recovery = copy.Run(tool, tool.recovery);
    EXPECT_EQ(recovery.exit_code, 1) << Tail(recovery.console);
    std::string plain = PlainText(recovery.console);
    EXPECT_EQ(plain.find("changed since"), std::string::npos) << Tail(plain);
    EXPECT_EQ(plain.find("Could not put back"), std::string::npos) << Tail(plain);

    DiskState after = copy.State();
    std::vector<std::string> problems = CheckRunState(before, after, &clean.after);
    std::vector<std::string> more = CheckAllOrNothing(before, after, clean.after);
    problems.insert(problems.end(), more.begin(), more.end());
    EXPECT_TRUE(problems.empty()) << Describe(problems) << Tail(plain);

    if (std::string(tool.name) == "echofiler") {
      // The same command again finishes the job: the files of one uninterrupted run.
      ProcessResult again = copy.Run(tool, tool.arguments);
      EXPECT_EQ(again.exit_code, 0) << Tail(again.console);
      DiskState finished = copy.State();
      EXPECT_TRUE(finished.files == clean.after.files) << "not the files of one uninterrupted run";
    }
  }
  EXPECT_GE(killed, kWanted) << "the runs ended before they were killed";
  EXPECT_GE(put_back, 1) << "no kill came inside a base";
  std::printf("[ kill     ] %s: %d runs, %d killed, %d inside a base\n", tool.name, runs, killed,
              put_back);
}

// SIGTERM and SIGHUP put the base in progress back and end the process by that signal.
TEST_P(KillTest, TerminateAndHangUpPutTheBaseBackThenEndByTheSignal) {
  const KillTool& tool = *GetParam();
  const fs::path& model = model_;
  const TempDir& work = work_;
  const CleanRun& clean = clean_;
  const DiskState& before = clean.before;
  long long duration_us = clean.duration_us;
  std::mt19937 random(20261224);
  // SIGTERM and SIGHUP in turn, until each has ended 2 runs (a run over before its signal is
  // checked too, and shows how long runs take on the machine as it is loaded now).
  int runs = 0, ended_by_it = 0;
  for (; ended_by_it < 4 && runs < 24; ++runs) {
    const int signal = ended_by_it % 2 == 0 ? SIGTERM : SIGHUP;
    long long at_us =
        std::uniform_int_distribution<long long>(duration_us / 10, duration_us * 3 / 4)(random);
    SCOPED_TRACE(std::string(tool.name) + ": signal " + std::to_string(signal) + " " +
                 std::to_string(at_us) + " us into the run");
    Copy copy(model, work.path() / ("run" + std::to_string(runs)));
    ProcessOptions options;
    options.act_after = std::chrono::microseconds(at_us);
    options.act_from_first_output = true;
    options.act = [signal](int, int pid) { ::kill(pid, signal); };
    ProcessResult run = copy.Run(tool, tool.arguments, options);
    EXPECT_EQ(run.standard_output, "");
    DiskState after = copy.State();
    if (run.exit_code == 0) {
      duration_us = run.console_span_us;
      EXPECT_TRUE(after.files == clean.after.files);
      continue;
    }
    ++ended_by_it;
    EXPECT_EQ(run.signal, signal) << run.exit_code << Tail(PlainText(run.console));
    EXPECT_FALSE(after.files.contains("DATA/BBSTOOLS.JNL"));
    std::vector<std::string> problems = CheckAllOrNothing(before, after, clean.after);
    EXPECT_TRUE(problems.empty()) << Describe(problems);
  }
  EXPECT_EQ(ended_by_it, 4) << "the runs were over before their signals came";
}

INSTANTIATE_TEST_SUITE_P(Tools, KillTest,
                         ::testing::Values(&kKillTools[0], &kKillTools[1], &kKillTools[2]),
                         [](const ::testing::TestParamInfo<const KillTool*>& tool) {
                           return std::string(tool.param->name);
                         });

}  // namespace
}  // namespace bbs::testing
