// Where a run that does not finish leaves the installation, as its last lines tell the sysop:
// after a failing base, after Ctrl-C, and on the run after one that was killed, for each
// program, run as a sysop runs it on the sample installation.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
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

// The sample installation, with the CD-ROM bases imported for a SHELVER run to have entries.
void Prepare(const SampleBbs& bbs, const std::string& program) {
  if (program != "shelver") return;
  ASSERT_EQ(bbs.Run("romfiler", {"1", "10", kData}).exit_code, 0);
}

// A failing file operation in a base: the system's failure lines first, then where each base
// stands and, for a folder the run may not write, what to do. A run that fails before it
// reaches a base says that nothing was changed.
TEST(RunEndTest, AFailingBaseIsFollowedByWhereTheBasesStand) {
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    const char* read_only;  // under drive C:
    int exit_code;
    std::string end_lines;
    // What follows the failure's line: the file the run could not finish with, when any.
    const char* not_finished = nullptr;
  };
  const std::vector<Case> cases = {
      // The listing of base 4 cannot be erased: its folder is found one the run may not write
      // before the base's entries reach its files, and the base is put back.
      {"echofiler",
       {"1", "10", kData},
       "BBS/FILES/SDN",
       5,
       "File base 4 was put back as it was before this run.\n"
       "File bases 1-3 are done; 5 was not reached.\n"
       "Make C:\\BBS\\FILES\\SDN\\ writable, then run again for file bases 4-5.\n"},
      // The .DIR file of base 5 lives in its download folder, which cannot be written.
      {"echofiler",
       {"1", "10", kData, "5"},
       "BBS/FILES/NEWUP",
       5,
       "File base 5 was put back as it was before this run.\n"
       "Make C:\\BBS\\FILES\\NEWUP\\ readable and writable, then run again for file base "
       "5.\n"},
      {"shelver",
       {"1-5", kData, "s99"},
       "BBS/FILES/NEWUP",
       5,
       "File base 5 was put back as it was before this run.\n"
       "File bases 1-4 are done.\n"
       "Make C:\\BBS\\FILES\\NEWUP\\ readable and writable, then run again for file base "
       "5.\n"},
      // With no journal on disk the run keeps it in memory, and puts its base back from there.
      {"romfiler",
       {"1", "10", kData},
       "BBS/DATA",
       5,
       "File base 2 was put back as it was before this run.\n"
       "File base 1 is done; 3-5 were not reached.\n"
       "Make C:\\BBS\\DATA\\ readable and writable, then run again with --skip-existing, which "
       "adds no entry twice.\n"},
      // A run that fails before it reaches a base.
      {"shelver",
       {"2-3", kData, "s99"},
       "BBS/DATA/FBASES.DAT",
       5,
       "No file base was changed by this run.\n"
       "Make C:\\BBS\\DATA\\ readable and writable, then run again.\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.program) + " " + test.arguments[0] + " " + test.read_only);
    SampleBbs bbs;
    ASSERT_TRUE(bbs.ok());
    BBS_MAKE_READ_ONLY_OR_SKIP(bbs.c() / test.read_only);
    ProcessResult run = bbs.Run(test.program, test.arguments);
    EXPECT_EQ(run.exit_code, test.exit_code) << run.console;
    EXPECT_EQ(ReportedFailure(run.standard_output), test.exit_code) << run.standard_output;
    const std::string shown = PlainText(run.console);
    EXPECT_EQ(EndLinesOf(shown), test.end_lines) << shown;
    // The failure's own line comes just before them, as it always has (or before the line of a
    // file the run could not finish with).
    std::string before_end = WithoutEndLines(shown);
    if (test.not_finished != nullptr) {
      const std::string line =
          "Could not put back " + (bbs.c() / test.not_finished).string() + "\n";
      EXPECT_TRUE(before_end.ends_with(line)) << shown;
      if (before_end.ends_with(line)) before_end.resize(before_end.size() - line.size());
    }
    EXPECT_TRUE(before_end.ends_with(": Operation not permitted\n") ||
                before_end.ends_with(": Permission denied\n"))
        << shown;
  }
}

// Ctrl-C in a base, which takes effect at the run's next console write: "^C", then the base in
// hand (put back when the run had begun changing it), the bases done and not reached, and how
// to go on. A base whose journal has ended is done, though its " Done." is not shown. SIGTERM
// puts the base back as Ctrl-C does, with no "^C".
TEST(RunEndTest, AnInterruptIsFollowedByWhereTheBasesStand) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> arguments;
    const char* hold_at;  // a moment inside the base the run ends in
    int signal;
    std::string end_lines;
  };
  const std::vector<Case> cases = {
      // Its next console write is base 2's line for a file not found.
      {"romfiler",
       "romfiler",
       {"1", "10", kData},
       "open 1 UTILS/FILES.BBS",
       SIGINT,
       "File base 2 was put back as it was before this run.\n"
       "File base 1 is done; 3-5 were not reached.\n"
       "Run again with --skip-existing, which adds no entry twice.\n"},
      {"romfiler with a range",
       "romfiler",
       {"1", "10", kData, "2-3"},
       "open 1 UTILS/FILES.BBS",
       SIGINT,
       "File base 2 was put back as it was before this run.\n"
       "File base 3 was not reached.\n"
       "Run again for file bases 2-3.\n"},
      // Base 3 has every file listed: its next console write is its " Done.".
      {"romfiler done",
       "romfiler",
       {"1", "10", kData},
       "open 1 Games/Files.Bbs",
       SIGINT,
       "File bases 1-3 are done; 4-5 were not reached.\n"
       "Run again with --skip-existing, which adds no entry twice.\n"},
      {"echofiler",
       "echofiler",
       {"1", "10", kData},
       "open 1 SDN/FILES.BBS",
       SIGINT,
       "File base 4 was put back as it was before this run.\n"
       "File bases 1-3 are done; 5 was not reached.\n"
       "Run again for file bases 4-5.\n"},
      // Held in base 3, its journal begun: base 2 waits in the batch, complete, and is
      // committed before the run ends.
      {"shelver",
       "shelver",
       {"2-3", kData, "s99"},
       "read 1 GAMES.DIR",
       SIGTERM,
       "File base 3 was put back as it was before this run.\n"
       "File base 2 is done.\n"
       "Run again for file base 3.\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SampleBbs bbs;
    ASSERT_TRUE(bbs.ok());
    Prepare(bbs, test.program);
    ProcessOptions options = bbs.Options();
    options.hold_at = test.hold_at;
    options.on_hold = [&test](int, int pid) {
      EXPECT_EQ(::kill(pid, test.signal), 0);
      return false;  // on once the signal has reached it
    };
    ProcessResult run = bbs.Run(test.program, test.arguments, options);
    ASSERT_TRUE(run.held);
    EXPECT_EQ(run.standard_output, "");
    const std::string shown = PlainText(run.console);
    if (test.signal == SIGINT) {
      EXPECT_EQ(run.exit_code, 255);
      EXPECT_TRUE(WithoutEndLines(shown).ends_with("^C\n")) << shown;
    } else {
      EXPECT_EQ(run.signal, test.signal);
    }
    EXPECT_EQ(EndLinesOf(shown), test.end_lines) << shown;
  }
}

// A run killed in a base leaves it to the next run, which puts it back before anything else,
// says so first, and then does the whole of its work: its end is that of any run that finishes
// (no end lines), and its report tells of the base put back.
TEST(RunEndTest, TheRunAfterAKillSaysItPutTheBaseBackThenFinishes) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> arguments;
    const char* hold_at;  // a moment inside the base the kill leaves half changed
    std::string bases;    // as the line names them
  };
  const std::vector<Case> cases = {
      // Held in the commit of the batch of bases 2 and 3, which are put back as one.
      {"romfiler", "romfiler", {"1", "10", kData}, "write 1 GAMES.DIR", "bases 2 and 3"},
      // Held in the commit of the batch of bases 4 and 5.
      {"echofiler", "echofiler", {"1", "10", kData}, "write 1 SDNTOOLS.DIR", "bases 4 and 5"},
      // Held in the commit of the batch of bases 2 and 3, once base 2's entries and ACS are
      // written and before base 3's ACS or entries are: neither was shown complete, and base 2
      // is the one with writes to put back.
      {"shelver", "shelver", {"2-3", kData, "s99"}, "write 2 FBASES.DAT", "base 2"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SampleBbs bbs;
    ASSERT_TRUE(bbs.ok());
    Prepare(bbs, test.program);
    ProcessOptions options = bbs.Options();
    options.hold_at = test.hold_at;
    options.on_hold = [](int, int pid) {
      EXPECT_EQ(::kill(pid, SIGKILL), 0);
      return false;
    };
    ProcessResult killed = bbs.Run(test.program, test.arguments, options);
    ASSERT_TRUE(killed.held);
    ASSERT_EQ(killed.signal, SIGKILL);
    ASSERT_TRUE(fs::exists(bbs.data() / "BBSTOOLS.JNL"));

    TempDir reports;
    const std::string report = (reports.path() / "next.json").string();
    std::vector<std::string> again = {"--report=" + report};
    again.insert(again.end(), test.arguments.begin(), test.arguments.end());
    ProcessResult next = bbs.Run(test.program, again);
    EXPECT_EQ(next.exit_code, 0) << next.console;
    const std::string put_back =
        "Put back file " + test.bases + ", which a run that did not finish left half changed.";
    const std::string shown = PlainText(next.console);
    EXPECT_NE(shown.find(put_back + "\n"), std::string::npos) << shown;
    EXPECT_EQ(EndLinesOf(shown), "") << shown;
    EXPECT_FALSE(fs::exists(bbs.data() / "BBSTOOLS.JNL"));
    const std::string lines = ReadFile(report);
    EXPECT_NE(lines.find("\"exit_code\":0,"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"journal\":[\"" + put_back + "\"]"), std::string::npos) << lines;
  }
}

}  // namespace
}  // namespace bbs::testing

namespace bbs::testing {
namespace {

// A dry run that stops on an error ends by saying that a real run stops there too, after what
// it would have changed before.
TEST(RunEndTest, ADryRunThatStopsSaysSoLast) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.ok());
  WriteFile(bbs.data() / "GAMES.DIR", "");
  BBS_MAKE_READ_ONLY_OR_SKIP(bbs.data() / "GAMES.DIR");
  ProcessResult run = bbs.Run("romfiler", {"--dry-run", "1", "10", kData});
  EXPECT_EQ(run.exit_code, 5);
  const std::string shown = PlainText(run.console);
  const std::size_t summary = shown.find("-- Dry run:");
  ASSERT_NE(summary, std::string::npos) << shown;
  EXPECT_EQ(WithoutEndLines(shown.substr(summary)),
            "-- Dry run: nothing on disk was changed. A real run would have:\n"
            "   base 2 (CD-ROM: DOS Utilities): added 4 entries to UTILS.DIR (new) and 2 extended "
            "descriptions to EXTENDED.DAT\n"
            "   and then stopped, as this run did.\n");
}

}  // namespace
}  // namespace bbs::testing
