#pragma once

// bbsdump's command line: its options (in any order, before or after the file) and the file.

#include <optional>
#include <string>

#include "common/format/bbs_files.h"
#include "common/host/showable_text.h"
#include "common/run/platform.h"

namespace bbs {

// The form of the listing --files-bbs writes.
enum class ListingForm {
  kCd,    // ROMFILER's: the description from the 14th character, continuation lines below
  kEcho,  // ECHOFILER's: one line a file
};

// A day of the calendar, as --since gives it.
struct CalendarDay {
  int year = 0;
  int month = 0;
  int day = 0;
  auto operator<=>(const CalendarDay&) const = default;
};

struct DumpOptions {
  std::optional<BbsFileKind> kind;
  bool json = false;
  std::optional<std::string> extended_path;
  // How the table shows bytes 128-255: decoded from this code page into UTF-8, or, without one
  // (a locale that is not UTF-8), as they are, as the other tools show them there.
  std::optional<CodePage> code_page = CodePage::kCp437;
  // The code page of the JSON's texts, which are Unicode whatever the locale.
  CodePage json_code_page = CodePage::kCp437;
  // --files-bbs: the file's entries as a listing rather than its records.
  std::optional<ListingForm> listing;
  // --since: only the entries dated that day or later go into the listing.
  std::optional<CalendarDay> since;
  std::string file;
};

// The options of the command line, checked against each other and the file's kind. --help,
// --version and a usage error end the run there (throw RunEnded), after what they write.
DumpOptions ParseDumpCommandLine(Platform& platform, const Arguments& arguments);

}  // namespace bbs
