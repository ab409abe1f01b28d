// Runs that do not end by themselves, as real processes of each program: killed with SIGKILL
// (the OOM killer, a machine shut down), or ended with SIGTERM or SIGHUP (a shutdown, a closed
// terminal), while the run is held before a file operation drawn at random from those of the
// clean run, so that the moment is certain on any machine. After a kill, the next run of any of the
// tools puts the base that was in progress back before it does anything else; after SIGTERM or
// SIGHUP the run has put it back itself. Either way every base is as before or as after the
// run, and no ExtendedRecord is left that no entry names. ECHOFILER killed and started again
// with the same command gives exactly the files of one uninterrupted run.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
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

// SHELVER's bases: more than one block of entries a base, so that a kill can come between a
// base's blocks.
constexpr InstallationShape kShelverShape{.bases = 6,
                                          .listed_files = 0,
                                          .continuations = 0,
                                          .entries_before = 4000,
                                          .blank_lines = 0,
                                          .missing_lines = 0};

const KillTool kKillTools[] = {
    {"shelver", "shelver", kShelverShape, {"1-6", "DATA", "s30"}, {"1-9999", "DATA"}},
    // The same with the offline bit set rather than toggled: the entries alternate offline and
    // online, so every other one is written, each run of them journaled on its own; with
    // --by-presence the folders also hold files that the first entries name.
    {"shelver_offline",
     "shelver",
     kShelverShape,
     {"--offline", "1-6", "DATA", "s30"},
     {"1-9999", "DATA"}},
    {"shelver_by_presence",
     "shelver",
     {.bases = 6,
      .listed_files = 12,
      .continuations = 0,
      .entries_before = 4000,
      .blank_lines = 0,
      .missing_lines = 0,
      .entries_of_listed = 12},
     {"--by-presence", "1-6", "DATA", "s30"},
     {"1-9999", "DATA"}},
    {"romfiler",
     "romfiler",
     {.bases = 4,
      .listed_files = 120,
      .continuations = 2,
      .entries_before = 2,
      .blank_lines = 0,
      .missing_lines = 100},
     {"1", "2", "DATA"},
     {"1", "2", "DATA", "9999"}},
    {"echofiler",
     "echofiler",
     {.bases = 4,
      .listed_files = 150,
      .continuations = 0,
      .entries_before = 2,
      .blank_lines = 0,
      .missing_lines = 0},
     {"2", "1", "DATA"},
     {"2", "1", "DATA", "9999"}},
    // Both importers again with --skip-existing and --unlisted: listed files already in the
    // bases, files no listing names, the last bases without a listing.
    {"romfiler_unlisted",
     "romfiler",
     {.bases = 4,
      .listed_files = 60,
      .continuations = 2,
      .entries_before = 2,
      .blank_lines = 0,
      .missing_lines = 40,
      .unlisted_files = 60,
      .entries_of_listed = 2,
      .without_listing_from = 3},
     {"--skip-existing", "--unlisted", "1", "2", "DATA"},
     {"1", "2", "DATA", "9999"}},
    {"echofiler_unlisted",
     "echofiler",
     {.bases = 4,
      .listed_files = 80,
      .continuations = 0,
      .entries_before = 2,
      .blank_lines = 0,
      .missing_lines = 0,
      .unlisted_files = 70,
      .entries_of_listed = 2,
      .without_listing_from = 3},
     {"--skip-existing", "--unlisted", "2", "1", "DATA"},
     {"2", "1", "DATA", "9999"}},
    // Both importers with --update: most listed files already in the bases, their entries
    // rewritten in place after the new ones are appended.
    {"romfiler_update",
     "romfiler",
     {.bases = 4,
      .listed_files = 90,
      .continuations = 1,
      .entries_before = 80,
      .blank_lines = 0,
      .missing_lines = 0,
      .entries_of_listed = 80},
     {"--update", "1", "2", "DATA", "1-4"},
     {"1", "2", "DATA", "9999"}},
    {"echofiler_update",
     "echofiler",
     {.bases = 4,
      .listed_files = 120,
      .continuations = 0,
      .entries_before = 100,
      .blank_lines = 0,
      .missing_lines = 0,
      .entries_of_listed = 100},
     {"--update", "2", "1", "DATA"},
     {"2", "1", "DATA", "9999"}},
    // ECHOFILER erasing DESCRIPT.ION listings: a killed base is put back while its listing is
    // still there.
    {"echofiler_descript",
     "echofiler",
     {.bases = 4,
      .listed_files = 150,
      .continuations = 0,
      .entries_before = 2,
      .blank_lines = 0,
      .missing_lines = 0,
      .descript_listings = true},
     {"--listing=descript", "2", "1", "DATA"},
     {"2", "1", "DATA", "9999"}},
    // ECHOFILER reading TIC files: a base killed before its TICs are listed in the journal is
    // put back with them all still there; one killed while they are erased is complete, and the
    // erasure is finished.
    {"echofiler_tic",
     "echofiler",
     {.bases = 4,
      .listed_files = 150,
      .continuations = 0,
      .entries_before = 2,
      .blank_lines = 0,
      .missing_lines = 0,
      .tic_listings = true},
     {"--listing=tic", "2", "1", "DATA"},
     {"2", "1", "DATA", "9999"}},
};

// An installation copied from the model, and the programs run on it.
class Copy {
 public:
  Copy(const fs::path& model, const fs::path& root) : root_(root) {
    fs::copy(model, root_, fs::copy_options::recursive);
  }
  ~Copy() { fs::remove_all(root_); }
  // A run that is held or counted is one of the tests' build of the program.
  ProcessResult Run(const KillTool& tool, const std::vector<std::string>& arguments,
                    ProcessOptions options = {}) const {
    options.env["DOS_DRIVE_C"] = root_.string();
    bool held = !options.hold_at.empty() || options.count_calls;
    return RunProcess(held ? HeldProgramPath(tool.program) : ProgramPath(tool.program),
                      WithData(arguments, (root_ / "DATA").string()), options);
  }
  DiskState State() const { return ReadDiskState(root_); }

 private:
  fs::path root_;
};

std::string Tail(const std::string& text) {
  return text.substr(text.size() > 400 ? text.size() - 400 : 0);
}

// The run without a kill: the files before and after it, and its number of file operations.
struct CleanRun {
  int exit_code = -1;
  DiskState before;
  DiskState after;
  int calls = 0;
  int writes = 0;
};

CleanRun RunClean(const KillTool& tool, const fs::path& model, const fs::path& root) {
  Copy copy(model, root);
  CleanRun clean;
  clean.before = copy.State();
  ProcessOptions counting;
  counting.count_calls = true;
  ProcessResult run = copy.Run(tool, tool.arguments, counting);
  clean.calls = run.calls["any"];
  clean.writes = run.calls["write"];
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
    ASSERT_GT(clean_.calls, 24);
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
  const int calls = clean.calls;

  std::mt19937 random(20261223);
  // One kill in each twelfth of the run's file operations, just before one drawn at random;
  // then six just before a write drawn at random (a base's writes come together, after its
  // journal, so that is where a kill leaves a base half written).
  constexpr int kRuns = 12, kWriteRuns = 6;
  int killed = 0, put_back = 0;
  for (int i = 0; i < kRuns + kWriteRuns; ++i) {
    std::string hold_at;
    if (i < kRuns) {
      hold_at = "any " + std::to_string(std::uniform_int_distribution<int>(
                             i * calls / kRuns + 1, (i + 1) * calls / kRuns)(random));
    } else {
      hold_at = "write " + std::to_string(std::uniform_int_distribution<int>(
                               1, std::max(1, clean.writes))(random));
    }
    SCOPED_TRACE(std::string(tool.name) + ": SIGKILL before operation " + hold_at + " of " +
                 std::to_string(calls));
    Copy copy(model, work.path() / ("run" + std::to_string(i)));
    ProcessOptions options;
    options.hold_at = hold_at;
    options.on_hold = [](int, int pid) {
      EXPECT_EQ(::kill(pid, SIGKILL), 0);
      return false;
    };
    ProcessResult run = copy.Run(tool, tool.arguments, options);
    EXPECT_TRUE(run.held);
    EXPECT_EQ(run.signal, SIGKILL);
    if (run.signal == SIGKILL) ++killed;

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

    if (std::string(tool.program) == "echofiler") {
      // The same command again finishes the job: the files of one uninterrupted run.
      ProcessResult again = copy.Run(tool, tool.arguments);
      EXPECT_EQ(again.exit_code, 0) << Tail(again.console);
      DiskState finished = copy.State();
      EXPECT_TRUE(finished.files == clean.after.files) << "not the files of one uninterrupted run";
    }
  }
  EXPECT_GE(put_back, 1) << "no kill came inside a base";
  std::printf("[ kill     ] %s: %d runs killed, %d inside a base\n", tool.name, killed, put_back);
}

// SIGTERM and SIGHUP put the base in progress back and end the process by that signal.
TEST_P(KillTest, TerminateAndHangUpPutTheBaseBackThenEndByTheSignal) {
  const KillTool& tool = *GetParam();
  const fs::path& model = model_;
  const TempDir& work = work_;
  const CleanRun& clean = clean_;
  const DiskState& before = clean.before;
  const int calls = clean.calls;
  std::mt19937 random(20261224);
  // SIGTERM and SIGHUP in turn, two runs each, each held before an operation of the first three
  // quarters of the run (a console write always follows, where the signal takes effect).
  for (int i = 0; i < 4; ++i) {
    const int signal = i % 2 == 0 ? SIGTERM : SIGHUP;
    int at = std::uniform_int_distribution<int>(1, calls * 3 / 4)(random);
    SCOPED_TRACE(std::string(tool.name) + ": signal " + std::to_string(signal) +
                 " before operation " + std::to_string(at) + " of " + std::to_string(calls));
    Copy copy(model, work.path() / ("run" + std::to_string(i)));
    ProcessOptions options;
    options.hold_at = "any " + std::to_string(at);
    options.on_hold = [signal](int, int pid) {
      EXPECT_EQ(::kill(pid, signal), 0);
      return false;  // the run goes on once the signal has reached it
    };
    ProcessResult run = copy.Run(tool, tool.arguments, options);
    EXPECT_TRUE(run.held);
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(run.signal, signal) << run.exit_code << Tail(PlainText(run.console));
    DiskState after = copy.State();
    EXPECT_FALSE(after.files.contains("DATA/BBSTOOLS.JNL"));
    std::vector<std::string> problems = CheckAllOrNothing(before, after, clean.after);
    EXPECT_TRUE(problems.empty()) << Describe(problems);
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, KillTest,
                         ::testing::Values(&kKillTools[0], &kKillTools[1], &kKillTools[2],
                                           &kKillTools[3], &kKillTools[4], &kKillTools[5],
                                           &kKillTools[6], &kKillTools[7], &kKillTools[8],
                                           &kKillTools[9], &kKillTools[10]),
                         [](const ::testing::TestParamInfo<const KillTool*>& tool) {
                           return std::string(tool.param->name);
                         });

}  // namespace
}  // namespace bbs::testing
