// SHELVER --by-presence never guesses at files it cannot see: a drive that is not set up stops
// the run before anything changes, a download folder that is not there (its CD is out) takes
// its entries offline with a line saying so, and a folder that cannot be read leaves its base
// as it was, with the reason, while the run goes on.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "common/host/host.h"
#include "shelver/shelver.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/process_run.h"
#include "tests/support/sample_bbs.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kData = "C:\\BBS\\DATA";

std::vector<std::uint8_t> Statuses(const fs::path& dir) {
  std::vector<std::uint8_t> statuses;
  for (const FileEntryRecord& entry : ReadRecords<FileEntryRecord>(dir)) {
    statuses.push_back(entry.status() & file_entry::kStatusOffline);
  }
  return statuses;
}

class ByPresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bbs_.ok());
    ASSERT_EQ(bbs_.Run("romfiler", {"1", "10", kData}).exit_code, 0);
  }
  SampleBbs bbs_;
};

// A drive variable that is unset, misspelt or names no folder: the importers' line for the
// drive, which base needs it, exit 1, and not a byte changed.
TEST_F(ByPresenceTest, ADriveThatIsNotThereStopsTheRunBeforeAnythingChanges) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;  // over the drives' own
    std::vector<std::string> unset;
    std::string drive_line;
  };
  const std::string gone = bbs_.beside("no-cd").string();
  const std::vector<Case> cases = {
      {"unset", {}, {"DOS_DRIVE_D"}, "DOS_DRIVE_D is not set, so drive D: does not exist here."},
      {"misspelt",
       {{"DOS_DRIVE_E", bbs_.d().string()}},
       {"DOS_DRIVE_D"},
       "DOS_DRIVE_D is not set, so drive D: does not exist here."},
      {"no folder", {{"DOS_DRIVE_D", gone}}, {}, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto before = bbs_.Files();
    ProcessOptions options = bbs_.Options();
    for (const auto& [name, value] : test.env) options.env[name] = value;
    for (const std::string& name : test.unset) options.env.erase(name);
    ProcessResult run = bbs_.Run("shelver", {"--by-presence", "1-3", kData}, options);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.standard_output, "");
    const std::string shown = PlainText(run.console);
    EXPECT_EQ(shown.find("Area "), std::string::npos) << shown;
    if (!test.drive_line.empty()) {
      EXPECT_NE(shown.find("\n" + test.drive_line + "\n"), std::string::npos) << shown;
    }
    EXPECT_TRUE(shown.ends_with("\nFile base 2's folder is on that drive; nothing was changed.\n"))
        << shown;
    EXPECT_EQ(bbs_.Files(), before);
  }
}

// The drive is there but the base's folder is not (the CD in it is another, or none): the
// base's entries go offline, with one line saying so, and the run goes on.
TEST_F(ByPresenceTest, AFolderThatIsNotThereTakesItsEntriesOffline) {
  fs::rename(bbs_.d() / "UTILS", bbs_.beside("UTILS"));
  ProcessResult run = bbs_.Run("shelver", {"--by-presence", "2-3", kData});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_EQ(PlainText(run.console).substr(PlainText(run.console).find("Area 2")),
            "Area 2: CD-ROM: DOS Utilities Processing... Done.\n"
            "D:\\UTILS\\ is not there: its 4 entries are offline.\n"
            "Area 3: CD-ROM: Games Processing... Done.\n");
  EXPECT_EQ(Statuses(bbs_.data() / "UTILS.DIR"), std::vector<std::uint8_t>(4, 2));
  EXPECT_EQ(Statuses(bbs_.data() / "GAMES.DIR"), std::vector<std::uint8_t>(3, 0));
  // With the CD back, its entries are online again, with no line.
  fs::rename(bbs_.beside("UTILS"), bbs_.d() / "UTILS");
  run = bbs_.Run("shelver", {"--by-presence", "2-3", kData});
  EXPECT_EQ(PlainText(run.console).find("is not there"), std::string::npos);
  EXPECT_EQ(Statuses(bbs_.data() / "UTILS.DIR"), std::vector<std::uint8_t>(4, 0));
}

// A folder that is there but cannot be read says nothing of its files: its base is left as it
// was, with the reason, the next base is done, and the run ends with 1 for the base left.
TEST_F(ByPresenceTest, AFolderThatCannotBeReadLeavesItsBaseAsItWas) {
  const auto before = bbs_.Files();
  PosixHost real;
  FaultHost host(real);
  host.SetEnv("DOS_DRIVE_C", bbs_.c().string());
  host.SetEnv("DOS_DRIVE_D", bbs_.d().string());
  host.AddRule(
      {.op = HostOp::kList, .err = EACCES, .from_then_on = true, .path_contains = "/d/UTILS"});
  // Off first, so that the run has something to set back online.
  ASSERT_EQ(bbs_.Run("shelver", {"--offline", "3", kData}).exit_code, 0);
  InProcessResult run = RunInProcess(RunShelver, host, {"--by-presence", "2-3", kData});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_TRUE(run.console.ends_with(
      "Area 2: CD-ROM: DOS Utilities Processing... \n"
      "D:\\UTILS\\ could not be read (Permission denied): file base 2 was left as it was.\n"
      "Area 3: CD-ROM: Games Processing... Done.\n"))
      << run.console;
  EXPECT_EQ(ReadFile(bbs_.data() / "UTILS.DIR"), before.at("c/BBS/DATA/UTILS.DIR"));
  EXPECT_EQ(Statuses(bbs_.data() / "GAMES.DIR"), std::vector<std::uint8_t>(3, 0));
}

}  // namespace
}  // namespace bbs::testing
