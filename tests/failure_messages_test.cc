// Messages a sysop can act on: a missing directory on a drive whose DOS_DRIVE_X is not set (or
// names no folder) gets a line that says so after the system's own message, and a failing file
// operation names its file (by DOS path and host path) and the system's words for the failure
// on the console before the failure report, which stays as it was. The programs run as
// processes without a terminal, so the console is plain text on standard error.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "common/host/host.h"
#include "importers/romfiler.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/process_run.h"
#include "tests/support/reports.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

// An installation on drive C: (folder c), its data in C:\BBS\DATA, one base whose download
// path is given.
class FailureMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_c_ = tmp_.Make("c");
    data_ = tmp_.Make("c/BBS/DATA");
    WriteRecords(data_ / "USERS.DAT", std::vector{MakeUser("Nobody"), MakeUser("Sysop")});
    WriteFile(data_ / "EXTENDED.DAT", "");
  }

  void OneBase(std::string_view download, std::uint8_t flags) {
    WriteRecords(data_ / "FBASES.DAT", std::vector{MakeBase("Base", "AREA1", download, flags)});
  }

  // The drive variables: absent from the map, not set.
  ProcessResult Run(const char* program, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& drives) {
    ProcessOptions options;
    options.terminal = false;
    options.env = drives;
    return RunProcess(ProgramPath(program), arguments, options);
  }

  TempDir tmp_;
  fs::path drive_c_;
  fs::path data_;
};

TEST_F(FailureMessagesTest, AMissingDriveMappingIsNamedAfterTheMessage) {
  OneBase("D:\\UTILS\\", 32);  // a CD-ROM base
  fs::path file = tmp_.path() / "not-a-folder";
  WriteFile(file, "");
  const std::string gone = (tmp_.path() / "gone").string();
  // A drive folder that is not the BBS's: it has a bbs folder, without DATA in it.
  const fs::path wrong = tmp_.Make("wrong/bbs").parent_path();
  const fs::path data_file = tmp_.Make("other/BBS").parent_path();
  WriteFile(data_file / "BBS" / "Data", "");
  struct Case {
    const char* label;
    const char* program;
    std::map<std::string, std::string> drives;
    std::string message;  // the system's own
    std::optional<std::string> note;
  };
  const std::string c = drive_c_.string();
  const std::vector<Case> cases = {
      {"C: not set",
       "shelver",
       {},
       "C:\\BBS\\DATA\\ - Path Not Found.",
       "DOS_DRIVE_C is not set, so drive C: does not exist here."},
      {"C: empty",
       "shelver",
       {{"DOS_DRIVE_C", ""}},
       "C:\\BBS\\DATA\\ - Path Not Found.",
       "DOS_DRIVE_C is empty, so drive C: does not exist here."},
      {"C: a folder that is gone",
       "romfiler",
       {{"DOS_DRIVE_C", gone}},
       "C:\\BBS\\DATA\\ -- Path Not Found.",
       "DOS_DRIVE_C is " + gone + ", which does not exist."},
      {"C: a file",
       "echofiler",
       {{"DOS_DRIVE_C", file.string()}},
       "C:\\BBS\\DATA\\ -- Path Not Found.",
       "DOS_DRIVE_C is " + file.string() + ", which is not a folder."},
      // The drive is there and the folder on it is not: the host folder that lacks it, the
      // folders before it as spelled on disk.
      {"C: without the folder",
       "shelver",
       {{"DOS_DRIVE_C", tmp_.str()}},
       "C:\\BBS\\DATA\\ - Path Not Found.",
       "DOS_DRIVE_C is " + tmp_.str() + ", and " + tmp_.str() + " holds no folder BBS."},
      {"C: a folder without DATA",
       "romfiler",
       {{"DOS_DRIVE_C", wrong.string()}},
       "C:\\BBS\\DATA\\ -- Path Not Found.",
       "DOS_DRIVE_C is " + wrong.string() + ", and " + (wrong / "bbs").string() +
           " holds no folder DATA."},
      {"C: DATA a file",
       "echofiler",
       {{"DOS_DRIVE_C", data_file.string()}},
       "C:\\BBS\\DATA\\ -- Path Not Found.",
       "DOS_DRIVE_C is " + data_file.string() + ", and " + (data_file / "BBS").string() +
           " holds Data, which is not a folder."},
      // The CD-ROM's drive, from the download path in FBASES.DAT.
      {"D: not set",
       "romfiler",
       {{"DOS_DRIVE_C", c}},
       "Area 1: Base --  Importing...Directory Not Found - D:\\UTILS\\",
       "DOS_DRIVE_D is not set, so drive D: does not exist here."},
      {"D: gone",
       "romfiler",
       {{"DOS_DRIVE_C", c}, {"DOS_DRIVE_D", gone}},
       "Area 1: Base --  Importing...Directory Not Found - D:\\UTILS\\",
       "DOS_DRIVE_D is " + gone + ", which does not exist."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const auto before = Snapshot(tmp_.path());
    std::vector<std::string> arguments = {"1", "C:\\BBS\\DATA"};
    if (std::string_view(test.program) != "shelver") arguments = {"1", "1", "C:\\BBS\\DATA", "1"};
    ProcessResult run = Run(test.program, arguments, test.drives);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.standard_output, "");
    std::string expected = test.message + "\n";
    if (test.note) expected += *test.note + "\n";
    const std::size_t end_of_banner = run.console.find("toolbox\n");
    ASSERT_NE(end_of_banner, std::string::npos) << run.console;
    std::string screen = WithoutEndLines(run.console).substr(end_of_banner + 8);
    if (screen.starts_with("\n")) screen.erase(0, 1);  // SHELVER's empty line
    if (screen.ends_with(" ")) screen.pop_back();      // the stop's closing blank
    EXPECT_EQ(screen, expected);
    // The start-up's stops come before any file is touched (ROMFILER makes the .DIR file of
    // the base it stops at, as it always did).
    if (!test.message.starts_with("Area")) {
      EXPECT_EQ(Snapshot(tmp_.path()), before);
    }
    fs::remove(data_ / "AREA1.DIR");
  }
}

// ECHOFILER's stop at a download folder on a drive that is not mapped.
TEST_F(FailureMessagesTest, EchofilerNamesTheDriveOfADownloadPath) {
  OneBase("E:\\INBOUND\\", 0);
  ProcessResult run =
      Run("echofiler", {"1", "1", "C:\\BBS\\DATA"}, {{"DOS_DRIVE_C", drive_c_.string()}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(WithoutEndLines(run.console)
                  .ends_with("Area 1: Base --  Importing...\n"
                             "E:\\INBOUND\\ - Directory Not Found.\n"
                             "DOS_DRIVE_E is not set, so drive E: does not exist here.\n "))
      << run.console;
}

// A missing EXTENDED.DAT: the report on standard output is as it always was, and the console
// names the file before it, as the program named it and as it is on the host, with the system's
// words, then says that an empty one will do. A path that is the host's own is named once.
TEST_F(FailureMessagesTest, AFailureReportIsPrecededByTheFileAndTheSystemsWords) {
  OneBase("D:\\UTILS\\", 32);
  fs::remove(data_ / "EXTENDED.DAT");
  const std::string host_path = (data_ / "Extended.DAT").string();
  struct Case {
    const char* label;
    std::string data_path;
    std::string named;  // on the console
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"on drive C:", "C:\\BBS\\DATA", "C:\\BBS\\DATA\\Extended.DAT (" + host_path + ")",
       "C:\\BBS\\DATA\\"},
      {"a host path", data_.string(), host_path, data_.string() + "/"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    for (const char* program : {"romfiler", "echofiler"}) {
      SCOPED_TRACE(program);
      ProcessResult run =
          Run(program, {"1", "1", test.data_path}, {{"DOS_DRIVE_C", drive_c_.string()}});
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(ReportedFailure(run.standard_output), 2) << run.standard_output;
      EXPECT_TRUE(
          WithoutEndLines(run.console)
              .ends_with("\nCould not open " + test.named +
                         ": No such file or directory\nAn empty EXTENDED.DAT will do: create one "
                         "in " +
                         test.folder + ", then run again.\n"))
          << WithoutEndLines(run.console);
    }
  }
}

// Under a terminal the line is in light red before the report, and the area line the failure
// broke off is ended first. (A file made read-only by its mode refuses with "Permission denied",
// one made immutable for root with "Operation not permitted".)
TEST_F(FailureMessagesTest, OnATerminalTheLineStartsOnItsOwnLine) {
  OneBase("D:\\UTILS\\", 32);
  tmp_.Make("d/UTILS");
  WriteFile(data_ / "AREA1.DIR", "");
  BBS_MAKE_READ_ONLY_OR_SKIP(data_ / "AREA1.DIR");
  ProcessOptions options;
  options.env = {{"DOS_DRIVE_C", drive_c_.string()}, {"DOS_DRIVE_D", (tmp_.path() / "d").string()}};
  ProcessResult run = RunProcess(ProgramPath("romfiler"), {"1", "1", "C:\\BBS\\DATA"}, options);
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_EQ(ReportedFailure(run.standard_output), 5) << run.standard_output;
  const std::string lead =
      "\x1b[94m --  Importing...\r\n\x1b[91mCould not open C:\\BBS\\DATA\\AREA1.DIR (" +
      (data_ / "AREA1.DIR").string() + "): ";
  EXPECT_TRUE(run.console.ends_with(lead + "Permission denied\r\n\x1b[0m") ||
              WithoutEndLines(run.console).ends_with(lead + "Operation not permitted\r\n\x1b[0m"))
      << WithoutEndLines(run.console);
}

// What failed is named as what was asked of the file: a record file's write or close, the
// journal's write, the listing's close, each by its DOS path and its host path.
TEST_F(FailureMessagesTest, AFailingWriteOrCloseIsNamedAsOne) {
  OneBase("D:\\UTILS\\", 32);
  const fs::path utils = tmp_.Make("d/UTILS");
  WriteFile(utils / "A.ZIP", std::string(3000, 'a'));
  // A further line of description, for EXTENDED.DAT.
  WriteFile(utils / "FILES.BBS", "A.ZIP        An archive\r\n >and its further line\r\n");
  const std::string data = "C:\\BBS\\DATA\\";
  struct Case {
    const char* label;
    HostOp op;
    int err;
    const char* path_contains;
    int number;
    std::string named;  // on the console, after "Could not "
  };
  const std::vector<Case> cases = {
      {"the .DIR file's write", HostOp::kWrite, ENOSPC, "AREA1.DIR", 101,
       "write " + data + "AREA1.DIR (" + (data_ / "AREA1.DIR").string() +
           "): No space left on device"},
      {"EXTENDED.DAT's write", HostOp::kWrite, ENOSPC, "EXTENDED.DAT", 101,
       "write " + data + "Extended.DAT (" + (data_ / "EXTENDED.DAT").string() +
           "): No space left on device"},
      {"the journal's write", HostOp::kWrite, EIO, "BBSTOOLS.JNL", 162,
       "write " + data + "BBSTOOLS.JNL (" + (data_ / "BBSTOOLS.JNL").string() +
           "): Input/output error"},
      {"the .DIR file's close", HostOp::kClose, EIO, "AREA1.DIR", 162,
       "close " + data + "AREA1.DIR (" + (data_ / "AREA1.DIR").string() + "): Input/output error"},
      {"the listing's close", HostOp::kClose, EIO, "FILES.BBS", 162,
       "close D:\\UTILS\\Files.BBS (" + (utils / "FILES.BBS").string() + "): Input/output error"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    fs::remove(data_ / "AREA1.DIR");
    WriteFile(data_ / "EXTENDED.DAT", "");
    PosixHost real;
    FaultHost host(real);
    host.SetEnv("DOS_DRIVE_C", drive_c_.string());
    host.SetEnv("DOS_DRIVE_D", (tmp_.path() / "d").string());
    host.AddRule({.op = test.op, .nth = 1, .err = test.err, .path_contains = test.path_contains});
    InProcessResult run = RunInProcess(RunRomfiler, host, {"1", "1", "C:\\BBS\\DATA"});
    EXPECT_EQ(run.exit_code, test.number);
    EXPECT_EQ(ReportedFailure(run.standard_output), test.number) << run.standard_output;
    EXPECT_TRUE(WithoutEndLines(run.console).ends_with("\nCould not " + test.named + "\n"))
        << WithoutEndLines(run.console);
    EXPECT_EQ(host.failures(), 1);
  }
}

}  // namespace
}  // namespace bbs::testing
