// A file echo's TIC file: what it gives, and whether the file beside it matches it.

#include "common/format/tic_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/format/listing_kind.h"
#include "common/util/crc32.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"

namespace bbs::testing {
namespace {

TEST(Crc32Test, KnownAnswers) {
  // "123456789" gives the standard check value of CRC-32. The TIC tests below use the same nine
  // bytes as their file, so a failure here explains failures there.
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

// Only the last extension counts, in any letter case, and something must stand before its dot:
// "x.y.TIC" is a TIC file, ".TIC" alone is not.
TEST(TicFileTest, NamesOfTicFiles) {
  for (const char* name : {"A.TIC", "a.tic", "FILE0001.Tic", "x.y.TIC"}) {
    EXPECT_TRUE(kTicFiles.Names(name)) << name;
  }
  for (const char* name : {".TIC", "TIC", "A.TICK", "A.TI", "ATIC"}) {
    EXPECT_FALSE(kTicFiles.Names(name)) << name;
  }
}

// The file beside each TIC: "PROG.ZIP", 9 bytes, "123456789" (CRC-32 CBF43926).
class TicCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(dir_.path() / "PROG.ZIP", "123456789"); }
  std::string FilePath() const { return (dir_.path() / "PROG.ZIP").string(); }

  // Members are built in the order they are declared, and host_ is made from real_ and files_ from
  // host_, so this order must stay. A rule added to host_ then reaches what the tests read through
  // files_.
  TempDir dir_;
  PosixHost real_;
  FaultHost host_{real_};
  DosFileSystem files_{host_};
};

TEST_F(TicCheckTest, WhatATicGivesAndWhetherItsFileMatches) {
  // Area, Origin and Pw are here to be passed over: none of their text may turn up in the fields
  // compared below.
  const std::string full =
      "Area SDN_UTILS\r\nOrigin 1:2/3\r\nFile PROG.ZIP\r\nDesc Short one\r\n"
      "LDesc First long line\r\nLDesc Second\r\nSize 9\r\nCrc CBF43926\r\nPw secret\r\n";
  // Each case is one TIC text with the fields it must give and the mismatches it must show against
  // the nine-byte PROG.ZIP.
  struct Case {
    const char* name;
    std::string bytes;
    std::string listed_name;  // empty: names no file
    std::string desc;
    std::vector<std::string> ldesc;
    // A Size or Crc that is absent is no mismatch, but one that cannot be read as a number is:
    // "9k" must not pass as 9.
    bool size_wrong;
    bool crc_wrong;
  } cases[] = {
      {"right", full, "PROG.ZIP", "Short one", {"First long line", "Second"}, false, false},
      {"wrong size",
       "File PROG.ZIP\r\nSize 10\r\nCrc CBF43926\r\n",
       "PROG.ZIP",
       "",
       {},
       true,
       false},
      {"wrong CRC", "File PROG.ZIP\r\nSize 9\r\nCrc CBF43927\r\n", "PROG.ZIP", "", {}, false, true},
      {"CRC not hexadecimal", "File PROG.ZIP\r\nCrc XYZ\r\n", "PROG.ZIP", "", {}, false, true},
      {"size not a number", "File PROG.ZIP\r\nSize 9k\r\n", "PROG.ZIP", "", {}, true, false},
      {"no LDesc, no Size, no Crc",
       "File PROG.ZIP\r\nDesc Only this\r\n",
       "PROG.ZIP",
       "Only this",
       {},
       false,
       false},
      {"lower-case keywords and CRC, LF only",
       "file PROG.ZIP\nldesc one\nLDESC two\ncrc cbf43926\n",
       "PROG.ZIP",
       "",
       {"one", "two"},
       false,
       false},
      {"tabs, trailing blanks, no last line end",
       "File\tPROG.ZIP  \r\nSize\t 9 ",
       "PROG.ZIP",
       "",
       {},
       false,
       false},
      {"first File and Desc count",
       "File PROG.ZIP\r\nFile OTHER.ZIP\r\nDesc a\r\nDesc b\r\n",
       "PROG.ZIP",
       "a",
       {},
       false,
       false},
      {"five LDesc lines kept",
       "File PROG.ZIP\nLDesc 1\nLDesc 2\nLDesc 3\nLDesc 4\nLDesc 5\nLDesc 6\n",
       "PROG.ZIP",
       "",
       {"1", "2", "3", "4", "5"},
       false,
       false},
      {"no File", "Desc Nothing named\r\n", "", "Nothing named", {}, false, false},
      {"a path", "File ..\\DATA\\USERS.DAT\r\n", "", "", {}, false, false},
      {"a host path", "File /etc/passwd\r\n", "", "", {}, false, false},
      {"dot dot", "File ..\r\n", "", "", {}, false, false},
      {"not a DOS name", "File Long File Name.zip\r\n", "", "", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TicFile tic = ParseTicFile(c.bytes);
    EXPECT_EQ(tic.listed_name(), c.listed_name);
    EXPECT_EQ(tic.desc, c.desc);
    EXPECT_EQ(tic.ldesc, c.ldesc);
    // The check takes the path and size from the caller and not from the TIC, so it runs even for
    // cases whose listed name is empty. Those give no Size or Crc and so must show no mismatch.
    TicMismatch mismatch = CheckAgainstTic(files_, FilePath(), 9, tic);
    EXPECT_EQ(mismatch.size, c.size_wrong);
    EXPECT_EQ(mismatch.crc, c.crc_wrong);
    // A wrong CRC alone must not set this flag, which tells a file that differs from one that
    // could not be read.
    EXPECT_FALSE(mismatch.unreadable);
  }
}

// A TIC is read up to 64 KiB; one byte more and it is refused, with only that one byte more
// read.
TEST_F(TicCheckTest, ATicLongerThan64KiBIsRefused) {
  std::string bytes;
  // The File line is 15 bytes with its line end, so the blanks bring the TIC to exactly the limit,
  // the longest that is still accepted.
  WriteFile(dir_.path() / "A.TIC", "File PROG.ZIP\r\n" + std::string(kTicFileMax - 15, ' '));
  // Ten times the limit, so that the size checked at the end shows reading stopped one byte past
  // the limit and did not take in the whole file.
  WriteFile(dir_.path() / "B.TIC", std::string(10 * kTicFileMax, 'x'));
  EXPECT_TRUE(ReadTicFile(files_, (dir_.path() / "A.TIC").string(), bytes));
  EXPECT_EQ(bytes.size(), kTicFileMax);
  EXPECT_EQ(ParseTicFile(bytes).listed_name(), "PROG.ZIP");
  // After a refusal the buffer still holds the bytes read so far, so callers must go by the result
  // and not by whether the buffer is empty.
  EXPECT_FALSE(ReadTicFile(files_, (dir_.path() / "B.TIC").string(), bytes));
  EXPECT_EQ(bytes.size(), kTicFileMax + 1);
}

// A file that cannot be read matches no CRC; its size is still checked.
TEST_F(TicCheckTest, AFileThatCannotBeReadMatchesNoCrc) {
  // SetUp has already written the file without going through host_, so the rule affects only the
  // check itself.
  FaultRule rule;
  rule.op = HostOp::kRead;
  rule.from_then_on = true;
  host_.AddRule(rule);
  TicMismatch mismatch =
      CheckAgainstTic(files_, FilePath(), 9, ParseTicFile("File PROG.ZIP\nSize 9\nCrc CBF43926\n"));
  // The size passed in is compared with the TIC's Size, 9 with 9, which needs no read. The Crc
  // given is the right one for the file, so the CRC mismatch can come only from the failed read.
  EXPECT_FALSE(mismatch.size);
  EXPECT_TRUE(mismatch.crc);
  EXPECT_TRUE(mismatch.unreadable);
}

}  // namespace
}  // namespace bbs::testing
