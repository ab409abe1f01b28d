// bbsdump's run in-process on a host that fails chosen calls: a file that fails to be read
// midway ends as one that cannot be read (exit 1, its words on the console), after what could
// be shown, for the records and for a listing alike.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tools/bbsdump/dump_run.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

// Each case gives a new host exactly one rule, so the one call that fails is known, and the output
// shows how far the run got before it.
TEST(BbsdumpFaultsTest, AFailedReadEndsAsAnUnreadableFile) {
  TempDir dir;
  const fs::path data = dir.Make("DATA");
  FileEntryRecord entry = MakeEntry("GAME    .ZIP");
  entry.set_description("A game");
  entry.set_upload_date("01\\02\\27");
  // The pointer to record 0 makes EXTENDED.DAT matter to this entry. With no pointer, a failed
  // read of that file would cost the listing nothing.
  entry.set_extended(0);
  WriteRecords(data / "GAMES.DIR", std::vector{entry});
  ExtendedRecord lines;
  lines.set_line(0, " Its line");
  WriteRecords(data / "EXTENDED.DAT", std::vector{lines});
  const std::string games = (data / "GAMES.DIR").string();
  const std::string extended = (data / "EXTENDED.DAT").string();
  // The table's heading is expected even when the first read fails, but not when the .DIR file
  // cannot be opened at all.
  const std::string heading =
      "  REC  FILE NAME          SIZE    PTS  UPLOADER              DATE        "
      "DAY  STATUS     EXT  DESCRIPTION | EXTENDED LINES\n";
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    FaultRule rule;
    std::string standard_output;
    std::string console;
  };
  // The same failure on EXTENDED.DAT ends differently in the two forms: the table stops after its
  // heading, while the listing still writes GAME.ZIP and says that its extended lines are lacking.
  const std::vector<Case> cases = {
      {"records, the .DIR file",
       {games},
       {.op = HostOp::kRead, .path_contains = "GAMES.DIR"},
       heading,
       "bbsdump: " + games + ": device or I/O failure\n"},
      {"records, EXTENDED.DAT",
       {games},
       {.op = HostOp::kRead, .path_contains = "EXTENDED.DAT"},
       heading,
       "bbsdump: " + extended + ": device or I/O failure\n"},
      {"records, opening the .DIR file",
       {games},
       {.op = HostOp::kOpen, .err = EACCES, .path_contains = "GAMES.DIR"},
       "",
       "bbsdump: " + games + ": access denied\n"},
      {"listing, the .DIR file",
       {"--files-bbs", games},
       {.op = HostOp::kRead, .path_contains = "GAMES.DIR"},
       "",
       "bbsdump: " + games + ": device or I/O failure\n"},
      {"listing, EXTENDED.DAT",
       {"--files-bbs", games},
       {.op = HostOp::kRead, .path_contains = "EXTENDED.DAT"},
       "GAME.ZIP     A game\r\n",
       "bbsdump: " + extended + ": device or I/O failure; " + games +
           ": entry 0 (GAME.ZIP) written without extended lines\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    PosixHost posix;
    // A host for each case keeps rules and the count of failures from carrying over to the next.
    FaultHost host(posix);
    host.SetEnv("LC_ALL", "C.UTF-8");
    host.AddRule(test.rule);
    InProcessResult run = RunInProcess(RunBbsdump, host, test.arguments);
    EXPECT_EQ(run.exit_code, 1);
    // One failure proves that the rule was met. With none, the case would have tested an ordinary
    // run; with more, the failed call would have been tried again.
    EXPECT_EQ(host.failures(), 1);
    EXPECT_EQ(run.standard_output, test.standard_output);
    EXPECT_EQ(run.console, test.console);
  }
}

}  // namespace
}  // namespace bbs::testing
