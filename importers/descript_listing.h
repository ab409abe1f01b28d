#pragma once

// DESCRIPT.ION, the listing of 4DOS and of many CD-ROMs (romfiler/echofiler --listing=descript):
// one line a file, its name up to the first blank, or in double quotes when it holds blanks,
// then blanks and its description:
//
//   GAME.ZIP A game for two players
//   "Long Name.zip" A name with blanks
//   TOOL.ZIP A tool<Ctrl-D>4DOS's own data
//
// A Ctrl-D (4) ends the description: 4DOS keeps data of its own after it, which may hold any
// byte, a Ctrl-Z too, so only the line's end ends the line and only the file's end the file
// (Listing::ReadPastCtrlZ). Empty lines are skipped, and so is a line that begins with a Ctrl-Z,
// the end mark a DOS editor writes (no file name begins with one).

#include <string_view>

namespace bbs {

struct DescriptLine {
  std::string_view name;  // empty for none (an opening quote with no closing one)
  std::string_view description;
};

DescriptLine ParseDescriptLine(std::string_view line);

// Whether a line of a DESCRIPT.ION names no file at all: an empty one, or one that begins with
// a Ctrl-Z.
bool IsDescriptFiller(std::string_view line);

}  // namespace bbs
