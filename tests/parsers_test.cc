/*
 * Checks the parsers for numbers, data paths and base ranges against tables of texts and results,
 * in which unusable text gives a plain value such as 0 and not an error.
 */
#include "common/format/parsers.h"

#include <gtest/gtest.h>

namespace bbs {
namespace {

// Blanks may lead, then one sign, then decimal digits or $ and hex digits. Hex may fill all 32
// bits, so $FFFFFFFF is -1, but a 33rd bit gives 0. A refused text cannot be told from "0".
TEST(ParseNumberTest, ReadsDecimalHexAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"12", 12},
      {"-7", -7},
      {"+7", 7},
      {"$1a", 26},
      {"$1A", 26},
      {"  5", 5},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"$000000001", 1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", 0},
      {"$100000000", 0},
      {"12x", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"$", 0},
      {"   ", 0},
      {"5 ", 0},
      {"\t5", 0},
      {"1-2", 0},
      {"0", 0},
      {"99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseNumber(c.text), c.value);
  }
}

// Where a separator is missing, a slash is added only if the text has slashes and no backslash;
// mixed or bare text gets a backslash.
TEST(NormaliseDataPathTest, AddsTheSeparatorTheTextUsesAndNeverCuts) {
  struct Case {
    const char* text;
    const char* path;
  } cases[] = {
      {"C:\\BBS\\DATA", "C:\\BBS\\DATA\\"},
      {"C:\\BBS\\DATA\\", "C:\\BBS\\DATA\\"},
      {"/srv/bbs/data", "/srv/bbs/data/"},
      {"/srv/bbs/data/", "/srv/bbs/data/"},
      {"C:\\BBS/DATA", "C:\\BBS/DATA\\"},
      {"DATA", "DATA\\"},
      {"", "\\"},
      {"C:\\A-FORTY-CHARACTER-PATH-THAT-GOES-ON-AND",
       "C:\\A-FORTY-CHARACTER-PATH-THAT-GOES-ON-AND\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NormaliseDataPath(c.text), c.path);
  }
  std::string long_path(300, 'x');
  EXPECT_EQ(NormaliseDataPath(long_path), long_path + "\\");
}

// 1-2-3 splits into 1 and 2-3, which is no number, so last is 0. Without a minus sign both ends
// are equal, and 5-3 is not put in order.
TEST(ParseBaseRangeTest, SplitsAtTheFirstMinusSign) {
  struct Case {
    const char* text;
    std::int32_t first, last;
  } cases[] = {
      {"3-7", 3, 7}, {"5", 5, 5},       {"-4", 0, 4},           {"2-", 2, 0}, {"1-2-3", 1, 0},
      {"abc", 0, 0}, {"300", 300, 300}, {"$FFFFFFFF-3", -1, 3}, {"", 0, 0},   {"5-3", 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BaseRange range = ParseBaseRange(c.text);
    EXPECT_EQ(range.first, c.first);
    EXPECT_EQ(range.last, c.last);
  }
}

}  // namespace
}  // namespace bbs
