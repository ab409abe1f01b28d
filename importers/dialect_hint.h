#pragma once

// A listing in the indented dialect (indented_listing.h) read in the system's own: its
// continuation lines begin with a blank or a tab, and the system's dialect takes each of them
// for a file's line that names no file. When most of a listing's lines are such lines, and at
// least one is not, the run says once, after the base, which --listing= reads it.

#include <cstdint>
#include <string_view>

namespace bbs {

class Console;

class DialectHint {
 public:
  // Each non-empty line read as a file's line (not one of the dialect's own continuation
  // lines).
  void Note(std::string_view line);
  // The hint, on a line of its own, when the listing looked like the indented dialect.
  void Show(Console& console) const;

 private:
  std::uint64_t lines_ = 0;
  std::uint64_t indented_ = 0;  // begin with a blank or a tab, and are not " >" lines
};

}  // namespace bbs
