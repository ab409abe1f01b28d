// What a run did, as --summary shows it at the end of the console and --report=FILE writes it
// for scripts (JSON lines: one per base that did anything, a last one for the run), for each
// program and mode, run as a sysop runs them on the sample installation; and where a report may
// not go.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"
#include "tests/support/reports.h"
#include "tests/support/sample_bbs.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kData = "C:\\BBS\\DATA";

// The console from the summary's first line on.
std::string SummaryOf(const std::string& console) {
  const std::string plain = PlainText(console);
  for (const char* start : {"What a real run", "File base ", "Total of "}) {
    if (plain.starts_with(start)) return plain;
    if (std::size_t at = plain.find(std::string("\n") + start); at != std::string::npos) {
      return plain.substr(at + 1);
    }
  }
  return {};
}

std::vector<std::string> Plus(std::vector<std::string> options,
                              const std::vector<std::string>& arguments) {
  options.insert(options.end(), arguments.begin(), arguments.end());
  return options;
}

void ImportTheCds(const SampleBbs& bbs) {
  ASSERT_EQ(bbs.Run("romfiler", {"1", "10", kData}).exit_code, 0);
}

// A base's line and each name passed over under it with its reason, then the total of the
// bases the run reached; nothing else of the run's screens changes.
TEST(RunReportTest, TheSummaryTellsEachBaseAndTheTotal) {
  struct Case {
    const char* name;
    std::function<void(const SampleBbs&)> prepare;
    const char* program;
    std::vector<std::string> arguments;
    std::string summary;
  };
  const std::string romfiler_summary =
      "File base 2 (CD-ROM: DOS Utilities): 4 added, 1 listed file not found.\n"
      "    MISSING.ZIP: listed, but not in D:\\UTILS\\; no entry.\n"
      "File base 3 (CD-ROM: Games): 3 added.\n"
      "Total of 5 file bases: 7 added, 1 listed file not found.\n";
  const std::vector<Case> cases = {
      {"romfiler", nullptr, "romfiler", {"1", "10", kData}, romfiler_summary},
      {"romfiler dry run",
       nullptr,
       "romfiler",
       {"--dry-run", "1", "10", kData},
       "What a real run would do, base by base:\n" + romfiler_summary},
      {"romfiler again, skipping what is there",
       ImportTheCds,
       "romfiler",
       {"--skip-existing", "1", "10", kData, "3"},
       "File base 3 (CD-ROM: Games): 3 already there.\n"
       "    DOOM19S.ZIP: already in the base; not entered again.\n"
       "    WOLF3D.ZIP: already in the base; not entered again.\n"
       "    CAFE.ZIP: already in the base; not entered again.\n"
       "Total of 1 file base: 3 already there.\n"},
      {"echofiler with unlisted files DOS cannot name",
       [](const SampleBbs& bbs) {
         WriteFile(bbs.c() / "BBS/FILES/SDN/A+B.ZIP", "a");
         WriteFile(bbs.c() / "BBS/FILES/SDN/verylongname.zip", "v");
       },
       "echofiler",
       {"--unlisted", "1", "10", kData},
       "File base 4 (SDN: Sysop Tools): 4 added, 1 listed file not found, 2 names DOS cannot "
       "hold.\n"
       "    GONE.ZIP: listed, but not in C:\\BBS\\FILES\\SDN\\; no entry.\n"
       "    A+B.ZIP: not a DOS 8.3 name; rename it to enter it.\n"
       "    verylongname.zip: not a DOS 8.3 name; rename it to enter it.\n"
       "File base 5 (New Uploads): 2 added.\n"
       "Total of 5 file bases: 6 added, 1 listed file not found, 2 names DOS cannot hold.\n"},
      {"shelver toggling",
       ImportTheCds,
       "shelver",
       {"2-3", kData},
       "File base 2 (CD-ROM: DOS Utilities): 4 toggled.\n"
       "File base 3 (CD-ROM: Games): 3 toggled.\n"
       "Total of 2 file bases: 7 toggled.\n"},
      {"shelver setting offline",
       ImportTheCds,
       "shelver",
       {"--offline", "2-3", kData},
       "File base 2 (CD-ROM: DOS Utilities): 4 set offline.\n"
       "File base 3 (CD-ROM: Games): 3 set offline.\n"
       "Total of 2 file bases: 7 set offline.\n"},
      {"shelver setting online what is online",
       ImportTheCds,
       "shelver",
       {"--online", "2-3", kData},
       "Total of 2 file bases: nothing changed.\n"},
      {"shelver by presence",
       [](const SampleBbs& bbs) {
         ImportTheCds(bbs);
         fs::remove(bbs.d() / "UTILS/DIRSIZE.COM");
       },
       "shelver",
       {"--by-presence", "2-3", kData},
       "File base 2 (CD-ROM: DOS Utilities): 1 set offline.\n"
       "Total of 2 file bases: 1 set offline.\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SampleBbs bbs;
    ASSERT_TRUE(bbs.ok());
    if (test.prepare) test.prepare(bbs);
    ProcessResult plain = bbs.Run(test.program, test.arguments);
    SampleBbs again;  // the same run with --summary, on the same installation
    ASSERT_TRUE(again.ok());
    if (test.prepare) test.prepare(again);
    ProcessResult run = again.Run(test.program, Plus({"--summary"}, test.arguments));
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(SummaryOf(run.console), test.summary) << PlainText(run.console);
    // The summary is all it adds, on a line of its own after ROMFILER's closing blank.
    const std::string before = PlainText(plain.console);
    std::string after = PlainText(run.console);
    after.resize(after.size() - test.summary.size());
    if (before.ends_with(" ")) after = after.substr(0, after.size() - 1);
    EXPECT_EQ(after, before);
  }
}

// The report of a run that ends normally: a line for each base that did anything, with its
// counts and each name passed over, and the run's line last.
TEST(RunReportTest, TheReportHasALineForEachBaseAndOneForTheRun) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.ok());
  TempDir reports;
  const fs::path report = reports.path() / "romfiler.json";
  ProcessResult run = bbs.Run("romfiler", {"--report=" + report.string(), "1", "10", kData});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(ReadFile(report),
            "{\"base\":2,\"name\":\"CD-ROM: DOS Utilities\",\"state\":\"done\",\"added\":4,"
            "\"already_there\":0,\"not_found\":1,\"not_dos_names\":0,\"refused\":0,"
            "\"archives_not_read\":0,\"tics_kept\":0,\"tics_waiting\":0,\"passed_over\":[{"
            "\"name\":\"MISSING.ZIP\",\"why\":\"not_found\",\"reason\":\"listed, but not in "
            "D:\\\\UTILS\\\\; no entry.\"}],\"notes\":[]}\n"
            "{\"base\":3,\"name\":\"CD-ROM: Games\",\"state\":\"done\",\"added\":3,"
            "\"already_there\":0,\"not_found\":0,\"not_dos_names\":0,\"refused\":0,"
            "\"archives_not_read\":0,\"tics_kept\":0,\"tics_waiting\":0,\"passed_over\":[],"
            "\"notes\":[]}\n"
            "{\"run\":\"romfiler\",\"exit_code\":0,\"dry_run\":false,\"interrupted\":false,"
            "\"bases\":[1,5],\"done\":[1,5],\"stopped_at\":null,\"stopped_base\":null,"
            "\"not_reached\":null,\"added\":7,\"already_there\":0,\"not_found\":1,"
            "\"not_dos_names\":0,\"refused\":0,\"archives_not_read\":0,\"tics_kept\":0,"
            "\"tics_waiting\":0,\"passed_over\":1,\"journal\":[],\"failure\":null}\n");
  // The console is that of the same run without it.
  SampleBbs again;
  ASSERT_TRUE(again.ok());
  ProcessResult plain = again.Run("romfiler", {"1", "10", kData});
  EXPECT_EQ(PlainText(run.console), PlainText(plain.console));
}

// A run that fails or is interrupted writes its whole report too: the base it ended in with
// none of its changes counted, and in the run's line the exit code, where the bases stand and
// the failure. Standard output holds the failure report alone.
TEST(RunReportTest, AFailedOrInterruptedRunWritesItsWholeReport) {
  struct Case {
    const char* name;
    int signal;  // 0: a failure, base 4's .DIR file there and read-only
    int exit_code;
    std::string base_line;  // the start of base 4's line
    std::string run_line;   // the start of the run's line
    std::string failure;    // what follows the run's counts
  };
  const std::vector<Case> cases = {
      {"failure", 0, 5,
       "{\"base\":4,\"name\":\"SDN: Sysop Tools\",\"state\":\"put back\",\"added\":0,",
       "{\"run\":\"echofiler\",\"exit_code\":5,\"dry_run\":false,\"interrupted\":false,"
       "\"bases\":[1,5],\"done\":[1,3],\"stopped_at\":4,\"stopped_base\":\"put back\","
       "\"not_reached\":[5,5],\"added\":0,",
       "\"failure\":{\"number\":5,\"report\":\"Runtime error 005 at "},
      {"Ctrl-C", SIGINT, 255,
       "{\"base\":4,\"name\":\"SDN: Sysop Tools\",\"state\":\"put back\",\"added\":0,",
       "{\"run\":\"echofiler\",\"exit_code\":255,\"dry_run\":false,\"interrupted\":true,"
       "\"bases\":[1,5],\"done\":[1,3],\"stopped_at\":4,\"stopped_base\":\"put back\","
       "\"not_reached\":[5,5],\"added\":0,",
       "\"failure\":null}\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SampleBbs bbs;
    ASSERT_TRUE(bbs.ok());
    ProcessOptions options = bbs.Options();
    if (test.signal == 0) {
      WriteFile(bbs.c() / "BBS/DATA/SDNTOOLS.DIR", "");
      BBS_MAKE_READ_ONLY_OR_SKIP(bbs.c() / "BBS/DATA/SDNTOOLS.DIR");
    } else {
      options.hold_at = "open 1 SDN/FILES.BBS";
      options.on_hold = [&test](int, int pid) {
        EXPECT_EQ(::kill(pid, test.signal), 0);
        return false;
      };
    }
    TempDir reports;
    const fs::path report = reports.path() / "echo.json";
    ProcessResult run =
        bbs.Run("echofiler", {"--report=" + report.string(), "1", "10", kData}, options);
    EXPECT_EQ(run.exit_code, test.exit_code) << run.console;
    EXPECT_EQ(ReportedFailure(run.standard_output), test.signal == 0 ? 5 : -1);
    if (test.signal != 0) {
      EXPECT_EQ(run.standard_output, "");
    }
    const std::string lines = ReadFile(report);
    const std::size_t run_line = lines.rfind("{\"run\":");
    ASSERT_NE(run_line, std::string::npos) << lines;
    EXPECT_TRUE(lines.starts_with(test.base_line)) << lines;
    EXPECT_TRUE(lines.substr(run_line).starts_with(test.run_line)) << lines;
    const std::size_t failure = lines.find("\"failure\":", run_line);
    ASSERT_NE(failure, std::string::npos) << lines;
    EXPECT_TRUE(lines.substr(failure).starts_with(test.failure)) << lines;
    if (test.signal == 0) {
      // The report's failure is the one on standard output, with the file it was done to.
      std::string report_line = run.standard_output;
      report_line.pop_back();
      EXPECT_NE(lines.find("\"report\":\"" + report_line +
                           "\",\"operation\":\"open\","
                           "\"file\":\"C:\\\\BBS\\\\DATA\\\\SDNTOOLS.DIR\","),
                std::string::npos)
          << lines;
    }
  }
}

// The report is written only to a file of its own: never through a symbolic link, never to a
// file with another name, and never into the data folder or by the name of one of the BBS's
// files. A run refused one changes nothing and leaves nothing there.
TEST(RunReportTest, AReportGoesOnlyToAFileOfItsOwn) {
  struct Case {
    const char* name;
    std::function<fs::path(const SampleBbs&)> place;  // the report's path, made ready
    int exit_code;
    std::string line;  // the end of the refusal's line
  };
  const std::vector<Case> cases = {
      {"a symbolic link",
       [](const SampleBbs& bbs) {
         fs::create_symlink(bbs.data() / "USERS.DAT", bbs.beside("report.json"));
         return bbs.beside("report.json");
       },
       1, ": it is a symbolic link\n"},
      {"a second name of a BBS file",
       [](const SampleBbs& bbs) {
         fs::create_hard_link(bbs.data() / "USERS.DAT", bbs.beside("report.json"));
         return bbs.beside("report.json");
       },
       1, ": it has another name, which may be one of the BBS's files\n"},
      {"a BBS file's name", [](const SampleBbs& bbs) { return bbs.beside("FBASES.DAT"); }, 1,
       ": it has the name of one of the BBS's files\n"},
      {"the data folder", [](const SampleBbs& bbs) { return bbs.data() / "report.json"; }, 1,
       ": it is in the data folder.\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SampleBbs bbs;
    ASSERT_TRUE(bbs.ok());
    const fs::path report = test.place(bbs);
    const auto before = bbs.Files();
    ProcessResult run = bbs.Run("romfiler", {"--report=" + report.string(), "1", "10", kData});
    EXPECT_EQ(run.exit_code, test.exit_code);
    EXPECT_TRUE(PlainText(run.console).ends_with(test.line)) << PlainText(run.console);
    EXPECT_EQ(bbs.Files(), before);
  }
}

}  // namespace
}  // namespace bbs::testing
