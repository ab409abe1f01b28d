// The DESCRIPT.ION listing (--listing=descript): its lines split, its descriptions stored as each
// importer stores a listing's, and both importers run on one as a user runs them.

#include "importers/descript_listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/records.h"
#include "importers/echofiler.h"
#include "importers/romfiler.h"
#include "tests/support/archive_maker.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/expected_entries.h"
#include "tests/support/process_run.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

// Runs each raw line through ParseDescriptLine and compares both halves. A Ctrl-D (\x04) ends the
// description, so the bytes another program keeps after it never reach an entry. A quote that is
// never closed gives an empty name and an empty description, not a guess at where the name stops.
TEST(DescriptLineTest, SplitsNameAndDescription) {
  struct Case {
    std::string line;
    std::string name;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"GAME.ZIP A game for two", "GAME.ZIP", "A game for two"},
      {"GAME.ZIP   \tblanks before it", "GAME.ZIP", "blanks before it"},
      {"\"Long Name.zip\" quoted, with blanks", "Long Name.zip", "quoted, with blanks"},
      {"\"GAME.ZIP\"right after the quote", "GAME.ZIP", "right after the quote"},
      {"TOOL.ZIP A tool\x04\x01\x02 4DOS's own data", "TOOL.ZIP", "A tool"},
      {"BARE.ZIP", "BARE.ZIP", ""},
      {"\"never closed.zip a description", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DescriptLine split = ParseDescriptLine(c.line);
    EXPECT_EQ(split.name, c.name);
    EXPECT_EQ(split.description, c.description);
  }
}

// 300 letters running a to z over and over. The pieces cut from it begin at different letters
// (offset 60 at 'i', 110 at 'g', 160 at 'e', 210 at 'c'), so a cut one character off or two lines
// swapped fails the comparison.
const std::string kLong = [] {
  std::string text;
  for (int i = 0; text.size() < 300; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}();

// Checks the cut itself, without running a program. What fits in neither the description nor the
// extended lines is dropped without an error.
TEST(DescriptLineTest, StoresADescriptionAsEachImporterSplitsOne) {
  const ListingKind& descript = *ListingKindNamed("descript");
  StoredDescription rom = CutDescription(kLong, kRomfilerProfile.CutOf(descript));
  EXPECT_EQ(rom.description, kLong.substr(0, 60));
  // 60 characters, then four lines of 50, make 260: the last 40 of the 300 are lost.
  EXPECT_EQ(rom.extended, (std::vector<std::string>{kLong.substr(60, 50), kLong.substr(110, 50),
                                                    kLong.substr(160, 50), kLong.substr(210, 50)}));
  StoredDescription echo = CutDescription(kLong, kEchofilerProfile.CutOf(descript));
  EXPECT_EQ(echo.description, kLong.substr(0, 54));
  // One extended line here, so 54 + 50 = 104 characters are kept and the other 196 dropped.
  EXPECT_EQ(echo.extended, std::vector<std::string>{kLong.substr(54, 50)});
  StoredDescription fits = CutDescription("short", kEchofilerProfile.CutOf(descript));
  EXPECT_EQ(fits.description, "short");
  EXPECT_TRUE(fits.extended.empty());
}

class DescriptImportTest : public OneBaseImportTest {
 protected:
  void SetUp() override {
    OneBaseImportTest::SetUp();
    // "Long Name.zip" is put on disk on purpose: when an import reports it as not found, the name
    // is the cause and not a missing file. These files are plain x's, not archives, so --diz finds
    // no description in them and the listing's stays.
    for (const char* name : {"GAME.ZIP", "tool.zip", "Long Name.zip"}) {
      WriteFile(files_ / name, std::string(300, 'x'));
    }
    // The one real archive, whose own text differs from the listing's, so an entry shows which of
    // the two was taken.
    WriteFile(files_ / "DIZ.ZIP",
              MakeArchive(ArchiveKind::kZip, {{"FILE_ID.DIZ", "From the DIZ\r\nline two\r\n"}}));
    // Written on the host (LF), in small letters, with a FILES.BBS beside it that is not read.
    WriteFile(files_ / "descript.ion", "GAME.ZIP " + kLong.substr(0, 230) +
                                           "\n"
                                           "\"tool.zip\" A tool\x04\x01\x02 4DOS data\n"
                                           "\n"
                                           "\"Long Name.zip\" not a DOS name\r\n"
                                           "MISSING.ZIP not there\r"
                                           "DIZ.ZIP the listing's own\n");
    WriteFile(files_ / "FILES.BBS", "GAME.ZIP     From FILES.BBS\r\n");
  }

  // Each entry's name and description, and its extended lines (empty for none).
  std::vector<std::vector<std::string>> Entries() {
    auto entries = ReadRecords<FileEntryRecord>(data_ / "FILES.DIR");
    auto extended = ReadRecords<ExtendedRecord>(data_ / "EXTENDED.DAT");
    std::vector<std::vector<std::string>> out;
    for (const FileEntryRecord& entry : entries) {
      std::vector<std::string> row{entry.file_name(), entry.description()};
      // The entry holds an index into EXTENDED.DAT. A negative one must be ruled out before the
      // cast, which would turn it into a huge number; one past the end adds no lines either. A row
      // thus has two columns, or two plus kLineCount with unused lines as "".
      if (entry.extended() >= 0 && static_cast<std::size_t>(entry.extended()) < extended.size()) {
        for (std::size_t line = 0; line < extended::kLineCount; ++line) {
          row.push_back(extended[static_cast<std::size_t>(entry.extended())].line(line));
        }
      }
      out.push_back(row);
    }
    return out;
  }
};

TEST_F(DescriptImportTest, RomfilerReadsTheDescriptIon) {
  ProcessResult run = Run("romfiler", {"--listing=descript", "--diz"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  using Row = std::vector<std::string>;
  // With --diz the archive's text wins over "the listing's own": its first line becomes the
  // description and its second the first extended line.
  EXPECT_EQ(Entries(), (std::vector<Row>{
                           {"GAME    .ZIP", kLong.substr(0, 60), kLong.substr(60, 50),
                            kLong.substr(110, 50), kLong.substr(160, 50), kLong.substr(210, 20)},
                           {"tool    .zip", "A tool"},
                           {"DIZ     .ZIP", "From the DIZ", "line two", "", "", ""},
                       }));
  std::string plain = PlainText(run.console);
  EXPECT_NE(plain.find("File not found - C:\\FILES\\Long Name.zip"), std::string::npos) << plain;
  EXPECT_NE(plain.find("File not found - C:\\FILES\\MISSING.ZIP"), std::string::npos) << plain;
  // ROMFILER leaves the listing in place; ECHOFILER, in the next test, erases it.
  EXPECT_TRUE(fs::exists(files_ / "descript.ion"));
}

TEST_F(DescriptImportTest, EchofilerReadsTheDescriptIonAndErasesIt) {
  // A dry run first: it counts the listing it would erase, and changes nothing.
  const auto before = Snapshot(tmp_.path());
  ProcessResult dry = Run("echofiler", {"--dry-run", "--listing=descript"});
  ASSERT_EQ(dry.exit_code, 0) << dry.console;
  // Three entries, since the long name and the missing file get none. One extended description,
  // since GAME.ZIP's text alone is longer than 54 characters.
  EXPECT_NE(PlainText(dry.console)
                .find("added 3 entries to FILES.DIR (new) and 1 extended description to "
                      "EXTENDED.DAT, erased descript.ion"),
            std::string::npos)
      << PlainText(dry.console);
  auto after = Snapshot(tmp_.path());
  // Taken out of both snapshots, or the fixture's own write would look like a change made by the
  // dry run.
  after.erase("BBS/DATA/FBASES.DAT");  // written by Run itself
  auto expected = before;
  expected.erase("BBS/DATA/FBASES.DAT");
  EXPECT_EQ(after, expected);

  ProcessResult run = Run("echofiler", {"--listing=descript"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  using Row = std::vector<std::string>;
  // Without --diz the archive is not looked into, so DIZ.ZIP keeps the listing's text. Of
  // GAME.ZIP's 230 characters, 104 are stored.
  EXPECT_EQ(Entries(), (std::vector<Row>{
                           {"GAME    .ZIP", kLong.substr(0, 54), kLong.substr(54, 50), "", "", ""},
                           {"tool    .zip", "A tool"},
                           {"DIZ     .ZIP", "the listing's own"},
                       }));
  EXPECT_FALSE(fs::exists(files_ / "descript.ion"));
  EXPECT_TRUE(fs::exists(files_ / "FILES.BBS"));
}

// A base without the listing is no error: both programs exit with 0. FILES.BBS is still there and
// must not be read in its place.
TEST_F(DescriptImportTest, ABaseWithoutOneIsReportedOrPassedOver) {
  fs::remove(files_ / "descript.ion");
  ProcessResult rom = Run("romfiler", {"--listing=descript"});
  ASSERT_EQ(rom.exit_code, 0) << rom.console;
  // The search minds case: this message has "File Not Found" and the name in capitals, unlike the
  // "File not found" given for a listed file.
  EXPECT_NE(PlainText(rom.console).find("File Not Found - C:\\FILES\\DESCRIPT.ION"),
            std::string::npos)
      << rom.console;
  ProcessResult echo = Run("echofiler", {"--listing=descript"});
  ASSERT_EQ(echo.exit_code, 0) << echo.console;
  // Both programs have run on the same data by now, so an empty FILES.DIR shows that neither added
  // an entry.
  EXPECT_TRUE(ReadRecords<FileEntryRecord>(data_ / "FILES.DIR").empty());
  EXPECT_TRUE(fs::exists(files_ / "FILES.BBS"));
}

// A Ctrl-Z is no end of a DESCRIPT.ION: the data a program keeps after a description's Ctrl-D
// may hold one, and the lines after it are the other files' own. A line that begins with a
// Ctrl-Z (the end mark of a DOS editor, or a block padded with them) names no file and is not
// reported.
TEST_F(DescriptImportTest, ACtrlZInTheDataAfterADescriptionIsNoEnd) {
  // The NUL is added as a string of its own because a literal turned into a std::string ends at
  // its first NUL, which would lose the data after it.
  const std::string listing = "GAME.ZIP A game\x04\x1A" + std::string(1, '\0') +
                              "binary\x1A data\x1A\r\n"
                              "tool.zip A tool\x04\x1A\r\n"
                              "DIZ.ZIP the listing's own\r\n"
                              "\x1A\x1A\x1A\x1A";
  using Row = std::vector<std::string>;
  for (const char* program : {"romfiler", "echofiler"}) {
    SCOPED_TRACE(program);
    // Both programs share one data folder, so the first one's entries must go before the second
    // runs, or they would mix with its own.
    fs::remove(data_ / "FILES.DIR");
    // Written anew for each program, as ECHOFILER erases the listing it has read.
    WriteFile(files_ / "descript.ion", listing);
    ProcessResult run = Run(program, {"--listing=descript"});
    ASSERT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(Entries(), (std::vector<Row>{
                             {"GAME    .ZIP", "A game"},
                             {"tool    .zip", "A tool"},
                             {"DIZ     .ZIP", "the listing's own"},
                         }));
    // The closing run of Ctrl-Z would show up here if it were taken for a file name.
    EXPECT_EQ(PlainText(run.console).find("File not found"), std::string::npos)
        << PlainText(run.console);
    // The string_view makes this a comparison of text; two plain char pointers would be compared
    // by address.
    EXPECT_EQ(fs::exists(files_ / "descript.ion"), std::string_view(program) == "romfiler");
  }
}

}  // namespace
}  // namespace bbs::testing
