// A symbolic link where a file the programs write or erase should be (a base's .DIR file, in the
// data directory or in its download folder, EXTENDED.DAT, FBASES.DAT, the listing, the journal)
// is never opened: the run stops there with one line naming it, changes nothing and exits with
// 5. A file that was checked and opened is written through its handle alone, and a listing or
// TIC is erased only while its name is still the file the run read.

#include <gtest/gtest.h>
#include <unistd.h>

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

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

std::string Line(std::string name, const std::string& description) {
  if (name.size() < 13) name.resize(13, ' ');
  return name + description + "\r\n";
}

class LinkRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.Make("DATA");
    files_ = tmp_.Make("FILES");
    outside_ = tmp_.Make("OUTSIDE");
    WriteRecords(data_ / "USERS.DAT", std::vector{MakeUser("Nobody"), MakeUser("Sysop")});
    WriteFile(data_ / "EXTENDED.DAT", "");
    // A file elsewhere that a link may point at: 32 bytes, neither records nor a listing.
    WriteFile(outside_ / "TARGET", Pattern(32));
  }
  // Base 1 downloads from FILES: a CD-ROM for ROMFILER; its .DIR file in FILES with in_download.
  void OneBase(const std::string& program, bool in_download) {
    std::uint8_t flags = program == "romfiler" ? file_base::kFlagCdRom : 0;
    if (in_download) flags |= file_base::kFlagDirInDownloadPath;
    WriteRecords(data_ / "FBASES.DAT", std::vector{MakeBase("Base", "BASE", Download(), flags)});
  }
  std::string Download() const { return files_.string() + "/"; }
  static std::vector<std::string> Arguments(const std::string& program, const fs::path& data) {
    if (program == "shelver") return {"1", data.string()};
    return {"1", "0", data.string(), "1"};
  }
  ProcessResult Run(const std::string& program, ProcessOptions options = {}, bool held = false,
                    std::vector<std::string> arguments = {}) {
    if (arguments.empty()) arguments = Arguments(program, data_);
    options.terminal = false;
    return RunProcess(held ? HeldProgramPath(program) : ProgramPath(program), arguments, options);
  }

  TempDir tmp_;
  fs::path data_;
  fs::path files_;
  fs::path outside_;
};

// Each program, each file it writes or erases, a link there to a file outside (or to none):
// the run stops at that file with its line and 5, and every file, the link's target among them,
// is as it was.
TEST_F(LinkRefusalTest, ALinkAtAFileARunWritesStopsItWithNothingChanged) {
  struct Case {
    std::string program;
    bool in_download;    // the base's .DIR file in its download folder
    std::string at;      // "DATA/NAME" or "FILES/NAME": where the link is
    std::string target;  // what it points at
    std::string left;    // the end of the line
    std::string shown;   // the file's name in the line, as the program spells it
    bool dry = false;    // run with --dry-run
  };
  const std::string base_left = "file base 1 was left as it is.";
  const std::string all_left = "nothing was changed.";
  const std::string target = (outside_ / "TARGET").string();
  const std::string nowhere = (outside_ / "NOWHERE").string();
  const std::vector<Case> cases = {
      {"shelver", false, "DATA/BASE.DIR", target, base_left, "BASE.DIR"},
      {"shelver", true, "FILES/BASE.DIR", target, base_left, "BASE.DIR"},
      {"shelver", false, "DATA/FBASES.DAT", target, all_left, "FBASES.DAT"},
      {"shelver", false, "DATA/BBSTOOLS.JNL", target, all_left, "BBSTOOLS.JNL"},
      {"shelver", false, "DATA/BBSTOOLS.JNL", nowhere, all_left, "BBSTOOLS.JNL"},
      {"shelver", true, "FILES/BASE.DIR", nowhere, base_left,
       "BASE.DIR"},  // it would be made there
      {"echofiler", true, "FILES/BASE.DIR", target, base_left, "BASE.DIR"},
      {"echofiler", false, "DATA/BASE.DIR", target, base_left, "BASE.DIR"},
      {"echofiler", true, "FILES/BASE.DIR", nowhere, base_left, "BASE.DIR"},
      {"echofiler", false, "DATA/EXTENDED.DAT", target, all_left, "Extended.DAT"},
      {"echofiler", false, "DATA/FBASES.DAT", target, all_left, "Fbases.DAT"},
      {"echofiler", false, "FILES/FILES.BBS", target, base_left, "Files.BBS"},
      {"echofiler", false, "DATA/BBSTOOLS.JNL", target, all_left, "BBSTOOLS.JNL"},
      {"romfiler", false, "DATA/BASE.DIR", target, base_left, "BASE.DIR"},
      {"romfiler", false, "DATA/BASE.DIR", nowhere, base_left, "BASE.DIR"},
      {"romfiler", false, "DATA/EXTENDED.DAT", target, all_left, "Extended.DAT"},
      {"romfiler", false, "DATA/BBSTOOLS.JNL", nowhere, all_left, "BBSTOOLS.JNL"},
      // A dry run meets the link as a run does.
      {"echofiler", true, "FILES/BASE.DIR", target, base_left, "BASE.DIR", true},
      {"shelver", false, "DATA/BASE.DIR", nowhere, base_left, "BASE.DIR", true},
      {"romfiler", false, "DATA/BBSTOOLS.JNL", target, all_left, "BBSTOOLS.JNL", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + ": " + c.at + " -> " + c.target);
    OneBase(c.program, c.in_download);
    WriteFile(files_ / "A.ZIP", "a");
    if (c.at != "FILES/FILES.BBS") WriteFile(files_ / "FILES.BBS", Line("A.ZIP", "a file"));
    const fs::path link = tmp_.path() / c.at;
    fs::remove(link);
    fs::create_symlink(c.target, link);
    const auto before = Snapshot(tmp_.path());

    std::vector<std::string> arguments = Arguments(c.program, data_);
    if (c.dry) arguments.insert(arguments.begin(), "--dry-run");
    ProcessResult run = Run(c.program, {}, false, arguments);
    const std::string plain = PlainText(run.console);
    const std::string dos_path =
        (c.at.starts_with("DATA/") ? data_.string() + "/" : Download()) + c.shown;
    EXPECT_NE(plain.find(dos_path + " is a symbolic link; " + c.left + "\n"), std::string::npos)
        << plain;
    EXPECT_EQ(plain.find("Could not"), std::string::npos) << plain;
    EXPECT_EQ(run.exit_code, 5) << plain;
    EXPECT_TRUE(run.standard_output.starts_with("Runtime error 005 at ")) << run.standard_output;
    EXPECT_EQ(Snapshot(tmp_.path()), before);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(nowhere));  // a link to nothing made nothing there

    fs::remove(link);
    for (const char* dir : {"DATA", "FILES"}) fs::remove(tmp_.path() / dir / "BASE.DIR");
    WriteRecords(data_ / "USERS.DAT", std::vector{MakeUser("Nobody"), MakeUser("Sysop")});
    WriteFile(data_ / "EXTENDED.DAT", "");
  }
}

// A loop among the folders on the way to a file is no link at the file: a path that leads
// nowhere, as before.
TEST_F(LinkRefusalTest, ALoopAmongTheFoldersIsAPathThatLeadsNowhere) {
  fs::create_symlink("LOOPB", tmp_.path() / "LOOPA");
  fs::create_symlink("LOOPA", tmp_.path() / "LOOPB");
  WriteRecords(data_ / "FBASES.DAT",
               std::vector{MakeBase("Base", "BASE", (tmp_.path() / "LOOPA").string() + "/",
                                    file_base::kFlagDirInDownloadPath)});
  ProcessResult run = Run("shelver");
  const std::string plain = PlainText(run.console);
  EXPECT_EQ(plain.find("is a symbolic link;"), std::string::npos) << plain;
  EXPECT_EQ(run.exit_code, 3) << plain;
}

// ELOOP from the folders on the way, not from the file, is told apart on the file's own name:
// the open's failure as it is.
TEST_F(LinkRefusalTest, AnOpenThatMeetsALoopOnTheWayIsNoLinkAtTheFile) {
  OneBase("shelver", false);
  WriteRecords(data_ / "BASE.DIR", std::vector{MakeEntry("OLD     .ZIP")});
  PosixHost real;
  FaultHost host(real);
  host.AddRule({.op = HostOp::kOpen, .nth = 1, .err = ELOOP, .path_contains = "BASE.DIR"});
  InProcessResult run = RunInProcess(RunShelver, host, {"1", data_.string()});
  const std::string plain = PlainText(run.console);
  EXPECT_EQ(run.exit_code, 3) << plain;
  EXPECT_NE(plain.find("Could not open " + data_.string() + "/BASE.DIR"), std::string::npos)
      << plain;
  EXPECT_EQ(plain.find("symbolic link;"), std::string::npos) << plain;
}

// The .DIR file is swapped for a link to a file elsewhere after the run opened it: every write
// still goes to the file the run opened, nothing to the link's target.
TEST_F(LinkRefusalTest, WritesGoToTheFileOpenedWhateverIsAtItsPathSince) {
  for (const std::string program : {"echofiler", "shelver"}) {
    SCOPED_TRACE(program);
    OneBase(program, false);
    WriteFile(files_ / "A.ZIP", "a");
    WriteFile(files_ / "FILES.BBS", Line("A.ZIP", "a file"));
    WriteRecords(data_ / "BASE.DIR", std::vector{MakeEntry("OLD     .ZIP")});
    const std::string target_before = ReadFile(outside_ / "TARGET");
    ProcessOptions options;
    options.hold_at = "write 1 BASE.DIR";
    options.on_hold = [&](int, int) {
      fs::rename(data_ / "BASE.DIR", outside_ / "OPENED.DIR");
      fs::create_symlink(outside_ / "TARGET", data_ / "BASE.DIR");
      return true;
    };
    ProcessResult run = Run(program, options, true);
    EXPECT_TRUE(run.held);
    EXPECT_EQ(run.exit_code, 0) << run.console << run.standard_output;
    EXPECT_EQ(ReadFile(outside_ / "TARGET"), target_before);
    const auto opened = ReadRecords<FileEntryRecord>(outside_ / "OPENED.DIR");
    if (program == "echofiler") {
      ASSERT_EQ(opened.size(), 2u);
      EXPECT_EQ(opened[1].file_name(), "A       .ZIP");
    } else {
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_NE(opened[0].status(), 0);  // toggled offline
    }
    fs::remove(data_ / "BASE.DIR");
    fs::remove(outside_ / "OPENED.DIR");
    WriteFile(data_ / "EXTENDED.DAT", "");
  }
}

// A listing or a TIC put in place of the one the run read, between the read and the erase, is
// another's: it stays, with a line, and the base keeps the entries of what was read.
TEST_F(LinkRefusalTest, AListingReplacedSinceItWasReadIsNotErased) {
  struct Case {
    std::string listing;  // the file read, then replaced
    std::string hold_at;  // the moment after it was read
    std::string line;
  };
  const std::vector<Case> cases = {
      {"FILES.BBS", "close 1 FILES.BBS",
       Download() + "Files.BBS is not the listing this run read; it was left in place.\n"},
      {"T0001.TIC", "close 1 T0001.TIC",
       Download() + "T0001.TIC is not the TIC this run read; it was left in place.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    const bool tic = c.listing.ends_with(".TIC");
    OneBase("echofiler", false);
    WriteFile(files_ / "A.ZIP", "a");
    WriteFile(files_ / c.listing, tic ? "File A.ZIP\r\nDesc a file\r\n" : Line("A.ZIP", "a file"));
    const std::string replacement = tic ? "File B.ZIP\r\nDesc another\r\n" : Line("B.ZIP", "b");
    ProcessOptions options;
    options.hold_at = c.hold_at;
    options.on_hold = [&](int, int) {
      // A new file of that name, as a delivery arriving writes one: another inode.
      WriteFile(files_ / "NEW.TMP", replacement);
      fs::rename(files_ / "NEW.TMP", files_ / c.listing);
      return true;
    };
    std::vector<std::string> arguments = Arguments("echofiler", data_);
    if (tic) arguments.insert(arguments.begin(), "--listing=tic");
    ProcessResult run = Run("echofiler", options, true, arguments);
    const std::string plain = PlainText(run.console);
    EXPECT_TRUE(run.held);
    EXPECT_EQ(run.exit_code, 0) << plain << run.standard_output;
    EXPECT_NE(plain.find(c.line), std::string::npos) << plain;
    EXPECT_EQ(ReadFile(files_ / c.listing), replacement);
    const auto entries = ReadRecords<FileEntryRecord>(data_ / "BASE.DIR");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].file_name(), "A       .ZIP");
    EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));  // the base is complete

    // Left alone, the file read is erased as ever, without a word.
    fs::remove(data_ / "BASE.DIR");
    WriteFile(files_ / c.listing, tic ? "File A.ZIP\r\nDesc a file\r\n" : Line("A.ZIP", "a file"));
    ProcessResult again = Run("echofiler", {}, false, arguments);
    EXPECT_EQ(again.exit_code, 0) << again.console;
    EXPECT_EQ(PlainText(again.console).find("left in place"), std::string::npos);
    EXPECT_FALSE(fs::exists(files_ / c.listing));
    fs::remove(data_ / "BASE.DIR");
    WriteFile(data_ / "EXTENDED.DAT", "");
  }
}

}  // namespace
}  // namespace bbs::testing
