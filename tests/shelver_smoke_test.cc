/*
 * Runs the real shelver program once on a one-base installation in a temporary folder, then checks
 * its exit code, its console and the status bytes it wrote back.
 */
#include <gtest/gtest.h>

#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"

namespace bbs::testing {
namespace {

TEST(ShelverSmokeTest, TogglesABaseUnderATerminal) {
  TempDir bbs;
  auto data = bbs.Make("DATA");
  WriteRecords(data / "FBASES.DAT", std::vector{MakeBase("General", "GENERAL", "C:\\FILES\\")});
  WriteRecords(data / "GENERAL.DIR", std::vector{MakeEntry("A.ZIP", 0), MakeEntry("B.ZIP", 3)});
  ProcessResult run = RunProcess(ProgramPath("shelver"), {"1", data.string()});
  EXPECT_EQ(run.exit_code, 0) << run.console << run.standard_output;
  // PlainText drops the colour escapes and the terminal's carriage returns, so the line matches
  // with a bare line feed.
  EXPECT_NE(PlainText(run.console).find("Area 1: General Processing... Done.\n"), std::string::npos)
      << run.console;
  auto entries = ReadRecords<FileEntryRecord>(data / "GENERAL.DIR");
  ASSERT_EQ(entries.size(), 2u);
  // Only the offline bit, value 2, flips: 0 ^ 2 = 2 here, and 3 ^ 2 = 1 below.
  EXPECT_EQ(entries[0].status(), 2);
  EXPECT_EQ(entries[1].status(), 1);
  // Needs the raw console, as PlainText would strip this colour reset.
  EXPECT_TRUE(run.console.ends_with("\x1b[0m")) << run.console;
}

}  // namespace
}  // namespace bbs::testing
