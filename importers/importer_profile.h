#pragma once

// What tells the two importers apart, as one constant each: kRomfilerProfile beside ROMFILER's
// run (romfiler.h) and kEchofilerProfile beside ECHOFILER's (echofiler.h). Every step the two
// share takes the profile of the one running; none asks which program it is.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/format/bbs_files.h"
#include "common/run/program_identity.h"
#include "importers/description.h"
#include "importers/listing_kinds.h"

namespace bbs {

// What a listed file that gets no entry is told.
enum class MissingFiles : std::uint8_t {
  // ROMFILER: a line for a file that is not there ("File not found - ") and for one the base
  // holds with --skip-existing ("File already in base - "), and an entry of size 0 for a file
  // whose check fails in any other way (a folder that cannot be searched).
  kReported,
  // ECHOFILER: only a file found gets an entry; the others are passed over without a word.
  kPassedOver,
};

// What the console shows of the files being entered.
enum class FileProgress : std::uint8_t {
  kNone,      // ROMFILER: the base's line alone
  kEachFile,  // ECHOFILER: each file's name on the progress line
};

// What becomes of a listing once its base is complete.
enum class ImportedListing : std::uint8_t {
  kKept,    // ROMFILER: a CD-ROM's listing stays
  kErased,  // ECHOFILER: erased (the journal names it), and so never entered as a file
};

// Which bases a run imports.
enum class BasesTaken : std::uint8_t {
  // ROMFILER: the CD-ROM bases without a range, every base of one given: the bases a range
  // leaves are not run again as a range.
  kCdRomsUnlessRanged,
  // ECHOFILER: the bases that are not CD-ROMs, with or without a range.
  kNeverCdRoms,
};

// How a line of the system's own dialect gives its file's description.
enum class OwnDialectLines : std::uint8_t {
  // ROMFILER: from the 14th character on; the lines below whose second character is ">"
  // continue it, each kept as " " and its text from the third character, up to four, as the
  // lines of its ExtendedRecord.
  kContinued,
  // ECHOFILER: from the 14th character on, or from the 15th when the 14th is a blank; one line
  // a file.
  kOneLine,
};

// The run's lines before the first base and after the last, and where FBASES.DAT and
// EXTENDED.DAT are closed among them.
enum class RunFrame : std::uint8_t {
  // ROMFILER: the first base's line right after the banner; both files closed, then a blank.
  kClosingBlank,
  // ECHOFILER: an empty line before the first base; "Done.", then both files closed.
  kEmptyLineAndDone,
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

  // Where its listings come from, which decides the kinds of listing it reads (ReadsKind).
  ListingOrigin origin;
  // How it cuts a listing's description: one way whatever the dialect (ECHOFILER), or as the
  // dialect's own row says (none: ROMFILER); CutOf.
  std::optional<DescriptionCut> listing_cut;
  // The width kept of the first line of an archive's own description (the rest of its lines go
  // to the ExtendedRecord as they are).
  std::size_t archive_description_width;
  OwnDialectLines own_dialect_lines;

  MissingFiles missing_files;
  FileProgress progress;
  ImportedListing imported_listing;
  BasesTaken bases_taken;

  // Where the bases' .DIR files are: ROMFILER keeps every one in the data path, ECHOFILER each
  // where its base says.
  DirRule dir_rule;

  RunFrame frame;

  // How the program cuts the descriptions of a listing of kind.
  DescriptionCut CutOf(const ListingKind& kind) const { return listing_cut.value_or(kind.cut); }
};

}  // namespace bbs
