#pragma once

// What tells the two importers apart, as one constant each: kRomfilerProfile beside ROMFILER's
// run (romfiler.h) and kEchofilerProfile beside ECHOFILER's (echofiler.h). Every step the two
// share takes the profile of the one running; none asks which program it is.

#include <cstddef>
#include <string_view>

#include "common/format/bbs_files.h"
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

// How a line of a listing in the system's own format gives its file's description: from the
// 14th character on, cut as cut says. skips_blank: from the 15th when the 14th is a blank.
// continuations: the lines below it whose second character is ">" continue it, each kept as " "
// and its text from the third character, up to four, as the lines of its ExtendedRecord.
struct ListingLineRule {
  bool skips_blank;
  bool continuations;
  DescriptionCut cut;
};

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

  // A description from a listing in the system's own format, its first line from an indented
  // listing, one from a DESCRIPT.ION listing, and the width kept of the first line of an
  // archive's own description (the rest of its lines go to the ExtendedRecord as they are).
  ListingLineRule listing_line;
  DescriptionCut indented_description;
  DescriptionCut descript_description;
  std::size_t archive_description_width;

  // A listed file that gets no entry: ROMFILER says so in a line ("File not found - " for one
  // that is not there, "File already in base - " for one the base holds with --skip-existing),
  // and enters with size 0 a file whose check fails in any other way; ECHOFILER enters only a
  // file it finds, and passes over the others without a word.
  bool reports_missing_files;
  // ECHOFILER shows each file it enters on its progress line.
  bool shows_progress;
  // ECHOFILER erases each listing it imported once its base is complete, and never enters the
  // listing itself.
  bool erases_listing;

  // Where the bases' .DIR files are: ROMFILER keeps every one in the data path, ECHOFILER each
  // where its base says.
  DirRule dir_rule;

  // ECHOFILER leaves an empty line before the first base and ends with "Done."; ROMFILER ends
  // with a blank.
  bool announces_done;
};

}  // namespace bbs
