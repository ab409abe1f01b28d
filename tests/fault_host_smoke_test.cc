/*
 * Runs SHELVER in process on a real temporary base of two entries, with a FaultHost that breaks
 * one write, then checks both the failure report and what reached the disk.
 */
#include <gtest/gtest.h>

#include "common/records.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "toggler/shelver.h"

namespace bbs::testing {
namespace {

TEST(FaultHostSmokeTest, AFailingWriteEndsShelverWithTheFailureReport) {
  TempDir bbs;
  auto data = bbs.Make("DATA");
  WriteRecords(data / "FBASES.DAT", std::vector{MakeBase("General", "GENERAL", "")});
  WriteRecords(data / "GENERAL.DIR", std::vector{MakeEntry("A.ZIP"), MakeEntry("B.ZIP")});
  PosixHost real;
  FaultHost host(real);
  // Writing the second record fails (an I/O error from its first byte on).
  host.AddRule({.op = HostOp::kWrite,
                .err = 5,
                .from_then_on = true,
                .path_contains = "GENERAL.DIR",
                .from_byte = static_cast<long long>(file_entry::kSize)});
  // The data folder is given as a host path, so no drive variable has to be set.
  InProcessResult run = RunInProcess(RunShelver, host, {"1", data.string()});
  EXPECT_EQ(run.exit_code, 162);
  EXPECT_TRUE(run.standard_output.starts_with("Runtime error 162 at ")) << run.standard_output;
  // Entry 0 lies before the failing byte and keeps its new status 2, while entry 1 still has
  // status 0.
  auto entries = ReadRecords<FileEntryRecord>(data / "GENERAL.DIR");
  EXPECT_EQ(entries[0].status(), 2);
  EXPECT_EQ(entries[1].status(), 0);
}

}  // namespace
}  // namespace bbs::testing
