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
#include "common/util/ascii.h"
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
    "A long first Desc line, longer than the fifty-four characters of an entry";

class TicListingTest : public OneBaseImportTest {
 protected:
  struct TicCase {
    const char* tic;   // the TIC's name in the folder
    const char* file;  // the file written beside it, unless empty
    std::string text;  // the TIC
    bool erased;       // the run erases it
    const char* line;  // the line the console shows for it, or empty
  };

  // Each file holds its own name in upper case 100 times.
  static std::string Content(std::string_view name) {
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes += name;
    for (char& c : bytes) c = UpperAscii(c);
    return bytes;
  }
  static std::string SizeOf(std::string_view name) { return std::to_string(Content(name).size()); }

  // TICs as the tossers of several decades write them, each case a TIC of its own.
  std::vector<TicCase> Cases() {
    return {
        // A picture echo's TIC, forwarded by a tosser that writes LF alone, keywords in lower
        // case, the File as the hatch named it and a blank LDesc before the text.
        {"APOD.TIC", "apod0102.jpg",
         "area NASA-APOD\nfile apod0102.jpg\nldesc \nldesc Astronomy Picture of the Day, 2 "
         "January\nldesc \tExplanation: a comet over the Andes.\nsize " +
             SizeOf("APOD0102.JPG") + "\ncrc " + FoldCase(CrcOf(Content("APOD0102.JPG"))) +
             "\norigin 1:1/1\npath 1:1/1 1798000000\nseenby 1:1/1 1:2/3\npw SECRETPW\n",
         true, ""},
        {"CRC.TIC", "CRC.ZIP", "File CRC.ZIP\r\nCrc 00000000\r\nDesc Wrong CRC\r\nPw SECRETPW\r\n",
         false, "CRC.TIC: CRC.ZIP does not match its Crc, not imported"},
        // One delivery from two uplinks: one entry, from the TIC read last; both erased.
        {"DIFF1.TIC", "NODEDIFF.A05",
         "Area NODEDIFF\r\nFile NODEDIFF.A05\r\nDesc Nodelist difference, day 005\r\nSize " +
             SizeOf("NODEDIFF.A05") + "\r\nCrc " + CrcOf(Content("NODEDIFF.A05")) +
             "\r\nPath 1:1/1\r\n",
         true, "DIFF1.TIC: a duplicate of DIFF2.TIC for NODEDIFF.A05, entered once; erased"},
        {"DIFF2.TIC", "",
         "Area NODEDIFF\r\nFile nodediff.a05\r\nDesc Nodediff for day 5\r\nSize " +
             SizeOf("NODEDIFF.A05") + "\r\nCrc " + CrcOf(Content("NODEDIFF.A05")) +
             "\r\nPath 2:2/2\r\n",
         true, ""},
        // An infopack hatched today: every keyword, its FILE_ID.DIZ as LDesc lines in CP437 art,
        // one of which says the Desc again.
        {"FSXINFO.TIC", "FSXINFO.ZIP",
         "Created by a hatcher 2.1\r\nArea FSX_INFO\r\nAreadesc fsxNet info\r\nOrigin "
         "21:1/100\r\nFrom 21:1/100\r\nTo 21:1/999\r\nFile FSXINFO.ZIP\r\nLfile fsxinfo.zip\r\n"
         "Fullname fsxinfo.zip\r\nSize " +
             SizeOf("FSXINFO.ZIP") +
             "\r\nDate 1798000000\r\nDesc Weekly infopack for fsxNet\r\nLDesc "
             "\xDC\xDC\xDC              \xDC\xDC\xDC\r\nLDesc  \xDB\xDF\xDF fsxNet "
             "\xDF\xDF\xDB\r\nLDesc Weekly infopack for fsxNet\r\nLDesc    nodelist, rules, "
             "FAQ\r\nReplaces fsxinfo.zip\r\nCrc " +
             CrcOf(Content("FSXINFO.ZIP")) +
             "\r\nPath 21:1/100 1798000000\r\nSeenby 21:1/100\r\nSeenby 21:1/999\r\nPw "
             "SECRETPW\r\n",
         true, ""},
        // Files that arrived only under their long names.
        {"FULL.TIC", "full-name-2027.zip",
         "File FULLNAME.ZIP\r\nFullname full-name-2027.zip\r\nDesc Arrived long\r\n", false,
         "FULL.TIC: FULLNAME.ZIP is here only as its Fullname full-name-2027.zip, not imported"},
        {"LONG.TIC", "Long Name Release.zip",
         "File LONGNAME.ZIP\r\nLfile Long Name Release.zip\r\nDesc Arrived long\r\n", false,
         "LONG.TIC: LONGNAME.ZIP is here only as its Lfile Long Name Release.zip, not imported"},
        {"LOOP.TIC", "", "File LOOP.TIC\r\nDesc Names itself\r\n", false,
         "LOOP.TIC: its File names a TIC file, not imported"},
        {"lower.tic", "lower.zip",
         "file lower.zip\nldesc Lower-case keywords, LF only\ncrc " + CrcOf(Content("lower.zip")) +
             "\nsize " + SizeOf("lower.zip") + "\n",
         true, ""},
        {"NOLDESC.TIC", "NOLDESC.ZIP", "File NOLDESC.ZIP\r\nDesc Only a Desc line\r\n", true, ""},
        {"PATH.TIC", "", "File ..\\BBS\\DATA\\USERS.DAT\r\nDesc Not a name\r\n", false,
         "PATH.TIC: its File names no DOS file in this folder"},
        // A TIC of 1992: the least a TIC gives, and a Ctrl-Z straight after its last value.
        {"PKZ110.TIC", "PKZ110.EXE",
         "Area SDNUTIL\r\nOrigin 1:1/1\r\nFrom 1:1/1\r\nFile PKZ110.EXE\r\nDesc PKZip 1.10 "
         "archiver\r\nCrc " +
             CrcOf(Content("PKZ110.EXE")) + "\x1a",
         true, ""},
        // A TIC of 1995: three Desc lines, and an LDesc with colours, a tab and a Ctrl-Z, which
        // ends the TIC.
        {"REPORT.TIC", "REPORT.ZIP",
         "Area SDNDOCS\r\nFile REPORT.ZIP\r\nSize " + SizeOf("REPORT.ZIP") + "\r\nCrc " +
             CrcOf(Content("REPORT.ZIP")) +
             "\r\nDesc Annual report 1995\r\nDesc  of the SDN echoes\r\nDesc\r\nLDesc "
             "\x1b[1;33m(plus\tpublished report)\x1a\x1b[0m\r\nLDesc never read\r\n",
         true, ""},
        {"RIGHT.TIC", "RIGHT.ZIP",
         "Area SDN\r\nFile RIGHT.ZIP\r\nDesc " + std::string(kLong) +
             "\r\nLDesc second\r\nLDesc third\r\nLDesc fourth\r\nLDesc fifth\r\nSize " +
             SizeOf("RIGHT.ZIP") + "\r\nCrc " + CrcOf(Content("RIGHT.ZIP")) + "\r\nPw SECRETPW\r\n",
         true, ""},
        {"SIZE.TIC", "SIZE.ZIP", "File SIZE.ZIP\r\nSize 12\r\nDesc Wrong size\r\n", false,
         "SIZE.TIC: SIZE.ZIP does not match its Size, not imported"},
        // Three TICs of one file, the last of which it does not match: the entry is the second's.
        {"TRIO1.TIC", "TRIO.ZIP", "File TRIO.ZIP\r\nDesc first\r\n", true,
         "TRIO1.TIC: a duplicate of TRIO2.TIC for TRIO.ZIP, entered once; erased"},
        {"TRIO2.TIC", "",
         "File trio.zip\r\nDesc second\r\nCrc " + CrcOf(Content("TRIO.ZIP")) + "\r\n", true, ""},
        {"TRIO3.TIC", "", "File TRIO.ZIP\r\nDesc third\r\nCrc 00000000\r\n", false,
         "TRIO3.TIC: TRIO.ZIP does not match its Crc, not imported"},
        {"WAIT.TIC", "", "File WAIT.ZIP\r\nDesc Not here yet\r\n", false, ""},
    };
  }

  void WriteCases() {
    for (const TicCase& c : Cases()) {
      WriteFile(files_ / c.tic, c.text);
      if (*c.file != 0) WriteFile(files_ / c.file, Content(c.file));
    }
  }

  // In the order of the TICs that gave them, the last of a file's.
  static std::vector<Want> Entries() {
    return {
        {"APOD0102.JPG",
         "Astronomy Picture of the Day, 2 January",
         {" Explanation: a comet over the Andes."}},
        {"NODEDIFF.A05", "Nodediff for day 5", {}},
        {"FSXINFO .ZIP",
         "Weekly infopack for fsxNet",
         {"\xDC\xDC\xDC              \xDC\xDC\xDC", " \xDB\xDF\xDF fsxNet \xDF\xDF\xDB",
          "   nodelist, rules, FAQ"}},
        {"LOWER   .ZIP", "Lower-case keywords, LF only", {}},
        {"NOLDESC .ZIP", "Only a Desc line", {}},
        {"PKZ110  .EXE", "PKZip 1.10 archiver", {}},
        {"REPORT  .ZIP",
         "Annual report 1995",
         {" of the SDN echoes", "", "(plus published report)"}},
        {"RIGHT   .ZIP",
         std::string(kLong.substr(0, 54)),
         {std::string(kLong.substr(54)), "second", "third", "fourth"}},
        {"TRIO    .ZIP", "second", {}},
    };
  }
};

TEST_F(TicListingTest, EachTicGivesItsFilesEntryAndIsErasedOrKept) {
  WriteCases();
  ProcessResult run = Run("echofiler", {"--listing=tic"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  ExpectEntries(Entries());
  std::string plain = PlainText(run.console);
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

  // Once the missing file arrives, the next run enters it alone and erases its TIC; every TIC
  // kept for another reason says it again.
  WriteFile(files_ / "WAIT.ZIP", Content("WAIT.ZIP"));
  run = Run("echofiler", {"--listing=tic"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  std::vector<Want> want = Entries();
  want.push_back({"WAIT    .ZIP", "Not here yet", {}});
  ExpectEntries(want);
  EXPECT_FALSE(fs::exists(files_ / "WAIT.TIC"));
  plain = PlainText(run.console);
  for (const TicCase& c : Cases()) {
    if (c.erased || *c.line == 0) continue;
    SCOPED_TRACE(c.tic);
    EXPECT_TRUE(fs::exists(files_ / c.tic));
    EXPECT_NE(plain.find(std::string("    ") + c.line + "\n"), std::string::npos) << plain;
  }
}

// With --unlisted, a file a TIC names never counts as unlisted, even one its TIC does not match,
// and no TIC is ever entered; with --skip-existing a TIC of a file the base holds is erased with
// a line that says so, each of several TICs of one file alike.
TEST_F(TicListingTest, UnlistedAndSkipExistingCombineWithTicFiles) {
  WriteCases();
  WriteFile(files_ / "EXTRA.ZIP", "extra");
  ProcessResult run = Run("echofiler", {"--listing=tic", "--unlisted"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  std::vector<Want> want = Entries();
  want.push_back({"EXTRA   .ZIP", "", {}});
  ExpectEntries(want);

  WriteFile(files_ / "AGAIN.TIC", "File RIGHT.ZIP\r\nDesc Sent again\r\n");
  WriteFile(files_ / "AGAIN2.TIC", "File right.zip\r\nDesc Sent once more\r\n");
  WriteFile(files_ / "NEW.TIC", "File NEW.ZIP\r\nDesc A new one\r\n");
  WriteFile(files_ / "NEW.ZIP", "new");
  run = Run("echofiler", {"--listing=tic", "--skip-existing"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  want.push_back({"NEW     .ZIP", "A new one", {}});
  ExpectEntries(want);
  const std::string plain = PlainText(run.console);
  for (const char* tic : {"AGAIN.TIC", "AGAIN2.TIC"}) {
    SCOPED_TRACE(tic);
    EXPECT_FALSE(fs::exists(files_ / tic));
  }
  EXPECT_NE(plain.find("    AGAIN.TIC: RIGHT.ZIP is already in the base, not entered again; "
                       "erased\n    AGAIN2.TIC: right.zip is already in the base, not entered "
                       "again; erased\n"),
            std::string::npos)
      << plain;
  EXPECT_FALSE(fs::exists(files_ / "NEW.TIC"));
  EXPECT_EQ(plain.find("duplicate"), std::string::npos) << plain;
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
