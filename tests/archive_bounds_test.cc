// Archives made to hold a run, run through the programs as a user runs them: whatever an archive
// declares, reading it is cut off at its limits, the listing's description stands, one console
// line names it, and the archives after it are read as ever. Ctrl-C and the stop signals end a
// run that is reading an archive as they end it anywhere else.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "tests/support/archive_maker.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/expected_entries.h"
#include "tests/support/hostile_archives.h"
#include "tests/support/process_run.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

const std::string kDiz = "The archive's own\r\nsecond line\r\n";

// How many times text occurs in console.
int Count(const std::string& console, const std::string& text) {
  int count = 0;
  for (std::size_t at = console.find(text); at != std::string::npos;
       at = console.find(text, at + 1)) {
    ++count;
  }
  return count;
}

class ArchiveBoundsTest : public OneBaseImportTest {
 protected:
  void SetUp() override {
    OneBaseImportTest::SetUp();
    // 32 GB of zeros before the DIZ, in 35 KB.
    WriteFile(files_ / "BOMB.7Z", MakeSolidBzip2Bomb(32'000'000'000ULL, kDiz));
    // A small stream whose coder declares a dictionary of 1 GiB.
    WriteFile(files_ / "DICT.7Z", MakeLzmaWithDictionary(1U << 30, 1000, kDiz));
    WriteFile(files_ / "GOOD.ZIP",
              MakeArchive(ArchiveKind::kZip, {{"GAME.EXE", "game"}, {"FILE_ID.DIZ", kDiz}}));
    WriteFile(files_ / "FILES.BBS",
              "BOMB.7Z      The listing's bomb\r\n"
              "DICT.7Z      The listing's dictionary\r\n"
              "GOOD.ZIP     The listing's good one\r\n");
  }
};

// Each hostile archive keeps the listing's description and is named once; the sound one after
// them still gives its own, read by a reader started again after each that broke a limit.
TEST_F(ArchiveBoundsTest, AnArchiveOverItsLimitsKeepsTheListingsDescription) {
  for (const char* program : {"romfiler", "echofiler"}) {
    SCOPED_TRACE(program);
    fs::remove(data_ / "FILES.DIR");
    WriteFile(data_ / "EXTENDED.DAT", "");
    WriteFile(files_ / "FILES.BBS",
              "BOMB.7Z      The listing's bomb\r\n"
              "DICT.7Z      The listing's dictionary\r\n"
              "GOOD.ZIP     The listing's good one\r\n");
    ProcessResult run = Run(program, {"--diz"});
    ASSERT_EQ(run.exit_code, 0) << run.console;
    const std::string console = PlainText(run.console);
    EXPECT_EQ(Count(console, "Archive not read - C:\\FILES\\BOMB.7Z: "), 1) << console;
    EXPECT_EQ(Count(console, "Archive not read - C:\\FILES\\DICT.7Z: "), 1) << console;
    EXPECT_EQ(Count(console, "Archive not read"), 2) << console;
    ExpectEntries({
        {"BOMB    .7Z", "The listing's bomb", {}},
        {"DICT    .7Z", "The listing's dictionary", {}},
        {"GOOD    .ZIP", "The archive's own", {"second line"}},
    });
  }
}

// A ZIP of very many members is read only so far: the run goes on with the listing's
// description, and no line (nothing was over a limit, the reader simply stopped looking).
TEST_F(ArchiveBoundsTest, AZipOfVeryManyMembersIsLookedIntoOnlySoFar) {
  std::vector<ArchiveMember> members;
  for (int i = 0; i < 100'000; ++i) members.push_back({"F" + std::to_string(i) + ".TXT", ""});
  members.push_back({"FILE_ID.DIZ", kDiz});
  WriteFile(files_ / "MANY.ZIP", MakeArchive(ArchiveKind::kStoredZip, members));
  WriteFile(files_ / "FILES.BBS",
            "MANY.ZIP     The listing's many\r\n"
            "GOOD.ZIP     The listing's good one\r\n");
  ProcessResult run = Run("romfiler", {"--diz"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  ExpectEntries({
      {"MANY    .ZIP", "The listing's many", {}},
      {"GOOD    .ZIP", "The archive's own", {"second line"}},
  });
}

// Ctrl-C and the stop signals, sent while the run is in the middle of an archive (held at the
// second read of it, the block the child asked for while it waits): the run ends there, its base
// put back, and no line for the archive, which was never finished.
TEST_F(ArchiveBoundsTest, AnInterruptDuringAnArchiveEndsTheRunThere) {
  struct Case {
    int signal;
    int exit_code;  // -1: ended by the signal itself
  };
  for (const Case& c : {Case{SIGINT, 255}, Case{SIGTERM, -1}, Case{SIGHUP, -1}}) {
    SCOPED_TRACE(strsignal(c.signal));
    fs::remove(data_ / "FILES.DIR");
    WriteFile(data_ / "EXTENDED.DAT", "");
    WriteRecords(data_ / "FBASES.DAT",
                 std::vector<FileBaseRecord>{
                     MakeBase("Files", "FILES", "C:\\FILES\\", file_base::kFlagCdRom)});
    ProcessOptions options;
    options.env["DOS_DRIVE_C"] = tmp_.str();
    options.hold_at = "read 2 BOMB.7Z";
    options.on_hold = [&c](int /*master*/, int pid) {
      ::kill(pid, c.signal);
      return false;
    };
    ProcessResult run =
        RunProcess(HeldProgramPath("romfiler"), {"--diz", "1", "0", "C:\\BBS\\DATA"}, options);
    ASSERT_TRUE(run.held);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.console;
    if (c.exit_code < 0) {
      EXPECT_EQ(run.signal, c.signal);
    }
    const std::string console = PlainText(run.console);
    EXPECT_EQ(console.find("Archive not read"), std::string::npos) << console;
    if (c.signal == SIGINT) {
      EXPECT_NE(console.find("^C"), std::string::npos) << console;
    }
    EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT"), "");
    EXPECT_TRUE(!fs::exists(data_ / "FILES.DIR") || ReadFile(data_ / "FILES.DIR").empty());
  }
}

}  // namespace
}  // namespace bbs::testing
