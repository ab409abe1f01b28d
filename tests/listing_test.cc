/*
 * Puts chosen bytes into a temporary FILES.BBS and checks the lines Listing gives back and the
 * numbers its failures carry. ReadAll follows the order of calls a reader needs: Open, then AtEnd
 * before each ReadLine, then Close. Listing reaches the disk through DosFileSystem and a FaultHost
 * over the real host, so a test can make a chosen read fail.
 */
#include "common/format/listing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/io_expect.h"

namespace bbs::testing {
namespace {

using Lines = std::vector<std::string>;

class ListingTest : public ::testing::Test {
 protected:
  Lines ReadAll(const std::string& bytes) {
    WriteFile(dir_.path() / "FILES.BBS", bytes);
    Listing listing(files_);
    listing.Open((dir_.path() / "FILES.BBS").string());
    Lines lines;
    while (!listing.AtEnd()) {
      lines.push_back(listing.ReadLine());
      // Stops at 100001 lines, so an AtEnd that stays false shows as a failed comparison and not
      // as a hung test.
      if (lines.size() > 100000) break;  // a listing that never ends
    }
    listing.Close();
    return lines;
  }

  // Order matters: host_ refers to real_ and files_ to host_, and members are built from top to
  // bottom and destroyed in reverse.
  TempDir dir_;
  PosixHost real_;
  FaultHost host_{real_};
  DosFileSystem files_{host_};
};

// The size is passed because a string built from the pointer alone would stop at the first NUL
// byte.
std::string S(const char* text, std::size_t size) { return std::string(text, size); }

TEST_F(ListingTest, SplitsBytesIntoLines) {
  std::string high;
  for (int c = 128; c < 256; ++c) high += static_cast<char>(c);
  std::string l255(255, 'x');
  std::string l300 = std::string(255, 'a') + std::string(45, 'b');
  // A CR takes an LF right behind it along; any other CR or LF ends a line by itself. So in ONE CR
  // CR LF TWO the first CR ends ONE and the CR LF ends an empty line. Text before a Ctrl-Z still
  // counts as a line, and bytes past 255 are dropped up to the line end.
  struct Case {
    const char* name;
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"empty file", "", {}},
      {"carriage returns", "ONE\rTWO\r", {"ONE", "TWO"}},
      {"CR LF", "ONE\r\nTWO\r\n", {"ONE", "TWO"}},
      {"line feeds alone", "ONE\nTWO\n", {"ONE", "TWO"}},
      {"CR LF, CR and LF mixed", "A\r\nB\nC\rD\r\n", {"A", "B", "C", "D"}},
      {"LF CR is two line ends", "ONE\n\rTWO\r", {"ONE", "", "TWO"}},
      {"CR LF LF", "ONE\r\n\nTWO\r\n", {"ONE", "", "TWO"}},
      {"CR CR LF", "ONE\r\r\nTWO", {"ONE", "", "TWO"}},
      {"empty lines", "\r\r\n\r", {"", "", ""}},
      {"last line without CR", "ONE\r\nTWO", {"ONE", "TWO"}},
      {"an empty line at the end", "ONE\r\n\n", {"ONE", ""}},
      {"Ctrl-Z before a line feed", "ONE\x1a\nTWO\n", {"ONE"}},
      {"Ctrl-Z in the middle", "ONE\r\nTW\x1aO\r\nTHREE\r\n", {"ONE", "TW"}},
      {"Ctrl-Z after a line", "ONE\r\n\x1aTWO\r\n", {"ONE"}},
      {"Ctrl-Z first", "\x1aONE\r\n", {}},
      {"NUL bytes", S("A\0B\r\n\0\r\n", 8), {S("A\0B", 3), S("\0", 1)}},
      {"bytes 128 to 255", high + "\r\n", {high}},
      {"control characters", "\x01\t\x1b[0m\x7f\r\n", {"\x01\t\x1b[0m\x7f"}},
      {"a line of 255", l255 + "\r\nNEXT\r\n", {l255, "NEXT"}},
      {"a line of 256", l255 + "y\r\nNEXT\r\n", {l255, "NEXT"}},
      {"a line of 300", l300 + "\r\nNEXT\r\n", {std::string(255, 'a'), "NEXT"}},
      {"a line of 300 ended by LF", l300 + "\nNEXT\n", {std::string(255, 'a'), "NEXT"}},
      {"a last line of 300 without CR", "A\r\n" + l300, {"A", std::string(255, 'a')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAll(c.bytes), c.lines);
  }
}

// The listing is read in blocks of 64 KiB; a line end split across two blocks is still one.
TEST_F(ListingTest, ALineEndAtTheBufferBoundaryIsOneLineEnd) {
  constexpr std::size_t kBlock = 64 * 1024;
  for (std::string line_end : {"\r\n", "\n", "\r"}) {
    // With CR LF, 65534 keeps the pair in the first block, 65535 puts only its LF in the second,
    // and 65536 and 65537 put both there.
    for (std::size_t end_at : {kBlock - 2, kBlock - 1, kBlock, kBlock + 1}) {
      SCOPED_TRACE(std::to_string(line_end.size()) + " bytes of line end at " +
                   std::to_string(end_at));
      // Short lines up to near the boundary, then a line whose line end starts at end_at.
      std::string bytes;
      Lines expected;
      // Leaves 9 to 100 bytes for the last line, so it is neither empty nor cut at 255. With CR LF
      // and end_at 65534, 712 lines take 65504 bytes and last gets 30.
      while (bytes.size() + 100 < end_at) {
        bytes += std::string(90, 'p') + line_end;
        expected.push_back(std::string(90, 'p'));
      }
      std::string last(end_at - bytes.size(), 'q');
      bytes += last + line_end + "NEXT" + line_end;
      expected.push_back(last);
      expected.push_back("NEXT");
      EXPECT_EQ(ReadAll(bytes), expected);
    }
  }
  // A Ctrl-Z as the first byte of the second block ends the listing there.
  std::string bytes(kBlock - 2, 'r');
  bytes += "\r\n\x1aMORE\r\n";
  EXPECT_EQ(ReadAll(bytes), Lines{std::string(255, 'r')});
}

TEST_F(ListingTest, AReadOnlyListingOpens) {
  WriteFile(dir_.path() / "Files.Bbs", "ONE\r\n");
  BBS_MAKE_READ_ONLY_OR_SKIP(dir_.path() / "Files.Bbs");
  Listing listing(files_);
  // The file was written as Files.Bbs, so the name must also be found in another case.
  listing.Open((dir_.path() / "FILES.BBS").string());
  EXPECT_EQ(listing.ReadLine(), "ONE");
  EXPECT_TRUE(listing.AtEnd());
  listing.Close();
}

TEST_F(ListingTest, FailuresEndTheRunWithTheDosNumber) {
  WriteFile(dir_.path() / "FILES.BBS", "ONE\r\n");
  std::string path = (dir_.path() / "FILES.BBS").string();
  {
    Listing listing(files_);
    EXPECT_EQ(FailureNumber([&] { listing.Open((dir_.path() / "NONE.BBS").string()); }), 2);
    EXPECT_EQ(FailureNumber([&] { listing.Open((dir_.path() / "NO/FILES.BBS").string()); }), 3);
  }
  {
    // The first read fails with EIO. Open stays outside FailureNumber, so the 162 has to come from
    // ReadLine.
    host_.AddRule({.op = HostOp::kRead, .nth = 1, .err = EIO, .path_contains = ""});
    Listing listing(files_);
    listing.Open(path);
    EXPECT_EQ(FailureNumber([&] { listing.ReadLine(); }), 162);
  }
  EXPECT_EQ(FailureNumber([&] { Listing::Erase(files_, (dir_.path() / "NONE.BBS").string()); }), 2);
  // The lower-case name has to erase the file that was written as FILES.BBS.
  Listing::Erase(files_, (dir_.path() / "files.bbs").string());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace bbs::testing
