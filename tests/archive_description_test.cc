// The description inside an archive, read through the host: real archives (made here, and two
// from a DOS CD area), the cleaning of their text, and archives that must give nothing within a
// bounded cost.

#include "common/format/archive_description.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/host/dos_file_system.h"
#include "tests/support/archive_descriptions.h"
#include "tests/support/archive_maker.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"

namespace bbs::testing {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kDiz = "Game of the year\r\nLine two\r\n";

class ArchiveDescriptionTest : public ::testing::Test {
 protected:
  ArchiveDescriptionTest() : host_(posix_), files_(host_) {
    host_.SetEnv("DOS_DRIVE_C", tmp_.str());
  }

  // The description of an archive holding these bytes, as the importers read it.
  Lines Describe(const std::string& bytes) {
    WriteFile(tmp_.path() / "GAME.ZIP", bytes);
    return ReadArchiveDescription(reader_, files_, "C:\\GAME.ZIP");
  }

  TempDir tmp_;
  PosixHost posix_;
  FaultHost host_;
  DosFileSystem files_;
  ArchiveDescriptionReader reader_;
};

TEST(CleanDescriptionTextTest, CleansTheText) {
  struct Case {
    const char* what;
    std::string text;
    Lines want;
  };
  const std::vector<Case> cases = {
      {"every line end",
       "one\r\ntwo\rthree\nfour\n\rfive",
       {"one", "two", "three", "four", "", "five"}},
      {"a Ctrl-Z ends the text", "one\r\ntwo\x1Athree\r\n", {"one", "two"}},
      {"leading and trailing empty lines",
       "\r\n  \r\n\tone\r\n\r\ntwo \r\n\r\n \r\n",
       {" one", "", "two"}},
      {"a tab is one blank", "a\tb\t\tc", {"a b  c"}},
      {"colour and cursor sequences", "\x1B[1;33mBright\x1B[0m \x1B[2Jdone\x1B[K", {"Bright done"}},
      {"a title sequence to its BEL", "\x1B]0;pwned\x07title gone", {"title gone"}},
      {"a title sequence to its ESC \\", "\x1B]2;pwned\x1B\\kept", {"kept"}},
      {"an open title sequence ends at its line", "one\x1B]0;never ended\r\nnext", {"one", "next"}},
      {"a broken-off sequence keeps what breaks it", "\x1B[12\x01x", {"x"}},
      {"a reset, a cursor save and restore, a keypad mode",
       "\033cone\0337two\0338\x1B=\x1B>",
       {"onetwo"}},
      {"character sets chosen with intermediate bytes",
       "\x1B(0lqk\x1B(B box\x1B)B\x1B#8\x1B%G",
       {"lqk box"}},
      {"index, next line and other single escapes", "a\033Db\033Ec\x1BMd", {"abcd"}},
      {"device control, privacy and application strings",
       "\x1BPq#0;2;0;0;0\x1B\\a\x1BXsos\007b\x1B^pm\x1B\\c\x1B_apc\x1B\\d",
       {"abcd"}},
      {"an open device control string ends at its line",
       "one\x1BPnever ended\r\nnext",
       {"one", "next"}},
      {"a character set sequence broken off keeps what breaks it",
       "\x1B(\x01x\x1B\x80y",
       {"x\x80y"}},
      {"other control characters",
       std::string("a\x01\x07\x08\x1B\x7F", 6) + std::string(1, '\0') + "b",
       {"ab"}},
      {"drawing characters are kept", "\xC9\xCD\xBB \x81\xFF", {"\xC9\xCD\xBB \x81\xFF"}},
      {"blanks alone are no description", " \r\n\t\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CleanDescriptionText(c.text), c.want);
  }
}

TEST_F(ArchiveDescriptionTest, FindsTheDescriptionInEachFormat) {
  const ArchiveMember game{"GAME.EXE", std::string(5000, 'g')};
  struct Case {
    const char* what;
    std::string archive;
    Lines want;
  };
  const std::vector<Case> cases = {
      {"ZIP, deflated",
       MakeArchive(ArchiveKind::kZip, {game, {"FILE_ID.DIZ", kDiz}}),
       {"Game of the year", "Line two"}},
      {"ZIP, stored, the name in small letters",
       MakeArchive(ArchiveKind::kStoredZip, {{"file_id.diz", kDiz}, game}),
       {"Game of the year", "Line two"}},
      {"LHA", MakeLha({game, {"FILE_ID.DIZ", kDiz}}), {"Game of the year", "Line two"}},
      {"7-Zip",
       MakeArchive(ArchiveKind::kSevenZip, {game, {"File_Id.Diz", kDiz}}),
       {"Game of the year", "Line two"}},
      {"DESC.SDI alone",
       MakeArchive(ArchiveKind::kZip, {game, {"DESC.SDI", "Its SDI\r\n"}}),
       {"Its SDI"}},
      {"both: FILE_ID.DIZ wins, wherever it is",
       MakeArchive(ArchiveKind::kZip, {{"DESC.SDI", "Its SDI\r\n"}, game, {"FILE_ID.DIZ", kDiz}}),
       {"Game of the year", "Line two"}},
      {"at the top level only",
       MakeArchive(ArchiveKind::kZip, {game, {"DOCS/FILE_ID.DIZ", kDiz}}),
       {}},
      {"./ is the top level",
       MakeArchive(ArchiveKind::kZip, {{"./FILE_ID.DIZ", kDiz}}),
       {"Game of the year", "Line two"}},
      {"escape sequences",
       MakeArchive(
           ArchiveKind::kZip,
           {{"FILE_ID.DIZ", "\x1B[2J\x1B]0;owned\x07\x1B[1;31m\xDB\xDB Red\x1B[0m\r\n\x1A junk"}}),
       {"\xDB\xDB Red"}},
      {"none", MakeArchive(ArchiveKind::kZip, {game}), {}},
      {"no archive at all", std::string(3000, 'x'), {}},
      {"an empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Describe(c.archive), c.want);
  }
}

// Two archives from a DOS utilities CD area, their File_id.diz deflated and stored.
TEST_F(ArchiveDescriptionTest, ReadsRealArchives) {
  const std::string data = BBS_TEST_DATA_DIR "/archives/";
  EXPECT_EQ(Describe(ReadFile(data + "4btmutil.zip")),
            (Lines{"4DOS BTM's to save/restore 4DOS env.",
                   "w/Windows & perform Once a day & once a week", "events & more"}));
  EXPECT_EQ(Describe(ReadFile(data + "add2path.zip")),
            (Lines{"ADD TO PATH VARIABLE FROM A BAT FILE"}));
}

// Archives that hold no description anyone can read, or that would cost more than a description
// is worth: each gives none, or its first 64 KiB alone, and the reader goes on to the next.
// A stored ZIP's members marked as compressed with another method, in the local and the
// central headers alike, as old DOS archivers' "shrink" (1) and "implode" (6).
std::string WithMethod(std::string zip, char method) {
  for (std::size_t at = zip.find("PK\x03\x04"); at != std::string::npos;
       at = zip.find("PK\x03\x04", at + 4)) {
    zip[at + 8] = method;
  }
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
       at = zip.find("PK\x01\x02", at + 4)) {
    zip[at + 10] = method;
  }
  return zip;
}

TEST_F(ArchiveDescriptionTest, BadArchivesGiveNoDescription) {
  const ArchiveMember game{"GAME.EXE", std::string(20000, 'g')};
  const std::string good = MakeArchive(ArchiveKind::kZip, {game, {"FILE_ID.DIZ", kDiz}});
  const std::string good_stored = MakeArchive(ArchiveKind::kStoredZip, {{"FILE_ID.DIZ", kDiz}});
  // Marked stored, as it is, the archive reads.
  ASSERT_EQ(Describe(WithMethod(good_stored, 0)), (Lines{"Game of the year", "Line two"}));
  std::vector<ArchiveMember> many;
  for (int i = 0; i < 6000; ++i) many.push_back({"F" + std::to_string(i), "x"});
  many.push_back({"FILE_ID.DIZ", kDiz});
  struct Case {
    const char* what;
    std::string archive;
  };
  std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"its DIZ's data damaged (its CRC does not match)",
       [&] {
         std::string bytes = MakeArchive(ArchiveKind::kStoredZip, {{"FILE_ID.DIZ", kDiz}});
         bytes[bytes.find("year")] = 'Y';
         return bytes;
       }()},
      {"shrunk, a method the library lacks", WithMethod(good_stored, 1)},
      {"imploded, a method the library lacks", WithMethod(good_stored, 6)},
      {"LHA cut inside its DIZ", MakeLha({game, {"FILE_ID.DIZ", kDiz}}).substr(0, 20040)},
      {"past the member count looked at", MakeArchive(ArchiveKind::kZip, many)},
  };
  std::string encrypted = MakeArchive(ArchiveKind::kEncryptedZip, {{"FILE_ID.DIZ", kDiz}});
  if (!encrypted.empty()) cases.push_back({"encrypted", encrypted});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Describe(c.archive), Lines{});
    EXPECT_EQ(Describe(good), (Lines{"Game of the year", "Line two"}));
  }
}

TEST_F(ArchiveDescriptionTest, ABombIsReadOnlyTo64KiB) {
  // Inflates to 300 MB; the first 64 KiB are 819 lines of 78 'A's and part of one more.
  Lines lines = Describe(MakeZipBomb("FILE_ID.DIZ", 300ull * 1000 * 1000));
  ASSERT_EQ(lines.size(), 820u);
  EXPECT_EQ(lines.front(), std::string(78, 'A'));
  EXPECT_EQ(lines.back(), std::string(64 * 1024 - 819 * 80, 'A'));
}

// A big archive is read in a few blocks: its start, its tail with the member list, and the DIZ.
TEST_F(ArchiveDescriptionTest, ABigArchiveIsReadInAFewBlocks) {
  std::string noise;
  std::uint32_t state = 1;
  for (int i = 0; i < 2 * 1024 * 1024; ++i) {
    state = state * 1103515245 + 12345;
    noise += static_cast<char>(state >> 24);
  }
  Lines lines =
      Describe(MakeArchive(ArchiveKind::kStoredZip, {{"BIG.DAT", noise}, {"FILE_ID.DIZ", kDiz}}));
  EXPECT_EQ(lines, (Lines{"Game of the year", "Line two"}));
  EXPECT_LE(host_.calls(HostOp::kRead), 3);
}

TEST_F(ArchiveDescriptionTest, AFileThatCannotBeReadHasNone) {
  const std::string good = MakeArchive(ArchiveKind::kZip, {{"FILE_ID.DIZ", kDiz}});
  for (HostOp op : {HostOp::kOpen, HostOp::kRead}) {
    host_.AddRule({op, 1, EIO, false, "GAME.ZIP"});
    EXPECT_EQ(Describe(good), Lines{});
  }
  EXPECT_EQ(ReadArchiveDescription(reader_, files_, "C:\\MISSING.ZIP"), Lines{});
}

}  // namespace
}  // namespace bbs::testing
