// The indented listing dialect's line rules, through its own interface.

#include "importers/indented_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "importers/echofiler.h"
#include "importers/romfiler.h"

namespace bbs {
namespace {

// Each case pairs a raw entry line with the name and description the parser must split it into.
// The trace puts the failing line in the report, since many cases share the name T.ZIP.
TEST(IndentedListingTest, EntryLinesSkipSizeDateAndTimeOnceEachInAnyOrder) {
  struct Case {
    std::string line, name, description;
  };
  // In the first case the date, the time with its PM and the size with its unit are all taken, so
  // the description ends up empty. With "100 200 two numbers", 100 fills the one size slot and 200
  // stays as text.
  const std::vector<Case> cases = {
      {"2ALL.ZIP  12/15/2010 06:34 PM  11258 Bytes", "2ALL.ZIP", ""},
      {"PCB.ZIP   11258  12-15-10  A PCBoard line", "PCB.ZIP", "A PCBoard line"},
      {"T.ZIP 01-02-99 23:59:59 120K Date, time, size", "T.ZIP", "Date, time, size"},
      {"T.ZIP 6:34pm 300 bytes Attached meridiem", "T.ZIP", "Attached meridiem"},
      {"T.ZIP\t\t12/15/10\tTabs between", "T.ZIP", "Tabs between"},
      // Each at most once: a second number is the description's.
      {"T.ZIP 100 200 two numbers", "T.ZIP", "200 two numbers"},
      {"T.ZIP 01/02/99 03/04/99", "T.ZIP", "03/04/99"},
      // Not a size, a date or a time.
      {"T.ZIP 3D game", "T.ZIP", "3D game"},
      {"T.ZIP 1/2/99 one-digit month", "T.ZIP", "1/2/99 one-digit month"},
      {"T.ZIP 12/15-10 mixed", "T.ZIP", "12/15-10 mixed"},
      {"T.ZIP 123:45 no time", "T.ZIP", "123:45 no time"},
      {"T.ZIP Bytes alone", "T.ZIP", "Bytes alone"},
      {"BARE.ZIP", "BARE.ZIP", ""},
      {"T.ZIP   ", "T.ZIP", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    IndentedEntryLine entry = ParseIndentedEntryLine(c.line);
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.description, c.description);
  }
}

TEST(IndentedListingTest, ContinuationTextAndHowEachProgramStoresIt) {
  // Leading blanks go, then at most one bar and the blank after it. Trailing blanks stay, and a
  // second bar belongs to the text.
  EXPECT_EQ(ContinuationText("      text  "), "text  ");
  EXPECT_EQ(ContinuationText(" \t | piped"), "piped");
  EXPECT_EQ(ContinuationText("\t|no blank"), "no blank");
  EXPECT_EQ(ContinuationText("  ||double"), "|double");

  // Both inputs are longer than either profile stores, so the cuts show: 120 characters and five
  // continuation lines.
  const std::string long_text(120, 'd');
  const std::vector<std::string> lines = {"a", "b", "c", "d", "e"};
  const ListingKind& indented = *ListingKindNamed("indented");
  StoredDescription rom = CutWithContinuations(long_text, kRomfilerProfile.CutOf(indented), lines);
  EXPECT_EQ(rom.description, long_text);  // cut to 60 when the entry is written
  // Four extended lines fit, each stored with a leading blank, so "e" is dropped.
  EXPECT_EQ(rom.extended, (std::vector<std::string>{" a", " b", " c", " d"}));
  StoredDescription echo =
      CutWithContinuations(long_text, kEchofilerProfile.CutOf(indented), lines);
  // Here the description itself is cut, and its overflow competes with the continuation lines for
  // the same four places.
  EXPECT_EQ(echo.description, std::string(54, 'd'));
  // Of the 66 characters left after 54, the next 50 take the first place and the last 16 are lost.
  // That leaves room for "a" to "c" only.
  EXPECT_EQ(echo.extended, (std::vector<std::string>{std::string(50, 'd'), " a", " b", " c"}));
  EXPECT_TRUE(
      CutWithContinuations("short", kEchofilerProfile.CutOf(indented), {}).extended.empty());
}

}  // namespace
}  // namespace bbs
