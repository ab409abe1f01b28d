#pragma once

// The options a program takes before its positional parameters, as Unix tools do:
//   romfiler --help
//   romfiler --version
// Options end at the first parameter that is not a known option, or at "--" (which is dropped).
// A word that only looks like an option ("--foo", or "--help" after a parameter) stays a
// positional parameter, so every command line the programs took before keeps its meaning and
// the program's own checks answer it as they always did. A new option is a row in a program's
// table; one written "--name=value" takes a value.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/program.h"

namespace bbs {

enum class OptionId { kHelp, kVersion, kDryRun, kListing, kSkipExisting, kUnlisted };

struct KnownOption {
  std::string_view name;  // as typed: "--help", "-h"
  OptionId id;
  bool takes_value = false;  // given as "--name=value"
};

struct GivenOption {
  OptionId id;
  std::string value;  // empty for an option without a value
};

struct CommandLine {
  std::vector<GivenOption> options;  // in the order given
  Arguments parameters;              // everything after the options
  bool Has(OptionId id) const;
  // The value of the last one given, or nothing when it was not given.
  std::optional<std::string> Value(OptionId id) const;
};

// --help, -h and --version: what every program takes.
inline constexpr KnownOption kStandardOptions[] = {
    {"--help", OptionId::kHelp},
    {"-h", OptionId::kHelp},
    {"--version", OptionId::kVersion},
};

// --dry-run: what every program that changes files takes.
inline constexpr KnownOption kDryRunOption = {"--dry-run", OptionId::kDryRun};

CommandLine ParseLeadingOptions(const Arguments& arguments, std::span<const KnownOption> known);

// What a program writes for --help: its banner and usage screen, written to the console given.
using HelpScreen = std::function<void(Console& console)>;

// Answers --help (the help screen as plain text) or --version ("romfiler 1.0") on
// standard output and gives the exit code: 0, or 1 when standard output cannot be written.
// Gives nothing when neither was asked for and the run goes on.
std::optional<int> AnswerStandardOptions(Platform& platform, const CommandLine& command,
                                         std::string_view program_name, const HelpScreen& help);

// A command line the program cannot take: "romfiler: " and the message on the console, and the
// exit code 1.
int ReportOptionError(Platform& platform, std::string_view program_name, std::string_view message);

}  // namespace bbs
