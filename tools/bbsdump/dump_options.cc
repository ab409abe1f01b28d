/*
 * Turns the command line into a DumpOptions that the dump and the listing can use without checking
 * it again. Options are taken one by one, then the parser's own fault is reported, then the code
 * page, the file and its kind are settled, and last the options are checked against each other.
 * That order matters, since the last checks need the kind, which may come from the file's name.
 * Whatever ends the run here does so by throwing RunEnded after its text is written.
 */
#include "tools/bbsdump/dump_options.h"

#include <cstdio>
#include <string_view>

#include "common/host/showable_text.h"
#include "common/run/options.h"
#include "common/run/program.h"
#include "common/util/ascii.h"
#include "common/util/paths.h"
#include "tools/bbsdump/dump_console.h"
#include "tools/bbsdump/exit_codes.h"

#ifndef BBS_VERSION
#error "BBS_VERSION is the project's version, set by the build"
#endif

namespace bbs {
namespace {

// Written out as it stands by --help, so a change to kOptions, the kinds, the code pages or the
// exit codes has to be made here too.
constexpr std::string_view kHelp =
    R"(Usage: bbsdump [OPTION]... FILE
Show the records of a BBS data file, one record per line. bbsdump only reads.

FILE is FBASES.DAT, a .DIR file, EXTENDED.DAT or USERS.DAT; its kind is told from its
name (in any letter case) unless --kind gives it. FILE may be a host path or a DOS path
such as C:\BBS\DATA\FBASES.DAT, with drive X: taken from the environment variable
DOS_DRIVE_X; names are matched without regard to letter case.

For a .DIR file, the extended description lines each entry points to are shown when
EXTENDED.DAT lies beside the .DIR file, or when --extended names it.

Options:
  --kind KIND       the kind of FILE: fbases, dir, extended or users
  --extended FILE   the EXTENDED.DAT that a .DIR file's pointers name
  --json            one JSON object per line instead of a table, in plain ASCII;
                    every text is the code page's characters (\uXXXX), and where it
                    holds bytes 128 to 255 its bytes follow as NAME_bytes, in which
                    \u0080 to \u00FF stand for those bytes; control characters are
                    \u0000 to \u001F and \u007F in both
  --codepage CP     the DOS code page of the texts, in the table and the JSON: 437
                    (the default, or the environment variable BBS_CODEPAGE when it is
                    set), 866, or none (bytes 128 to 255 shown as \xNN, and in JSON
                    as \u0080 to \u00FF with no NAME_bytes); control characters are
                    always shown as \xNN. The table is in UTF-8 when the locale is
                    (the first of LC_ALL, LC_CTYPE and LANG that is set and not
                    empty); with any other locale bytes 128 to 255 go out as they are
  --files-bbs       write the entries of a .DIR file as a FILES.BBS listing instead,
                    on standard output, in the bytes the BBS stores and with CR LF
                    line ends, as ROMFILER reads it: the description from the 14th
                    character, the extended lines on continuation lines; for
                    FBASES.DAT, every base's listing under a line naming the base
  --files-bbs=FORM  the same in FORM: cd (as above) or echo (one line a file, as
                    ECHOFILER reads it)
  --since DATE      with --files-bbs, only the entries dated DATE (YYYY-MM-DD) or
                    later
  -h, --help        show this help and exit
  --version         show the version and exit

Damaged records are shown, marked with "!!" in the table and listed under "problems"
in JSON: a length byte larger than its field, an extended description pointer that is
negative (other than -1) or past the end of EXTENDED.DAT, a size remainder above 127,
and a partial record at the end of the file.

Exit status: 0 when the file was shown (damaged records included), 1 when a file could
not be read or the output could not be written, 2 for a usage error.
)";

// The parsing loop tells the options apart by these ids alone, so each needs a number of its own.
constexpr OptionId kKindOption = OwnOption(0);
constexpr OptionId kExtendedOption = OwnOption(1);
constexpr OptionId kJsonOption = OwnOption(2);
constexpr OptionId kCodePageOption = OwnOption(3);
constexpr OptionId kFilesBbsOption = OwnOption(4);
constexpr OptionId kSinceOption = OwnOption(5);

// Every value may be the next word, as "--kind dir", or follow "=", as "--kind=dir"; but
// --files-bbs takes its form only after "=", since the word after it is the file.
constexpr KnownOption kOptions[] = {
    {"--help", OptionId::kHelp},
    {"-h", OptionId::kHelp},
    {"--version", OptionId::kVersion},
    {"--json", kJsonOption},
    {"--kind", kKindOption, true, {}, "KIND", true},
    {"--extended", kExtendedOption, true, {}, "FILE", true},
    {"--codepage", kCodePageOption, true, {}, "CP", true},
    {"--files-bbs", kFilesBbsOption},
    {"--files-bbs", kFilesBbsOption, true, {}, "FORM"},
    {"--since", kSinceOption, true, {}, "DATE", true},
};

// Case does not matter: "DIR" and "dir" give the same kind. A word that is none of the four gives
// nullopt, which the caller turns into a usage error.
std::optional<BbsFileKind> KindFromWord(std::string_view word) {
  std::string folded = FoldCase(word);
  if (folded == "fbases") return BbsFileKind::kFileBases;
  if (folded == "dir") return BbsFileKind::kDir;
  if (folded == "extended") return BbsFileKind::kExtended;
  if (folded == "users") return BbsFileKind::kUsers;
  return std::nullopt;
}

std::optional<BbsFileKind> KindFromName(std::string_view path) {
  // Only the name after the folder part decides, so a folder called USERS.DAT has no say.
  const BbsFileKind kind = KindOfFileName(path.substr(DosNameStart(path)));
  // A kind without a record size is one bbsdump cannot show; letting it through would make the
  // dump divide by 0.
  if (RecordSizeOf(kind) == 0) return std::nullopt;
  return kind;
}

std::optional<ListingForm> ListingFormFromWord(std::string_view word) {
  std::string folded = FoldCase(word);
  if (folded == "cd") return ListingForm::kCd;
  if (folded == "echo") return ListingForm::kEcho;
  return std::nullopt;
}

// YYYY-MM-DD, a day that the calendar has.
std::optional<CalendarDay> DayFromWord(std::string_view word) {
  // The exact length is checked first, which keeps every index below, up to 9, inside the word.
  if (word.size() != 10 || word[4] != '-' || word[7] != '-') return std::nullopt;
  // Reads a fixed run of digits and refuses anything else, signs and spaces included. Four digits
  // at most are read, so the value cannot overflow.
  auto number = [&word](std::size_t at, std::size_t digits) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      if (word[i] < '0' || word[i] > '9') return std::nullopt;
      value = value * 10 + (word[i] - '0');
    }
    return value;
  };
  std::optional<int> year = number(0, 4), month = number(5, 2), day = number(8, 2);
  // The month has to be known to lie in 1 to 12 before it indexes kDays.
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 and 2024 are leap years, 1900 and 2023 are not.
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  // February gains a day in a leap year: 2024-02-29 passes against 28 + 1, while 2023-02-29 is
  // above 28 and is refused.
  if (*day > kDays[*month - 1] + (*month == 2 && leap ? 1 : 0)) return std::nullopt;
  return CalendarDay{*year, *month, *day};
}

// --help and --version: their text on standard output, then the run ends, with 1 when it could
// not be written.
[[noreturn]] void Answer(Platform& platform, std::string_view text) {
  // A Write result of 0 means success. The exception skips the rest of the parsing, so --help
  // needs no file on the command line.
  throw RunEnded{platform.standard_output.Write(text) == 0 ? kExitOk : kDumpExitUnreadable};
}

}  // namespace

DumpOptions ParseDumpCommandLine(Platform& platform, const Arguments& arguments) {
  DumpOptions options;
  bool code_page_given = false;
  // The parser's own fault is looked at only after the loop, so a --help among the options it
  // collected is answered before an unknown option is complained about.
  const CommandLine command = ParseOptionsAnywhere(arguments, kOptions);
  // In the order given: the first of --help, --version and a wrong value ends the run.
  for (const GivenOption& option : command.options) {
    const std::string& value = option.value;
    if (option.id == OptionId::kHelp) {
      Answer(platform, kHelp);
    } else if (option.id == OptionId::kVersion) {
      Answer(platform, "bbsdump " BBS_VERSION "\n");
    } else if (option.id == kJsonOption) {
      options.json = true;
    } else if (option.id == kKindOption) {
      // An option given twice keeps its last value, as each one simply overwrites the field; a
      // wrong value ends the run even if a right one follows.
      options.kind = KindFromWord(value);
      if (!options.kind) {
        FailUsage(platform, "unknown kind '" + value + "' (fbases, dir, extended or users)");
      }
    } else if (option.id == kExtendedOption) {
      options.extended_path = value;
    } else if (option.id == kCodePageOption) {
      std::optional<CodePage> code_page = ParseCodePage(value);
      if (!code_page)
        FailUsage(platform, "unknown code page '" + value + "' (" + CodePageNames() + ")");
      options.code_page = *code_page;
      code_page_given = true;
    } else if (option.id == kFilesBbsOption) {
      // Without a form the value is empty and means cd. A form that is not known leaves the
      // listing unset, which the next line reports.
      options.listing = value.empty() ? ListingForm::kCd : ListingFormFromWord(value);
      if (!options.listing)
        FailUsage(platform, "unknown listing form '" + value + "' (cd or echo)");
    } else if (option.id == kSinceOption) {
      options.since = DayFromWord(value);
      if (!options.since) {
        FailUsage(platform, "'" + value + "' is not a day of the calendar as YYYY-MM-DD");
      }
    }
  }
  if (command.fault == OptionFault::kUnknown) {
    FailUsage(platform, "unknown option '" + command.fault_word + "'");
  }
  if (command.fault == OptionFault::kNoValue) {
    FailUsage(platform, "option '" + command.fault_word + "' needs " +
                            (command.fault_word == "--extended" ? "a file" : "a value"));
  }
  // The environment is asked only when --codepage was not given, so a wrong BBS_CODEPAGE does not
  // stop a run that names its own code page.
  if (!code_page_given) {
    // The code page the other tools show the BBS's texts in.
    std::optional<CodePage> code_page = ChosenCodePage(platform.host);
    if (!code_page) {
      FailUsage(platform, "unknown code page '" + *platform.host.GetEnv("BBS_CODEPAGE") +
                              "' in BBS_CODEPAGE (" + CodePageNames() + ")");
    }
    options.code_page = *code_page;
  }
  // Has to be copied before the table's code page may be reset below: JSON is plain ASCII with
  // Unicode escapes and needs the code page in any locale.
  options.json_code_page = *options.code_page;
  // The table is written in the locale's character set, as the other tools write their screen:
  // with a locale that is not UTF-8, bytes 128-255 go out as they are (none still shows them
  // as \xNN).
  if (options.code_page != CodePage::kNone && !LocaleIsUtf8(platform.host)) {
    // Without a code page the texts are not decoded; CodePage::kNone is left in place above
    // because it is a choice of its own, showing those bytes as \xNN.
    options.code_page.reset();
  }
  if (command.parameters.empty()) FailUsage(platform, "no file given");
  if (command.parameters.size() > 1) FailUsage(platform, "one file at a time");
  options.file = command.parameters[0];
  // A kind given by --kind wins, so a file of any name can be shown; the name is only consulted
  // without it.
  if (!options.kind) options.kind = KindFromName(options.file);
  if (!options.kind) {
    FailUsage(platform,
              "cannot tell the kind of '" + options.file + "' from its name; give --kind");
  }
  // Can be checked only now that the kind is known, whether from --kind or from the name. The kind
  // is set from here on, which DumpRecords and WriteFilesBbs rely on when they dereference it.
  if (options.extended_path && *options.kind != BbsFileKind::kDir) {
    FailUsage(platform, "--extended goes with a .DIR file");
  }
  if (options.since && !options.listing) FailUsage(platform, "--since goes with --files-bbs");
  if (options.listing) {
    if (options.json) FailUsage(platform, "--files-bbs writes a listing, not JSON");
    // The other two kinds hold no file entries and lead to no .DIR files, so there is nothing to
    // list from them.
    if (*options.kind != BbsFileKind::kDir && *options.kind != BbsFileKind::kFileBases) {
      FailUsage(platform, "--files-bbs goes with a .DIR file or FBASES.DAT");
    }
  }
  return options;
}

}  // namespace bbs
