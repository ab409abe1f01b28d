// A file echo's TIC file: what it gives, and whether the file beside it matches it.

#include "common/format/tic_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/format/listing_file.h"
#include "common/util/crc32.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"

namespace bbs::testing {
namespace {

// The second case is the usual CRC-32 check value, and the fixture below puts the same nine bytes
// in its file. No bytes at all give 0.
TEST(Crc32Test, KnownAnswers) {
  const struct {
    std::string bytes;
    std::uint32_t crc;
  } cases[] = {{"", 0}, {"123456789", 0xCBF43926u}, {"a", 0xE8B7BE43u}};
  for (const auto& c : cases) {
    Crc32 crc;
    crc.Add(c.bytes);
    EXPECT_EQ(crc.value(), c.crc) << c.bytes;
  }
}

TEST(TicFileTest, NamesOfTicFiles) {
  for (const char* name : {"A.TIC", "a.tic", "FILE0001.Tic", "x.y.TIC"}) {
    EXPECT_TRUE(kTicFiles.Names(name)) << name;
  }
  // The extension has to match whole and follow a dot, with at least one character before that
  // dot.
  for (const char* name : {".TIC", "TIC", "A.TICK", "A.TI", "ATIC"}) {
    EXPECT_FALSE(kTicFiles.Names(name)) << name;
  }
}

// A listing of one file is never a file to enter, whichever a run reads; a TIC is one only in a
// run that reads TIC files.
TEST(TicFileTest, ListingsARunNeverEnters) {
  // The last two rows mark the limits: FILES.BBS.OLD goes on past a listing's name and .TIC has
  // nothing before its dot, so neither is held back even in a run that reads TIC files.
  const struct {
    const ListingFile& read;
    const char* name;
    bool never_entered;
  } cases[] = {
      {kFilesBbs, "files.bbs", true},      {kFilesBbs, "Descript.Ion", true},
      {kFilesBbs, "A.TIC", false},         {kDescriptIon, "FILES.BBS", true},
      {kTicFiles, "a.tic", true},          {kTicFiles, "files.bbs", true},
      {kTicFiles, "FILES.BBS.OLD", false}, {kTicFiles, ".TIC", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsListingNotEntered(c.read, c.name), c.never_entered) << c.read.name << " " << c.name;
  }
}

// The file beside each TIC: "PROG.ZIP", 9 bytes, "123456789" (CRC-32 CBF43926).
class TicCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(dir_.path() / "PROG.ZIP", "123456789"); }
  std::string FilePath() const { return (dir_.path() / "PROG.ZIP").string(); }

  TempDir dir_;
  // The order matters: host_ is built from real_ and files_ from host_, and members are
  // constructed as declared.
  PosixHost real_;
  FaultHost host_{real_};
  DosFileSystem files_{host_};
};

// Each row parses a TIC, compares the name and the two lists of lines, then checks PROG.ZIP on
// disk against it, even where the TIC names no file. An absent Size or Crc counts as no mismatch.
TEST_F(TicCheckTest, WhatATicGivesAndWhetherItsFileMatches) {
  const std::string full =
      "Area SDN_UTILS\r\nOrigin 1:2/3\r\nFile PROG.ZIP\r\nLfile prog-1.0.zip\r\nDesc Short one\r\n"
      "LDesc First long line\r\nLDesc Second\r\nSize 9\r\nCrc CBF43926\r\nPw secret\r\n";
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string bytes;
    // Also empty when the File line gives a path, ".." or a long name with blanks.
    std::string listed_name;  // empty: names no file
    // One blank after the keyword is taken off and trailing ones are cut: "Desc   padded  " has
    // three in front and keeps two.
    Lines desc;
    // Not capped here: seven LDesc lines give seven, blank ones included. The limit of five comes
    // later, in TicDescriptionLines.
    Lines ldesc;
    // Set for a number other than 9 and for a value that is not wholly a number, such as 9k.
    bool size_wrong;
    // Set for another CRC or one that is not hexadecimal. It stays false in the row with "Crc 0"
    // after a Ctrl-Z, which shows that line is not read.
    bool crc_wrong;
  } cases[] = {
      {"right", full, "PROG.ZIP", {"Short one"}, {"First long line", "Second"}, false, false},
      {"wrong size",
       "File PROG.ZIP\r\nSize 10\r\nCrc CBF43926\r\n",
       "PROG.ZIP",
       {},
       {},
       true,
       false},
      {"wrong CRC", "File PROG.ZIP\r\nSize 9\r\nCrc CBF43927\r\n", "PROG.ZIP", {}, {}, false, true},
      {"CRC not hexadecimal", "File PROG.ZIP\r\nCrc XYZ\r\n", "PROG.ZIP", {}, {}, false, true},
      {"size not a number", "File PROG.ZIP\r\nSize 9k\r\n", "PROG.ZIP", {}, {}, true, false},
      {"no LDesc, no Size, no Crc",
       "File PROG.ZIP\r\nDesc Only this\r\n",
       "PROG.ZIP",
       {"Only this"},
       {},
       false,
       false},
      {"lower-case keywords and CRC, LF only",
       "file PROG.ZIP\nldesc one\nLDESC two\ncrc cbf43926\n",
       "PROG.ZIP",
       {},
       {"one", "two"},
       false,
       false},
      {"tabs, trailing blanks, no last line end",
       "File\tPROG.ZIP  \r\nSize\t 9 ",
       "PROG.ZIP",
       {},
       {},
       false,
       false},
      {"first File counts, every Desc line kept",
       "File PROG.ZIP\r\nFile OTHER.ZIP\r\nDesc a\r\nDesc b\r\nDesc c\r\n",
       "PROG.ZIP",
       {"a", "b", "c"},
       {},
       false,
       false},
      {"every LDesc line kept, blank ones too",
       "File PROG.ZIP\nLDesc\nLDesc 1\nLDesc \nLDesc 3\nLDesc 4\nLDesc 5\nLDesc 6\n",
       "PROG.ZIP",
       {},
       {"", "1", "", "3", "4", "5", "6"},
       false,
       false},
      // The blanks after the one that ends the keyword align a FILE_ID.DIZ's lines, and stay.
      {"blanks that align kept, trailing ones cut, a tab one blank",
       "File PROG.ZIP\r\nLDesc    \xDC\xDC\xDC  \r\nLDesc\t\tindented\r\nDesc   padded  \r\n",
       "PROG.ZIP",
       {"  padded"},
       {"   \xDC\xDC\xDC", " indented"},
       false,
       false},
      {"escape sequences and control bytes dropped",
       "File PROG.ZIP\r\nLDesc \x1b[1;33mbright\x1b[0m\x07 text\x1b]0;title\x07\r\n"
       "Desc a\x01\x7f"
       "b\rc\r\n",
       "PROG.ZIP",
       {"abc"},
       {"bright text"},
       false,
       false},
      // A Ctrl-Z ends the TIC: the CRC before it stands, nothing after it is read.
      {"Ctrl-Z straight after the last value",
       "File PROG.ZIP\r\nCrc CBF43926\x1a",
       "PROG.ZIP",
       {},
       {},
       false,
       false},
      {"Ctrl-Z inside a line",
       "File PROG.ZIP\r\nLDesc kept\x1a dropped\r\nCrc 0\r\n",
       "PROG.ZIP",
       {},
       {"kept"},
       false,
       false},
      {"Ctrl-Z before the File", "Desc x\x1a\r\nFile PROG.ZIP\r\n", "", {"x"}, {}, false, false},
      {"no File", "Desc Nothing named\r\n", "", {"Nothing named"}, {}, false, false},
      {"a path", "File ..\\DATA\\USERS.DAT\r\n", "", {}, {}, false, false},
      {"a host path", "File /etc/passwd\r\n", "", {}, {}, false, false},
      {"dot dot", "File ..\r\n", "", {}, {}, false, false},
      {"not a DOS name", "File Long File Name.zip\r\n", "", {}, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TicFile tic = ParseTicFile(c.bytes);
    EXPECT_EQ(tic.listed_name(), c.listed_name);
    EXPECT_EQ(tic.desc, c.desc);
    EXPECT_EQ(tic.ldesc, c.ldesc);
    // The 9 is the size of PROG.ZIP as the caller knows it: Size is compared with this argument,
    // and the file is read for the Crc.
    TicMismatch mismatch = CheckAgainstTic(files_, FilePath(), 9, tic);
    EXPECT_EQ(mismatch.size, c.size_wrong);
    EXPECT_EQ(mismatch.crc, c.crc_wrong);
    EXPECT_FALSE(mismatch.unreadable);
  }
  EXPECT_EQ(ParseTicFile(full).lfile, "prog-1.0.zip");
  // Both blanks after the keyword go here, while a Desc line would keep the second.
  EXPECT_EQ(ParseTicFile("Fullname  Long Name.zip \r\nLfile\r\n").fullname, "Long Name.zip");
}

// The description a TIC gives and its further lines, as tossers write them.
TEST(TicDescriptionTest, DescIsTheDescriptionAndLDescFollowsIt) {
  using Lines = std::vector<std::string>;
  // Desc lines come first wherever they stand, so the second row gives fourth before third. The
  // first line with text opens the list and loses its indent; later lines keep theirs. An LDesc
  // that equals the Desc but for the blanks around it is dropped. The cap of five applies before
  // blank lines at the end are cut: 1, 2, 3 and two blanks fill it, so 6 is not taken and three
  // lines are left.
  const struct {
    const char* name;
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"Desc and LDesc: the LDesc lines follow, the one that repeats the Desc left out",
       "Desc Weekly infopack for fsxNet\r\nLDesc \xDC\xDC\xDC              \xDC\xDC\xDC\r\n"
       "LDesc  Weekly infopack for fsxNet \r\nLDesc    nodelist, rules, FAQ\r\n",
       {"Weekly infopack for fsxNet", "\xDC\xDC\xDC              \xDC\xDC\xDC",
        "   nodelist, rules, FAQ"}},
      {"several Desc lines, then the LDesc lines",
       "Desc First\r\nDesc  second\r\nLDesc third\r\nDesc fourth\r\n",
       {"First", " second", "fourth", "third"}},
      {"a blank Desc and a blank first LDesc: the first with text is the description",
       "Desc \r\nLDesc \r\nLDesc    Indented first line\r\nLDesc\r\nLDesc after a blank\r\n",
       {"Indented first line", "", "after a blank"}},
      {"Desc alone", "Desc Only a Desc\r\n", {"Only a Desc"}},
      {"at most five lines, no blank ones at the end",
       "Desc 1\nLDesc 2\nLDesc 3\nLDesc\nLDesc\nLDesc 6\nLDesc 7\n",
       {"1", "2", "3"}},
      {"nothing but blanks", "Desc  \r\nLDesc\r\nLDesc \x1b[0m\r\n", {}},
      {"no description at all", "File A.ZIP\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TicDescriptionLines(ParseTicFile(c.bytes)), c.lines);
  }
}

// A TIC is read up to 64 KiB; one byte more and it is refused, with only that one byte more
// read.
TEST_F(TicCheckTest, ATicLongerThan64KiBIsRefused) {
  std::string bytes;
  // The File line with its line end is 15 bytes, so the blanks bring the file to exactly
  // kTicFileMax, the longest accepted.
  WriteFile(dir_.path() / "A.TIC", "File PROG.ZIP\r\n" + std::string(kTicFileMax - 15, ' '));
  WriteFile(dir_.path() / "B.TIC", std::string(10 * kTicFileMax, 'x'));
  EXPECT_TRUE(ReadTicFile(files_, (dir_.path() / "A.TIC").string(), bytes));
  EXPECT_EQ(bytes.size(), kTicFileMax);
  EXPECT_EQ(ParseTicFile(bytes).listed_name(), "PROG.ZIP");
  EXPECT_FALSE(ReadTicFile(files_, (dir_.path() / "B.TIC").string(), bytes));
  // The refused read replaces the bytes of A.TIC and stops one past the limit, far short of the
  // file's ten times kTicFileMax.
  EXPECT_EQ(bytes.size(), kTicFileMax + 1);
}

// A file that cannot be read matches no CRC; its size is still checked.
TEST_F(TicCheckTest, AFileThatCannotBeReadMatchesNoCrc) {
  // SetUp has already written PROG.ZIP without going through host_, so the rule meets the reads of
  // the check itself.
  FaultRule rule;
  rule.op = HostOp::kRead;
  rule.from_then_on = true;
  host_.AddRule(rule);
  TicMismatch mismatch =
      CheckAgainstTic(files_, FilePath(), 9, ParseTicFile("File PROG.ZIP\nSize 9\nCrc CBF43926\n"));
  // Size and Crc are both right for the file, so crc is set by the failed read alone, while size
  // needs just the argument 9.
  EXPECT_FALSE(mismatch.size);
  EXPECT_TRUE(mismatch.crc);
  EXPECT_TRUE(mismatch.unreadable);
}

}  // namespace
}  // namespace bbs::testing
