#pragma once

// What tells the two importers apart, as one constant each: kRomfilerProfile beside ROMFILER's
// run (romfiler.h) and kEchofilerProfile beside ECHOFILER's (echofiler.h). Every step the two
// share takes the profile of the one running; none asks which program it is.

#include <cstddef>
#include <string_view>

#include "common/run/program_identity.h"

namespace bbs {

// How a description found for a file is stored: its first width characters in the entry
// itself (kWholeDescription: all of it, which the entry's field then cuts), the rest of it
// over at most overflow_lines lines of the file's ExtendedRecord, 50 characters each.
struct DescriptionCut {
  std::size_t width;
  std::size_t overflow_lines;
};

inline constexpr std::size_t kWholeDescription = std::string_view::npos;

struct ImporterProfile {
  ProgramIdentity identity;

  // The usage screen's lines that name the program: the syntax, the first line about the
  // user number, and the two lines that say which bases it does by default.
  std::string_view usage_syntax;
  std::string_view usage_user_line;
  std::string_view usage_default_bases[2];

  // A new entry's upload date is "MM?DD?YY" with this separator, and its day number is
  // (year - 1993) * 365 + day_number_base + 30 * month + day.
  char date_separator;
  long day_number_base;

  // A description's first line from an indented listing, from a DESCRIPT.ION listing, and the
  // width kept of the first line of an archive's own description (the rest of its lines go to
  // the ExtendedRecord as they are).
  DescriptionCut indented_description;
  DescriptionCut descript_description;
  std::size_t archive_description_width;

  // ECHOFILER leaves an empty line before the first base and ends with "Done."; ROMFILER ends
  // with a blank.
  bool announces_done;
};

}  // namespace bbs
