// What a PACKER run did, as --summary shows it and --report=FILE writes it, and the lines that
// end a run that failed or was interrupted: the pack stands whole or not at all, so every base
// of the range was changed or none was. On the sample installation after two ROMFILER runs
// (every CD-ROM entry doubled).

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/host/host.h"
#include "packer/packer.h"
#include "shelver/shelver.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/process_run.h"
#include "tests/support/reports.h"
#include "tests/support/sample_bbs.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kData = "C:\\BBS\\DATA";

void DoubleTheCds(const SampleBbs& bbs) {
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(bbs.Run("romfiler", {"1", "10", kData}).exit_code, 0);
  }
}

std::vector<std::string> Plus(std::vector<std::string> options,
                              const std::vector<std::string>& arguments) {
  options.insert(options.end(), arguments.begin(), arguments.end());
  return options;
}

// Per base its entries removed and merged and whether it was sorted, a folder that was not
// there, the EXTENDED.DAT line and the total; nothing else of the run's console changes.
TEST(PackerReportTest, TheSummaryTellsEachBaseExtendedDatAndTheTotal) {
  struct Case {
    const char* name;
    std::function<void(const SampleBbs&)> prepare;
    std::vector<std::string> arguments;
    std::string summary;
  };
  const std::string merged =
      "File base 1 (General Files): sorted.\n"
      "File base 2 (CD-ROM: DOS Utilities): 4 merged, sorted.\n"
      "File base 3 (CD-ROM: Games): 3 merged, sorted.\n"
      "EXTENDED.DAT: 4 records kept of 7.\n"
      "Total of 5 file bases: 7 merged, 3 bases sorted.\n";
  const std::vector<Case> cases = {
      {"merged and sorted", nullptr, {"--remove-duplicates", "--sort=name", "1-5", kData}, merged},
      {"dry run",
       nullptr,
       {"--dry-run", "--remove-duplicates", "--sort=name", "1-5", kData},
       "What a real run would do, base by base:\n" + merged},
      {"a file gone, and a CD out",
       [](const SampleBbs& bbs) {
         fs::remove(bbs.c() / "BBS/FILES/GENERAL/RULES.TXT");
         fs::rename(bbs.d() / "Games", bbs.d() / "Games.out");
       },
       {"--remove-missing", "1-3", kData},
       "File base 1 (General Files): 2 entries removed.\n"
       "File base 3 (CD-ROM: Games): nothing changed.\n"
       "    D:\\GAMES\\ is not there: its entries were left as they are.\n"
       "EXTENDED.DAT: 6 records kept of 7.\n"
       "Total of 3 file bases: 2 entries removed.\n"},
      {"only EXTENDED.DAT, already packed",
       nullptr,
       {"1-5", kData},
       "EXTENDED.DAT: 7 records kept of 7.\n"
       "Total of 5 file bases: nothing changed.\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SampleBbs plain_bbs;
    ASSERT_TRUE(plain_bbs.ok());
    DoubleTheCds(plain_bbs);
    if (test.prepare) test.prepare(plain_bbs);
    ProcessResult plain = plain_bbs.Run("packer", test.arguments);
    SampleBbs bbs;  // the same run with --summary, on the same installation
    ASSERT_TRUE(bbs.ok());
    DoubleTheCds(bbs);
    if (test.prepare) test.prepare(bbs);
    ProcessResult run = bbs.Run("packer", Plus({"--summary"}, test.arguments));
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(run.standard_output, "");
    // The summary is all it adds, after the run's own lines.
    const std::string before = PlainText(plain.console);
    const std::string after = PlainText(run.console);
    ASSERT_TRUE(after.starts_with(before)) << after;
    EXPECT_EQ(after.substr(before.size()), test.summary) << after;
    EXPECT_EQ(bbs.Files(), plain_bbs.Files());
  }
}

// The report of a run that packs: a line for each base that did anything, with its counts and
// notes, and the run's line with its range, whether the pack stands and EXTENDED.DAT's counts.
TEST(PackerReportTest, TheReportHasEachBaseAndThePack) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.ok());
  DoubleTheCds(bbs);
  TempDir reports;
  const fs::path report = reports.path() / "packer.json";
  ProcessResult run =
      bbs.Run("packer", {"--report=" + report.string(), "--remove-duplicates", "2-3", kData});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(ReadFile(report),
            "{\"base\":2,\"name\":\"CD-ROM: DOS Utilities\",\"state\":\"done\",\"removed\":0,"
            "\"merged\":4,\"sorted\":0,\"passed_over\":[],\"notes\":[]}\n"
            "{\"base\":3,\"name\":\"CD-ROM: Games\",\"state\":\"done\",\"removed\":0,"
            "\"merged\":3,\"sorted\":0,\"passed_over\":[],\"notes\":[]}\n"
            "{\"run\":\"packer\",\"exit_code\":0,\"dry_run\":false,\"interrupted\":false,"
            "\"bases\":[2,3],\"packed\":true,\"renames_left\":false,\"extended\":{\"records\":7,"
            "\"kept\":4,\"dangling\":0,\"shared\":0},\"removed\":0,\"merged\":7,\"sorted\":0,"
            "\"passed_over\":0,\"journal\":[],\"failure\":null}\n");
}

// A run that fails or is interrupted before its commit point changed no base: it says so and
// what to do, and its report counts nothing for any base. One that fails after it (a rename
// refused) says the pack stands and that the next run of any tool finishes it, which it does.
TEST(PackerReportTest, ARunThatDoesNotFinishSaysWhereThePackStands) {
  const std::string not_changed_base =
      "{\"base\":2,\"name\":\"CD-ROM: DOS Utilities\",\"state\":\"not changed\",\"removed\":0,"
      "\"merged\":0,\"sorted\":0,";
  struct Case {
    const char* name;
    int signal;     // 0: a failure, the data folder made read-only
    int exit_code;  // or, for a stop signal, 0: the run ends by it
    std::string end_lines;
  };
  const std::vector<Case> cases = {
      {"failure", 0, 5,
       "No file base was changed by this run.\n"
       "Run again for file bases 1-5.\n"},
      {"Ctrl-C", SIGINT, 255,
       "No file base was changed by this run.\n"
       "Run again for file bases 1-5.\n"},
      {"SIGTERM", SIGTERM, 0,
       "No file base was changed by this run.\n"
       "Run again for file bases 1-5.\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SampleBbs bbs;
    ASSERT_TRUE(bbs.ok());
    DoubleTheCds(bbs);
    ProcessOptions options = bbs.Options();
    if (test.signal == 0) {
      BBS_MAKE_READ_ONLY_OR_SKIP(bbs.data());
    } else {
      options.terminal = test.signal == SIGINT;
      options.hold_at = "read 6";
      options.clock_step_after_hold_ms = 300;
      options.on_hold = [&test](int, int pid) {
        EXPECT_EQ(::kill(pid, test.signal), 0);
        return false;
      };
    }
    const auto before = bbs.Files();
    TempDir reports;
    const fs::path report = reports.path() / "packer.json";
    ProcessResult run = bbs.Run(
        "packer", {"--report=" + report.string(), "--remove-duplicates", "1-5", kData}, options);
    if (test.signal == SIGTERM) {
      EXPECT_EQ(run.signal, SIGTERM) << run.console;
    } else {
      EXPECT_EQ(run.exit_code, test.exit_code) << run.console;
    }
    const std::string shown = PlainText(run.console);
    EXPECT_TRUE(shown.ends_with(test.end_lines)) << shown;
    EXPECT_EQ(bbs.Files(), before);
    const std::string lines = ReadFile(report);
    EXPECT_EQ(lines.find(",\"state\":\"done\""), std::string::npos) << lines;
    EXPECT_NE(lines.find(not_changed_base), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"bases\":[1,5],\"packed\":false,\"renames_left\":false,"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find(",\"removed\":0,\"merged\":0,\"sorted\":0,"), std::string::npos) << lines;
  }
}

TEST(PackerReportTest, AFailureAfterTheCommitPointLeavesThePackToTheNextRun) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.ok());
  DoubleTheCds(bbs);
  TempDir reports;
  const fs::path report = reports.path() / "packer.json";
  PosixHost posix;
  FaultHost host(posix);
  host.SetEnv("DOS_DRIVE_C", bbs.c().string());
  host.SetEnv("DOS_DRIVE_D", bbs.d().string());
  host.AddRule({.op = HostOp::kRename,
                .nth = 2,
                .err = EIO,
                .from_then_on = false,
                .path_contains = "",
                .short_write = -1});
  const InProcessResult run = RunInProcess(
      RunPacker, host,
      {"--report=" + report.string(), "--summary", "--remove-duplicates", "1-5", kData});
  ASSERT_EQ(host.failures(), 1);
  EXPECT_NE(run.exit_code, 0) << run.console;
  const std::string shown = PlainText(run.console);
  EXPECT_NE(shown.find("The file bases were packed; the next run of any of the tools puts the "
                       "last of the new files in place.\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("No file base was changed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("File base 2 (CD-ROM: DOS Utilities): 4 merged.\n"), std::string::npos)
      << shown;
  EXPECT_NE(ReadFile(report).find("\"packed\":true,\"renames_left\":true,"), std::string::npos)
      << ReadFile(report);
  // A next run whose sync of a renamed file's folder fails keeps the journal: the renames are
  // on disk before it goes, or it stays for the run after.
  FaultHost unsynced(posix);
  unsynced.SetEnv("DOS_DRIVE_C", bbs.c().string());
  unsynced.SetEnv("DOS_DRIVE_D", bbs.d().string());
  unsynced.AddRule({.op = HostOp::kSyncDirectory,
                    .nth = 1,
                    .err = EIO,
                    .from_then_on = false,
                    .path_contains = "",
                    .short_write = -1});
  const InProcessResult failed = RunInProcess(RunShelver, unsynced, {"--online", "4", kData});
  EXPECT_EQ(unsynced.failures(), 1);
  EXPECT_NE(failed.exit_code, 0) << failed.console;
  EXPECT_TRUE(fs::exists(bbs.data() / "BBSPACK.JNL")) << failed.console;
  // The next run of any tool puts the rest in place.
  FaultHost settle(posix);
  settle.SetEnv("DOS_DRIVE_C", bbs.c().string());
  settle.SetEnv("DOS_DRIVE_D", bbs.d().string());
  const InProcessResult next = RunInProcess(RunShelver, settle, {"--online", "4", kData});
  ASSERT_EQ(next.exit_code, 0) << next.console;
  EXPECT_EQ(ReadRecords<FileEntryRecord>(bbs.data() / "UTILS.DIR").size(), 4u);
  EXPECT_EQ(ReadRecords<FileEntryRecord>(bbs.data() / "GAMES.DIR").size(), 3u);
}

}  // namespace
}  // namespace bbs::testing
