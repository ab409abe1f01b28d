#pragma once

// The indented listing dialect of CD-ROMs and file tossers (romfiler/echofiler
// --listing=indented):
//
//   2ALL.ZIP  12/15/2010 06:34 PM  11258 Bytes
//                                    2all v1.00
//                                    The premise behind this program is simple,
//   FOO.ZIP   Foo, a program for bars
//                                  | with a pipe before each continuation line
//
// A line that starts with a blank or a tab continues the entry above it; its text is the line
// without its leading blanks and tabs, and without a leading "|" and the blank after it. A line
// that holds only blanks and tabs counts as empty, and empty lines are skipped. Any other line
// is an entry line: the name runs to the first blank or tab (or to the line's end), then
// blanks, tabs and the words of a size ("11258", "11258 Bytes", "11258 bytes", "11K"), a date
// ("12/15/10", "12-15-2010") and a time ("06:34", "06:34:10", "06:34 PM", "6:34pm") are
// skipped, each at most once and in any order; the rest of the line is the description.

#include <string>
#include <string_view>
#include <vector>

#include "common/format/listing.h"

namespace bbs {

struct IndentedEntryLine {
  std::string_view name;         // empty for none
  std::string_view description;  // empty when the line gives none
};

// Splits an entry line (one that does not start with a blank or a tab).
IndentedEntryLine ParseIndentedEntryLine(std::string_view line);

// The text of a continuation line (one that starts with a blank or a tab).
std::string_view ContinuationText(std::string_view line);

// Reads a listing entry by entry. The reader holds one line ahead: NextEntry reads up to and
// including the entry line, NextContinuation and TakeRest read the entry's continuation lines
// and the line after them (the next entry line, which is held until the next NextEntry).
class IndentedListingReader {
 public:
  explicit IndentedListingReader(Listing& listing) : listing_(listing) {}

  // The next entry line, skipping what is left of the entry before (continuation lines not
  // taken, as for a file that is missing) and continuation lines before the first entry line.
  // False at the listing's end.
  bool NextEntry(std::string& line);
  // The next continuation line's text of the current entry; false when the entry has no more.
  bool NextContinuation(std::string& text);
  // All continuation lines' texts left of the current entry.
  std::vector<std::string> TakeRest();

 private:
  // Makes held_ the next non-empty line; false at the end.
  bool Hold();

  Listing& listing_;
  std::string held_;
  bool holding_ = false;
};

}  // namespace bbs
