// ECHOFILER --listing=tic, run as a user runs it: a download folder where a file echo's tosser
// left its files and their TIC files, each TIC a case of its own, and which TICs the run erases.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/host.h"
#include "common/journal/journal_format.h"
#include "common/util/crc32.h"
#include "importers/echofiler.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/expected_entries.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/process_run.h"
#include "tests/support/sample_installation.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLong =
    "A long first LDesc line, longer than the fifty-four characters of an entry";

class TicListingTest : public OneBaseImportTest {
 protected:
  struct TicCase {
    const char* tic;   // the TIC's name in the folder
    const char* file;  // the file it names, written beside it unless empty
    std::string text;  // the TIC
    bool erased;       // the run erases it
    const char* line;  // the line the console shows for it, or empty
  };

  // Each file holds its own name 100 times.
  static std::string Content(std::string_view name) {
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes += name;
    return bytes;
  }

  std::vector<TicCase> Cases() {
    const std::string right = Content("RIGHT.ZIP");
    const std::string lower = Content("lower.zip");
    return {
        {"RIGHT.TIC", "RIGHT.ZIP",
         "Area SDN\r\nFile RIGHT.ZIP\r\nDesc Short\r\nLDesc " + std::string(kLong) +
             "\r\nLDesc second\r\nLDesc third\r\nLDesc fourth\r\nLDesc fifth\r\nSize " +
             std::to_string(right.size()) + "\r\nCrc " + CrcOf(right) + "\r\nPw SECRETPW\r\n",
         true, ""},
        {"SIZE.TIC", "SIZE.ZIP", "File SIZE.ZIP\r\nSize 12\r\nDesc Wrong size\r\n", false,
         "SIZE.TIC: SIZE.ZIP does not match its Size, not imported"},
        {"CRC.TIC", "CRC.ZIP", "File CRC.ZIP\r\nCrc 00000000\r\nDesc Wrong CRC\r\nPw SECRETPW\r\n",
         false, "CRC.TIC: CRC.ZIP does not match its Crc, not imported"},
        {"NOLDESC.TIC", "NOLDESC.ZIP", "File NOLDESC.ZIP\r\nDesc Only a Desc line\r\n", true, ""},
        {"WAIT.TIC", "", "File WAIT.ZIP\r\nDesc Not here yet\r\n", false, ""},
        {"lower.tic", "lower.zip",
         "file lower.zip\nldesc Lower-case keywords, LF only\ncrc " + CrcOf(lower) + "\nsize " +
             std::to_string(lower.size()) + "\n",
         true, ""},
        {"PATH.TIC", "", "File ..\\BBS\\DATA\\USERS.DAT\r\nDesc Not a name\r\n", false,
         "PATH.TIC: its File names no DOS file in this folder"},
    };
  }

  void WriteCases() {
    for (const TicCase& c : Cases()) {
      WriteFile(files_ / c.tic, c.text);
      if (*c.file != 0) WriteFile(files_ / c.file, Content(c.file));
    }
  }

  static std::vector<Want> Entries() {
    return {
        {"lower   .zip", "Lower-case keywords, LF only", {}},  // as the TIC spells it
        {"NOLDESC .ZIP", "Only a Desc line", {}},
        {"RIGHT   .ZIP",
         std::string(kLong.substr(0, 54)),
         {std::string(kLong.substr(54)), "second", "third", "fourth"}},
    };
  }
};

TEST_F(TicListingTest, EachTicGivesItsFilesEntryAndIsErasedOrKept) {
  WriteCases();
  ProcessResult run = Run("echofiler", {"--listing=tic"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  ExpectEntries(Entries());
  const std::string plain = PlainText(run.console);
  for (const TicCase& c : Cases()) {
    SCOPED_TRACE(c.tic);
    EXPECT_EQ(fs::exists(files_ / c.tic), !c.erased);
    if (*c.file != 0) {
      EXPECT_TRUE(fs::exists(files_ / c.file));
    }
    if (*c.line != 0) {
      EXPECT_NE(plain.find(std::string("    ") + c.line + "\n"), std::string::npos) << plain;
    }
  }
  EXPECT_EQ(plain.find("SECRETPW"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("WAIT"), std::string::npos) << plain;

  // Once the missing file arrives, the next run enters it alone and erases its TIC.
  WriteFile(files_ / "WAIT.ZIP", Content("WAIT.ZIP"));
  run = Run("echofiler", {"--listing=tic"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  std::vector<Want> want = Entries();
  want.push_back({"WAIT    .ZIP", "Not here yet", {}});
  ExpectEntries(want);
  EXPECT_FALSE(fs::exists(files_ / "WAIT.TIC"));
  EXPECT_TRUE(fs::exists(files_ / "SIZE.TIC"));
}

// With --unlisted, a file a TIC names never counts as unlisted, even one its TIC does not match,
// and no TIC is ever entered; with --skip-existing a file the base holds keeps its TIC.
TEST_F(TicListingTest, UnlistedAndSkipExistingCombineWithTicFiles) {
  WriteCases();
  WriteFile(files_ / "EXTRA.ZIP", "extra");
  ProcessResult run = Run("echofiler", {"--listing=tic", "--unlisted"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  std::vector<Want> want = Entries();
  want.push_back({"EXTRA   .ZIP", "", {}});
  ExpectEntries(want);

  WriteFile(files_ / "AGAIN.TIC", "File RIGHT.ZIP\r\nDesc Sent again\r\n");
  run = Run("echofiler", {"--listing=tic", "--skip-existing"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  ExpectEntries(want);
  EXPECT_TRUE(fs::exists(files_ / "AGAIN.TIC"));
}

// ROMFILER reads no TIC files: they come with a file echo's files, which ECHOFILER imports.
TEST_F(TicListingTest, RomfilerRefusesTheTicFormat) {
  WriteCases();
  ProcessResult run = Run("romfiler", {"--listing=tic"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(PlainText(run.console),
            "romfiler: --listing=tic is for ECHOFILER, which imports the files of file echoes\n");
  EXPECT_TRUE(fs::exists(files_ / "RIGHT.TIC"));
}

// A folder that lists more TIC files than it holds: the host's listing of it gives extra names
// (T00001.TIC, ...), none of them there when the run looks (and passed over without a word), so
// that a folder past the cap costs no files.
class ExtraTicsHost final : public HostWrapper {
 public:
  ExtraTicsHost(Host& inner, std::string folder, int extra)
      : HostWrapper(inner), folder_(std::move(folder)), extra_(extra) {}
  int ForEachName(const std::string& dir,
                  const std::function<void(std::string_view)>& each) override {
    const int err = HostWrapper::ForEachName(dir, each);
    if (err != 0 || fs::path(dir).lexically_normal() != fs::path(folder_).lexically_normal()) {
      return err;
    }
    char name[16];
    for (int i = 1; i <= extra_; ++i) {
      std::snprintf(name, sizeof name, "T%05d.TIC", i);
      each(name);
    }
    return 0;
  }

 private:
  std::string folder_;
  int extra_;
};

// At most kMaxJournalErasures TICs are read a run, the first in the order of their names; one
// line tells how many wait, and the next run reads them.
TEST(TicCapTest, TicsPastTheCapWaitForTheNextRunAndALineSaysHowMany) {
  constexpr int kCap = static_cast<int>(kMaxJournalErasures);
  struct Case {
    int tics;          // in the folder: A.TIC, the extra names, ZZZ.TIC
    const char* line;  // the line that says how many wait, or empty
  };
  const Case cases[] = {
      {kCap, ""},
      {kCap + 1, "    1 TIC file waits for the next run: 65536 are read a run.\n"},
      {kCap + 4, "    4 TIC files wait for the next run: 65536 are read a run.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tics);
    TempDir dir;
    Installation installation =
        BuildInstallation(dir.path(), {.bases = 2, .listed_files = 0, .continuations = 0});
    const fs::path folder = dir.path() / "FILES" / "B2";
    for (const char* name : {"A", "ZZZ"}) {
      WriteFile(folder / (std::string(name) + ".TIC"),
                std::string("File ") + name + ".ZIP\r\nDesc From a TIC\r\n");
      WriteFile(folder / (std::string(name) + ".ZIP"), "zip");
    }
    PosixHost real;
    FaultHost fault(real);
    fault.SetEnv("DOS_DRIVE_C", installation.drive_variable());
    ExtraTicsHost host(fault, folder.string(), c.tics - 2);
    InProcessResult run =
        RunInProcess(RunEchofiler, host, {"--listing=tic", "2", "1", installation.data_path, "2"});
    ASSERT_EQ(run.exit_code, 0) << run.console;
    if (*c.line != 0) {
      EXPECT_NE(run.console.find(c.line), std::string::npos) << run.console;
    } else {
      EXPECT_EQ(run.console.find("wait"), std::string::npos) << run.console;
    }
    // ZZZ.TIC, last in the order, is read only when the folder is within the cap.
    const bool all_read = c.tics <= kCap;
    EXPECT_FALSE(fs::exists(folder / "A.TIC"));
    EXPECT_EQ(fs::exists(folder / "ZZZ.TIC"), !all_read);
    std::vector<std::string> entered;
    for (const FileEntryRecord& entry :
         ReadRecords<FileEntryRecord>(dir.path() / "DATA" / "BASE2.DIR")) {
      entered.push_back(entry.file_name());
    }
    const std::vector<std::string> want =
        all_read ? std::vector<std::string>{"A       .ZIP", "ZZZ     .ZIP"}
                 : std::vector<std::string>{"A       .ZIP"};
    EXPECT_EQ(entered, want);
  }
}

}  // namespace
}  // namespace bbs::testing
