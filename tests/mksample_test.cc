// The sample installation: mksample writes sound files that the three tools accept, and the
// runs of scripts/demo (ROMFILER, ECHOFILER, SHELVER) do on it what they are meant to.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh sample: a new fixture, and so a new temporary folder, is made for it, and
// SetUp fills it. A failed assertion there keeps the test body from running.
class SampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult made = RunProcess(ProgramPath("mksample"), {root_.string()}, NoTerminal());
    ASSERT_EQ(made.exit_code, 0) << made.console;
  }

  ProcessOptions NoTerminal() const {
    ProcessOptions options;
    options.terminal = false;
    // Maps both drives into the sample, so the C:\BBS\DATA given to the tools is the c/BBS/DATA
    // below root_ that Records reads.
    options.env = {{"DOS_DRIVE_C", (root_ / "c").string()},
                   {"DOS_DRIVE_D", (root_ / "d").string()}};
    return options;
  }

  ProcessResult Run(const std::string& program, const std::vector<std::string>& arguments) {
    return RunProcess(ProgramPath(program), arguments, NoTerminal());
  }

  template <typename Record>
  std::vector<Record> Records(const std::string& relative) const {
    return ReadRecords<Record>(root_ / relative);
  }

  // root_ is built from dir_, so dir_ must stay declared before it.
  TempDir dir_;
  fs::path root_ = dir_.path() / "sample";
  const std::string data_ = "C:\\BBS\\DATA";
};

TEST_F(SampleTest, EveryRecordFileIsSoundAndHoldsWhatTheDemoNeeds) {
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    std::string name = entry.path().filename().string();
    if (!name.ends_with(".DAT") && !name.ends_with(".DIR")) continue;
    SCOPED_TRACE(name);
    ProcessResult run = Run("bbsdump", {"--json", entry.path().string()});
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(run.standard_output.find("partial_record"), std::string::npos);
    // The searched text ends with a bracket and a quote, so it matches a list that holds a problem
    // and not an empty one.
    EXPECT_EQ(run.standard_output.find("\"problems\":[\""), std::string::npos)
        << run.standard_output;
  }
  auto bases = Records<FileBaseRecord>("c/BBS/DATA/FBASES.DAT");
  ASSERT_EQ(bases.size(), 5u);
  int cd_rom = 0, flag_4 = 0, drive_d = 0;
  for (const FileBaseRecord& base : bases) {
    cd_rom += base.is_cd_rom();
    flag_4 += base.dir_in_download_path();
    drive_d += base.download_path().starts_with("D:\\");
  }
  EXPECT_EQ(cd_rom, 2);
  EXPECT_EQ(flag_4, 1);
  EXPECT_EQ(drive_d, 2);
  EXPECT_EQ(Records<UserRecord>("c/BBS/DATA/USERS.DAT").size(), 4u);
  // Names on the CD-ROM are in mixed case, and a listing in the CD format has continuation lines.
  EXPECT_TRUE(fs::exists(root_ / "d/Games/Doom19s.zip"));
  EXPECT_NE(ReadFile(root_ / "d/UTILS/FILES.BBS").find("\r\n >"), std::string::npos);
}

TEST_F(SampleTest, RefusesAFolderThatIsNotEmpty) {
  // SetUp has already filled root_, so the run below meets a full folder; comparing the bytes
  // shows that it leaves this file as it was.
  fs::path marker = root_ / "c/BBS/DATA/FBASES.DAT";
  std::string before = ReadFile(marker);
  ProcessResult run = RunProcess(ProgramPath("mksample"), {root_.string()}, NoTerminal());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.console.find("is not an empty folder"), std::string::npos) << run.console;
  EXPECT_EQ(ReadFile(marker), before);
}

// The runs build on each other: ECHOFILER adds to the EXTENDED.DAT that ROMFILER leaves, and
// SHELVER changes the entries that ROMFILER wrote, so their order must stay.
TEST_F(SampleTest, TheDemoRunsImportToggleAndRestore) {
  ProcessResult run = Run("romfiler", {"1", "10", data_});
  ASSERT_EQ(run.exit_code, 0) << run.console << run.standard_output;
  // Without a range only the two CD-ROM bases are imported; one listed file is missing.
  EXPECT_NE(run.console.find("File not found - D:\\UTILS\\MISSING.ZIP"), std::string::npos)
      << run.console;
  auto utils = Records<FileEntryRecord>("c/BBS/DATA/UTILS.DIR");
  ASSERT_EQ(utils.size(), 4u);
  // The name is padded to eight characters before the dot, so the seven of PKZ204G get one blank.
  EXPECT_EQ(utils[0].file_name(), "PKZ204G .EXE");
  EXPECT_EQ(utils[1].points(), 2);  // exactly 10 k at 1 point per 10 k
  EXPECT_EQ(utils[2].points(), 1);  // one byte less
  EXPECT_EQ(utils[3].blocks(), 0);
  EXPECT_EQ(utils[0].uploader_name(), "The Sysop");
  auto games = Records<FileEntryRecord>("c/BBS/DATA/GAMES.DIR");
  ASSERT_EQ(games.size(), 3u);
  // A size is held as whole blocks of 128 bytes and a remainder: 18709 * 128 + 97 = 2394849.
  EXPECT_EQ(games[0].blocks() * 128 + games[0].size_remainder(), 2394849);
  auto extended = Records<ExtendedRecord>("c/BBS/DATA/EXTENDED.DAT");
  ASSERT_EQ(extended.size(), 4u);  // the sample's own, then PKZ204G, ARJ241A and DOOM19S
  // extended() is an index into EXTENDED.DAT counted from 0. Index 0 is the sample's own record,
  // so the first one imported gets 1.
  EXPECT_EQ(utils[0].extended(), 1);
  EXPECT_EQ(extended[1].line(0), " Compresses and extracts .ZIP files.");
  EXPECT_EQ(utils[2].extended(), 2);
  EXPECT_EQ(extended[2].line(3), " Self-extracting archives");
  // This base is not on a CD-ROM, so ROMFILER passes it over and its entries appear only after
  // ECHOFILER.
  EXPECT_FALSE(fs::exists(root_ / "c/BBS/DATA/SDNTOOLS.DIR"));

  run = Run("echofiler", {"3", "10", data_});
  ASSERT_EQ(run.exit_code, 0) << run.console << run.standard_output;
  auto sdn = Records<FileEntryRecord>("c/BBS/DATA/SDNTOOLS.DIR");
  ASSERT_EQ(sdn.size(), 4u);
  EXPECT_EQ(sdn[3].file_name(), "EXACT54 .ZIP");
  EXPECT_EQ(sdn[3].extended(), -1);  // 54 characters fit
  // ROMFILER left records 0 to 3, so index 5 is one that this run added.
  EXPECT_EQ(sdn[2].extended(), 5);
  auto newup = Records<FileEntryRecord>("c/BBS/FILES/NEWUP/NEWUP.DIR");  // flag 4
  EXPECT_EQ(newup.size(), 2u);
  // The listings of these bases on C: are gone once imported, while the one on D: stays.
  EXPECT_FALSE(fs::exists(root_ / "c/BBS/FILES/SDN/FILES.BBS"));
  EXPECT_FALSE(fs::exists(root_ / "c/BBS/FILES/NEWUP/FILES.BBS"));
  EXPECT_TRUE(fs::exists(root_ / "d/UTILS/FILES.BBS"));

  std::string utils_before = ReadFile(root_ / "c/BBS/DATA/UTILS.DIR");
  run = Run("shelver", {"2-3", data_, "s255"});
  ASSERT_EQ(run.exit_code, 0) << run.console << run.standard_output;
  for (const FileEntryRecord& entry : Records<FileEntryRecord>("c/BBS/DATA/UTILS.DIR")) {
    EXPECT_EQ(entry.status(), file_entry::kStatusOffline);
  }
  EXPECT_EQ(Records<FileBaseRecord>("c/BBS/DATA/FBASES.DAT")[1].acs(), "s255");
  // Bases count from 1 and records from 0: the range 2-3 covers indexes 1 and 2, so index 3, which
  // is base 4, keeps its s10.
  EXPECT_EQ(Records<FileBaseRecord>("c/BBS/DATA/FBASES.DAT")[3].acs(), "s10");

  run = Run("shelver", {"2-3", data_, "s20"});
  ASSERT_EQ(run.exit_code, 0) << run.console << run.standard_output;
  // The same range with s20 undoes the first run: equal bytes mean that the status and the other
  // fields of each entry are back.
  EXPECT_EQ(ReadFile(root_ / "c/BBS/DATA/UTILS.DIR"), utils_before);
  EXPECT_EQ(Records<FileBaseRecord>("c/BBS/DATA/FBASES.DAT")[1].acs(), "s20");
}

}  // namespace
}  // namespace bbs::testing
