// Failures injected into runs with --listing=indented, with --diz and into dry runs, at every
// counted file operation of each kind: an indented import, or one that reads inside archives,
// leaves every base all or nothing as the default format does (an archive that cannot be read
// only gives the listing's description), and a dry run leaves the disk as it was whatever fails.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/util/ascii.h"
#include "importers/echofiler.h"
#include "importers/romfiler.h"
#include "shelver/shelver.h"
#include "tests/support/archive_maker.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/consistency.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/sample_installation.h"

namespace bbs::testing {
namespace {

constexpr HostOp kOps[] = {HostOp::kList,     HostOp::kStat,  HostOp::kOpen,
                           HostOp::kRead,     HostOp::kWrite, HostOp::kSize,
                           HostOp::kTruncate, HostOp::kClose, HostOp::kRemove};

struct Outcome {
  InProcessResult result;
  DiskState before, after;
  std::map<HostOp, int> calls;
};

// The sample installation's CD-ROM listings hold entry lines and indented continuation lines
// (" >continued line ..."), so they read in the indented format too.
// A file of a download folder: no listing, record file or journal.
bool IsListedFile(const std::filesystem::path& path) {
  const std::string name = FoldCase(path.filename().string());
  return name != "files.bbs" && !name.ends_with(".dir") && !name.ends_with(".dat") &&
         !name.ends_with(".jnl");
}

// With --diz every listed file that is there becomes a ZIP holding a FILE_ID.DIZ.
Outcome RunOnce(const WholeRunTool& tool, const std::string& option, const FaultRule* rule,
                std::vector<std::string>* failed_paths = nullptr,
                const InstallationShape& shape = {}) {
  TempDir dir;
  Installation installation = BuildInstallation(dir.path(), shape);
  if (option == "--diz") {
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (!item.is_regular_file() || !IsListedFile(item.path())) continue;
      const std::string name = item.path().filename().string();
      WriteFile(item.path(), MakeArchive(ArchiveKind::kZip,
                                         {{"FILE_ID.DIZ", "DIZ of " + name + "\r\nmore\r\n"}}));
    }
  }
  Outcome outcome;
  outcome.before = ReadDiskState(dir.path());
  PosixHost real;
  FaultHost host(real);
  host.SetDate({1996, 10, 7});
  host.SetEnv("DOS_DRIVE_C", installation.drive_variable());
  if (rule != nullptr) host.AddRule(*rule);
  Arguments arguments = tool.arguments(installation.data_path);
  arguments.insert(arguments.begin(), option);
  outcome.result = RunInProcess(tool.run, host, arguments);
  outcome.after = ReadDiskState(dir.path());
  for (HostOp op : kOps) outcome.calls[op] = host.calls(op);
  if (failed_paths != nullptr) *failed_paths = host.failed_paths();
  return outcome;
}

// Calls check once for every file operation the clean run made, with a rule that fails just
// that operation with err; gives how many there were.
int ForEachOperation(const WholeRunTool& tool, const Outcome& clean, int err,
                     const std::function<void(HostOp op, const FaultRule& rule)>& check) {
  int tried = 0;
  for (HostOp op : kOps) {
    for (int nth = 1; nth <= clean.calls.at(op); ++nth) {
      SCOPED_TRACE(std::string(tool.name) + ": operation " + std::to_string(static_cast<int>(op)) +
                   " #" + std::to_string(nth));
      FaultRule rule;
      rule.op = op;
      rule.nth = nth;
      rule.err = err;
      check(op, rule);
      ++tried;
    }
  }
  return tried;
}

// What is wrong after a run with a failing operation: a look-up's failure is an answer the run
// goes on with, so then its records need only be whole and valid; any other leaves every base
// all or nothing.
std::vector<std::string> ProblemsAfter(const Outcome& run, const Outcome& clean, bool lookup) {
  std::vector<std::string> problems =
      CheckRunState(run.before, run.after, lookup ? nullptr : &clean.after);
  if (!lookup) {
    std::vector<std::string> more = CheckAllOrNothing(run.before, run.after, clean.after,
                                                      /*empty_journal_allowed=*/true);
    problems.insert(problems.end(), more.begin(), more.end());
  }
  return problems;
}

TEST(DialectFaultTest, AnIndentedImportIsAllOrNothingPerBaseAtEveryFailure) {
  for (const WholeRunTool* tool : {&kRomfilerRun, &kEchofilerRun}) {
    Outcome clean = RunOnce(*tool, "--listing=indented", nullptr);
    ASSERT_EQ(clean.result.exit_code, 0) << clean.result.console;
    ASSERT_NE(clean.after.files, clean.before.files);
    const int tried =
        ForEachOperation(*tool, clean, 5 /* EIO */, [&](HostOp op, const FaultRule& rule) {
          Outcome run = RunOnce(*tool, "--listing=indented", &rule);
          // A failing look-up is an existence check's answer, not a failure: the run goes on and
          // may enter a file of size 0 or skip it, so its records need only be whole and valid.
          const bool lookup = op == HostOp::kList || op == HostOp::kStat;
          std::vector<std::string> problems = ProblemsAfter(run, clean, lookup);
          EXPECT_TRUE(problems.empty()) << Describe(problems) << run.result.console;
        });
    EXPECT_GT(clean.calls[HostOp::kWrite], 2) << tool->name;
    std::printf("[ sweep    ] %s --listing=indented: %d failing operations, all or nothing\n",
                tool->name, tried);
  }
}

// ECHOFILER reading TIC files: whatever fails, each base is as before, its TICs all there, or
// complete, its TICs that gave entries all erased (an erasure broken off is finished by the
// put-back).
TEST(DialectFaultTest, ATicImportIsAllOrNothingPerBaseAtEveryFailure) {
  const InstallationShape shape{.tic_listings = true};
  const WholeRunTool& tool = kEchofilerRun;
  Outcome clean = RunOnce(tool, "--listing=tic", nullptr, nullptr, shape);
  ASSERT_EQ(clean.result.exit_code, 0) << clean.result.console;
  ASSERT_NE(clean.after.files, clean.before.files);
  const int tried =
      ForEachOperation(tool, clean, 5 /* EIO */, [&](HostOp op, const FaultRule& rule) {
        std::vector<std::string> failed;
        Outcome run = RunOnce(tool, "--listing=tic", &rule, &failed, shape);
        // A file that cannot be opened, told from the file judged (its handle's identity) or
        // read for its CRC-32 gets no entry and keeps its TIC: the run goes on, so only its
        // records' soundness can be checked.
        const bool data_file =
            (op == HostOp::kOpen || op == HostOp::kRead || op == HostOp::kSize) &&
            !failed.empty() && IsListedFile(failed.front()) &&
            !FoldCase(failed.front()).ends_with(".tic");
        if (data_file) {
          EXPECT_EQ(run.result.exit_code, 0) << run.result.console;
        }
        const bool lookup = op == HostOp::kList || op == HostOp::kStat || data_file;
        std::vector<std::string> problems = ProblemsAfter(run, clean, lookup);
        EXPECT_TRUE(problems.empty()) << Describe(problems) << run.result.console;
      });
  EXPECT_GT(clean.calls[HostOp::kRemove], 2);
  std::printf("[ sweep    ] %s --listing=tic: %d failing operations, all or nothing\n", tool.name,
              tried);
}

TEST(DialectFaultTest, AnImportWithDizIsAllOrNothingPerBaseAtEveryFailure) {
  for (const WholeRunTool* tool : {&kRomfilerRun, &kEchofilerRun}) {
    Outcome clean = RunOnce(*tool, "--diz", nullptr);
    ASSERT_EQ(clean.result.exit_code, 0) << clean.result.console;
    ASSERT_NE(clean.after.files, clean.before.files);
    int archive_failures = 0;
    const int tried =
        ForEachOperation(*tool, clean, 5 /* EIO */, [&](HostOp op, const FaultRule& rule) {
          std::vector<std::string> failed;
          Outcome run = RunOnce(*tool, "--diz", &rule, &failed);
          // An archive that cannot be opened, told from the file judged (its handle's identity)
          // or read has no description: the run goes on with the listing's, so only its
          // records' soundness can be checked.
          const bool archive =
              (op == HostOp::kOpen || op == HostOp::kRead || op == HostOp::kSize) &&
              !failed.empty() && IsListedFile(failed.front());
          if (archive) {
            ++archive_failures;
            EXPECT_EQ(run.result.exit_code, 0) << run.result.console;
          }
          const bool lookup = op == HostOp::kList || op == HostOp::kStat || archive;
          std::vector<std::string> problems = ProblemsAfter(run, clean, lookup);
          EXPECT_TRUE(problems.empty()) << Describe(problems) << run.result.console;
        });
    EXPECT_GT(archive_failures, 4) << tool->name;
    std::printf(
        "[ sweep    ] %s --diz: %d failing operations (%d inside archives), all or nothing\n",
        tool->name, tried, archive_failures);
  }
}

TEST(DialectFaultTest, ADryRunLeavesTheDiskAsItWasWhateverFails) {
  for (const WholeRunTool* tool : {&kShelverRun, &kRomfilerRun, &kEchofilerRun}) {
    Outcome clean = RunOnce(*tool, "--dry-run", nullptr);
    ASSERT_EQ(clean.result.exit_code, 0) << clean.result.console;
    EXPECT_EQ(clean.after.files, clean.before.files);
    const int points =
        ForEachOperation(*tool, clean, 28 /* ENOSPC */, [&](HostOp, const FaultRule& rule) {
          Outcome run = RunOnce(*tool, "--dry-run", &rule);
          EXPECT_EQ(run.after.files, run.before.files) << run.result.console;
        });
    std::printf("[ sweep    ] %s --dry-run: %d failing operations, the disk unchanged after each\n",
                tool->name, points);
    // A dry run writes nothing and removes nothing on disk.
    EXPECT_EQ(clean.calls[HostOp::kWrite], 0) << tool->name;
    EXPECT_EQ(clean.calls[HostOp::kRemove], 0) << tool->name;
    EXPECT_EQ(clean.calls[HostOp::kTruncate], 0) << tool->name;
  }
}

}  // namespace
}  // namespace bbs::testing
