// ROMFILER and ECHOFILER with --diz, run as a user runs them, over a folder of real archives:
// the description inside each archive takes the place of the listing's, and an archive without
// one keeps the listing's.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "tests/support/archive_maker.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/expected_entries.h"
#include "tests/support/process_run.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

const std::string kLongLine(70, 'L');  // longer than any field

class DizImportTest : public OneBaseImportTest {
 protected:
  void SetUp() override {
    OneBaseImportTest::SetUp();
    const ArchiveMember game{"GAME.EXE", std::string(4000, 'g')};
    // Seven lines after two empty ones, with colour, a tab and a line too long for its field.
    WriteFile(files_ / "GAME.ZIP",
              MakeArchive(ArchiveKind::kZip,
                          {game,
                           {"FILE_ID.DIZ", "\r\n\r\n\x1B[1;33m" + kLongLine +
                                               "\x1B[0m\r\ntwo\tcols\r\nthree\r\n\r\nfive\r\n"
                                               "six\r\nseven\r\n"}}));
    WriteFile(files_ / "ONE.LZH", MakeLha({game, {"FILE_ID.DIZ", "One line only \r\n\r\n"}}));
    WriteFile(files_ / "NODIZ.ZIP", MakeArchive(ArchiveKind::kZip, {game}));
    WriteFile(files_ / "BROKEN.ZIP", "PK\x03\x04 not really an archive");
    fs::copy_file(BBS_TEST_DATA_DIR "/archives/add2path.zip", files_ / "ADD2PATH.ZIP");
  }

  // The program run over the folder with this FILES.BBS.
  ProcessResult Run(const std::string& program, const std::string& listing,
                    const std::vector<std::string>& options) {
    WriteFile(files_ / "FILES.BBS", listing);
    return OneBaseImportTest::Run(program, options);
  }
};

constexpr const char* kCdListing =
    "GAME.ZIP     The listing's game\r\n"
    " >its continuation\r\n"
    "ONE.LZH      The listing's one\r\n"
    " >its continuation\r\n"
    "NODIZ.ZIP    The listing's own\r\n"
    " >kept with it\r\n"
    "BROKEN.ZIP   Not an archive\r\n"
    "ADD2PATH.ZIP The listing's path tool\r\n";

TEST_F(DizImportTest, RomfilerTakesTheDescriptionsInsideTheArchives) {
  ProcessResult run = Run("romfiler", kCdListing, {"--diz"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  ExpectEntries({
      {"GAME    .ZIP", kLongLine.substr(0, 60), {"two cols", "three", "", "five"}},
      {"ONE     .LZH", "One line only", {}},
      {"NODIZ   .ZIP", "The listing's own", {" kept with it"}},
      {"BROKEN  .ZIP", "Not an archive", {}},
      {"ADD2PATH.ZIP", "ADD TO PATH VARIABLE FROM A BAT FILE", {}},
  });
}

TEST_F(DizImportTest, EchofilerTakesTheDescriptionsInsideTheArchives) {
  ProcessResult run = Run("echofiler",
                          "GAME.ZIP      The listing's game\r\n"
                          "ONE.LZH       The listing's one\r\n"
                          "NODIZ.ZIP     The listing's own, long enough to run on past the "
                          "entry's own field\r\n"
                          "ADD2PATH.ZIP  The listing's path tool\r\n",
                          {"--diz"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  ExpectEntries({
      {"GAME    .ZIP", kLongLine.substr(0, 54), {"two cols", "three", "", "five"}},
      {"ONE     .LZH", "One line only", {}},
      {"NODIZ   .ZIP", "The listing's own, long enough to run on past the entr", {"y's own field"}},
      {"ADD2PATH.ZIP", "ADD TO PATH VARIABLE FROM A BAT FILE", {}},
  });
  EXPECT_FALSE(fs::exists(files_ / "FILES.BBS"));
}

// Every escape sequence is dropped whole, not only colours and titles: a DIZ drawn for a VT100
// (a reset, the line-drawing character set chosen and left, double-width lines, keypad modes)
// leaves none of its letters in the entry.
TEST_F(DizImportTest, EveryEscapeSequenceLeavesTheDiz) {
  WriteFile(files_ / "VT.ZIP",
            MakeArchive(ArchiveKind::kZip,
                        {{"FILE_ID.DIZ",
                          "\033c\x1B(0lqqk\x1B(B A VT100 tool\x1B[0m\x1B=\r\n"
                          "\x1B#6\0337wide\0338 and \x1BPq#0;2\x1B\\sixel\x1B>\r\n"}}));
  for (const char* program : {"romfiler", "echofiler"}) {
    SCOPED_TRACE(program);
    fs::remove(data_ / "FILES.DIR");
    WriteFile(data_ / "EXTENDED.DAT", "");
    ProcessResult run = Run(program, "VT.ZIP        The listing's own\r\n", {"--diz"});
    ASSERT_EQ(run.exit_code, 0) << run.console;
    ExpectEntries({{"VT      .ZIP", "lqqk A VT100 tool", {"wide and sixel"}}});
  }
}

// --diz works with every listing format: the entry the listing makes takes the DIZ's lines.
TEST_F(DizImportTest, EveryListingFormatTakesTheDiz) {
  struct Case {
    const char* format;
    const char* listing;
  };
  const Case cases[] = {
      {"--listing=renegade", "GAME.ZIP      The listing's game\r\n"},
      {"--listing=indented", "GAME.ZIP  12-15-96  The listing's game\r\n  continued\r\n"},
      {"--listing=descript", "\"GAME.ZIP\" The listing's game\r\n"},
  };
  for (const char* program : {"romfiler", "echofiler"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program) + " " + c.format);
      fs::remove(data_ / "FILES.DIR");
      WriteFile(data_ / "EXTENDED.DAT", "");
      if (std::string(c.format) == "--listing=descript") {
        WriteFile(files_ / "DESCRIPT.ION", c.listing);
      }
      ProcessResult run = Run(program, c.listing, {c.format, "--diz"});
      ASSERT_EQ(run.exit_code, 0) << run.console;
      const std::string first =
          std::string(program) == "romfiler" ? kLongLine.substr(0, 60) : kLongLine.substr(0, 54);
      ExpectEntries({{"GAME    .ZIP", first, {"two cols", "three", "", "five"}}});
    }
  }
}

// Without --diz the listing is all there is; a dry run with --diz reads the archives and
// changes nothing.
TEST_F(DizImportTest, WithoutTheOptionTheListingIsAllThereIs) {
  ProcessResult dry = Run("romfiler", kCdListing, {"--dry-run", "--diz"});
  ASSERT_EQ(dry.exit_code, 0) << dry.console;
  EXPECT_FALSE(fs::exists(data_ / "FILES.DIR"));
  EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT"), "");
  ProcessResult run = Run("romfiler", kCdListing, {});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  ExpectEntries({
      {"GAME    .ZIP", "The listing's game", {" its continuation"}},
      {"ONE     .LZH", "The listing's one", {" its continuation"}},
      {"NODIZ   .ZIP", "The listing's own", {" kept with it"}},
      {"BROKEN  .ZIP", "Not an archive", {}},
      {"ADD2PATH.ZIP", "The listing's path tool", {}},
  });
}

}  // namespace
}  // namespace bbs::testing
