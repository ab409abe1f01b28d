#include "common/format/bbs_files.h"

#include <gtest/gtest.h>

#include <string_view>

#include "tests/support/bbs_fixture.h"

namespace bbs::testing {
namespace {

// Which of the BBS's files a name is: in any letter case, and a suffix only after a name.
TEST(BbsFilesTest, KnowsEachFileByItsNameInAnyCase) {
  const struct {
    std::string_view name;
    BbsFileKind kind;
  } cases[] = {
      {"FBASES.DAT", BbsFileKind::kFileBases},
      {"Fbases.dat", BbsFileKind::kFileBases},
      {"users.DAT", BbsFileKind::kUsers},
      {"Extended.DAT", BbsFileKind::kExtended},
      {"bbstools.jnl", BbsFileKind::kJournal},
      {"GENERAL.DIR", BbsFileKind::kDir},
      {"a.dir", BbsFileKind::kDir},
      {".DIR", BbsFileKind::kOther},
      {"GENERAL.DIRX", BbsFileKind::kOther},
      {"Files.Bbs", BbsFileKind::kListing},
      {"descript.ion", BbsFileKind::kListing},
      {"FILE1.tic", BbsFileKind::kListing},
      {".TIC", BbsFileKind::kOther},
      {"FBASES.DAT.BAK", BbsFileKind::kOther},
      {"FBASES", BbsFileKind::kOther},
      {"", BbsFileKind::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(KindOfFileName(c.name), c.kind) << c.name;
}

// Where a base's .DIR file is: ROMFILER's rule keeps it in the data path even for a base whose
// flag 4 says its download path; the place goes with the path, for the journal.
TEST(BbsFilesTest, PlacesTheDirFileByTheProgramsRuleAndTheBasesFlag) {
  using Place = FileBaseRecord::DirPlace;
  const struct {
    bool flag_4;
    DirRule rule;
    const char* path;
    Place place;
  } cases[] = {
      {false, kDirWhereBaseSays, "C:\\BBS\\DATA\\NEWUP.DIR", Place::kDataPath},
      {true, kDirWhereBaseSays, "C:\\FILES\\NEW\\NEWUP.DIR", Place::kDownloadPath},
      {true, kDirInDataPath, "C:\\BBS\\DATA\\NEWUP.DIR", Place::kDataPath},
      // As a journal names the place, whatever the base now says.
      {false, {Place::kDownloadPath}, "C:\\FILES\\NEW\\NEWUP.DIR", Place::kDownloadPath},
  };
  for (const auto& c : cases) {
    const FileBaseRecord record =
        MakeBase("New Uploads", "NEWUP", "C:\\FILES\\NEW\\",
                 c.flag_4 ? file_base::kFlagDirInDownloadPath : std::uint8_t{0}, "");
    const BaseDir dir = BaseDirOf(record, "C:\\BBS\\DATA\\", c.rule);
    EXPECT_EQ(dir.dos_path, c.path);
    EXPECT_EQ(dir.place, c.place) << c.path;
  }
}

}  // namespace
}  // namespace bbs::testing
