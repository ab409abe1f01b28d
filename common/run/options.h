#pragma once

// The options a program takes before its positional parameters, as Unix tools do:
//   romfiler --help
//   romfiler --dry-run --listing=indented 1 10 C:\BBS\DATA
// Options end at the first word that is not one (or at "--", which is dropped). No parameter of
// the programs begins with "--" or with a dash outside ASCII (an en or em dash, a minus sign), so
// a word that does is an option, or one mistyped, wherever it stands: before the parameters, one
// that no row of the program's table takes as written ("--frobnicate", "--dry-run=yes",
// "--listing" without its value, an em dash and "dry-run") is refused by name; after the first
// parameter (unless a "--" ended the options), every such word is refused ("--dry-run",
// "--dryrun", "--" itself), so that a misplaced or mistyped option never becomes a data path or
// an ACS. Either way nothing is run. Any other word beginning with a dash ("-h" after a
// parameter, "-1", an ACS) is a parameter as it always was. A new option is a row in a
// program's table, and both checks know it; one written "--name=value" takes a value.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/run/console.h"
#include "common/run/platform.h"
#include "common/run/screens.h"

namespace bbs {

// Which option a row is: the ones below, which more than one program takes, and a program's own,
// each an OwnOption numbered in the program's own table.
enum class OptionId {
  kHelp,
  kVersion,
  kDryRun,
  kListing,
  kDiz,
  kSkipExisting,
  kUnlisted,
  kUpdate,
  kSummary,
  kReport,
  // A program's own options, which no other program takes, are numbered from here on
  // (OwnOption), in the program's own files.
  kFirstOwn = 1000,
};
// The nth option of a program's own (from 0).
constexpr OptionId OwnOption(int n) {
  return static_cast<OptionId>(static_cast<int>(OptionId::kFirstOwn) + n);
}

struct KnownOption {
  std::string_view name;  // as typed: "--help", "-h"
  OptionId id;
  bool takes_value = false;  // given as "--name=value"
  // The row's line in --help: what the option does, in a few words. A row without one is
  // another name of the row with its id before it ("--help, -h").
  std::string_view description = {};
  std::string_view value_name = {};  // "FORMAT" shows as "--listing=FORMAT"
  // With ParseOptionsAnywhere, the value may also be the next word ("--kind dir").
  bool value_may_follow = false;
};

struct GivenOption {
  OptionId id;
  std::string value;  // empty for an option without a value
};

// What is wrong with a command line ParseOptionsAnywhere cannot take.
enum class OptionFault {
  kNone,
  kUnknown,  // a word that names no row, as typed ("--frobnicate", "--json=1", "-x")
  kNoValue,  // a row that takes a value, given without one
};

struct CommandLine {
  std::vector<GivenOption> options;  // in the order given
  Arguments parameters;              // everything after the options
  // Why the program cannot take the command line (no "program: " before it), or empty.
  std::string error;
  // With ParseOptionsAnywhere, the fault and the word it is about: the word as typed, or the
  // row's name for kNoValue.
  OptionFault fault = OptionFault::kNone;
  std::string fault_word;
  bool Has(OptionId id) const;
  // The value of the last one given, or nothing when it was not given.
  std::optional<std::string> Value(OptionId id) const;
};

// --help, -h and --version: what every program takes.
inline constexpr KnownOption kStandardOptions[] = {
    {"--help", OptionId::kHelp, false, "show this screen, then stop"},
    {"-h", OptionId::kHelp},
    {"--version", OptionId::kVersion, false, "show the version, then stop"},
};

// --dry-run: what every program that changes files takes.
inline constexpr KnownOption kDryRunOption = {
    "--dry-run", OptionId::kDryRun, false,
    "change nothing on disk; say what a real run would change"};

// --summary and --report=FILE: what every program that changes files takes.
inline constexpr KnownOption kSummaryOption = {
    "--summary", OptionId::kSummary, false,
    "end with what the run did to each file base, and a total"};
inline constexpr KnownOption kReportOption = {
    "--report", OptionId::kReport, true, "write what the run did to FILE, as JSON lines", "FILE"};

// Takes --summary and --report=FILE into platform's reporting, for the program named program
// with counts of kind; an empty FILE is an error, given as the exit code.
std::optional<int> TakeReportOptions(Platform& platform, const CommandLine& command,
                                     std::string_view program, TallyKind kind);

CommandLine ParseLeadingOptions(const Arguments& arguments, std::span<const KnownOption> known);

// The options of a tool that only reads (bbsdump), taken as GNU tools take them: a word that
// begins with "-" (but "-" alone) is an option wherever it stands, up to "--", which is dropped
// and makes every word after it a parameter; a row that takes a value has it after "=" or, when
// it says value_may_follow, as the next word, whatever that word is. The options are gathered
// in order up to the first word the table cannot take, which ends the parsing with its fault,
// so that a caller that answers the options in order answers the earlier ones first.
CommandLine ParseOptionsAnywhere(const Arguments& arguments, std::span<const KnownOption> known);

// What a program writes for --help: its banner and usage screen, written to the console given.
using HelpScreen = std::function<void(Console& console)>;

// The options of a table as --help lists them: a heading, then one line per option (its other
// names on the same line), --help and --version last.
std::string OptionsHelp(std::span<const KnownOption> known);

// Answers a command line the program cannot take with its error (ReportOptionError), or else
// --help (the help screen as plain text, then OptionsHelp of known) or --version (the program's
// own version and the package's, "romfiler 1.10 (bbstools 1.0)") on standard output, and gives
// the exit code: 0, or 1 for the error or when standard output cannot be written. Gives nothing
// when none of these applies and the run goes on.
std::optional<int> AnswerStandardOptions(Platform& platform, const CommandLine& command,
                                         const ProgramIdentity& program, const HelpScreen& help,
                                         std::span<const KnownOption> known);

// A command line the program cannot take: "romfiler: " and the message on the console, and the
// exit code 1.
int ReportOptionError(Platform& platform, std::string_view program_name, std::string_view message);

}  // namespace bbs
