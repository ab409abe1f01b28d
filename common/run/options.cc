#include "common/run/options.h"

#include <algorithm>
#include <vector>

#include "common/host/showable_text.h"
#include "common/run/program.h"
#include "common/run/run_end.h"

#ifndef BBS_VERSION
#error "BBS_VERSION is the project's version, set by the build"
#endif

namespace bbs {
namespace {

// The console's text held in memory, never a terminal, so no escape is written.
class TextSink final : public ConsoleSink {
 public:
  int Write(std::string_view bytes) override {
    text.append(bytes);
    return 0;
  }
  bool IsTerminal() const override { return false; }
  void DiscardInput() override {}
  std::string text;
};

// The row a word names: "--name" or "-h" exactly, or "--name=..." for a row that takes a value.
// value receives what follows the "=".
const KnownOption* Match(std::string_view word, std::span<const KnownOption> known,
                         std::string& value) {
  for (const KnownOption& option : known) {
    if (!option.takes_value && word == option.name) return &option;
    if (option.takes_value && word.size() > option.name.size() && word.starts_with(option.name) &&
        word[option.name.size()] == '=') {
      value = word.substr(option.name.size() + 1);
      return &option;
    }
  }
  return nullptr;
}

// The long option a word names, written rightly or not: "--dry-run", "--dry-run=x",
// "--listing" and "--listing=x" all name a row; "-h" and "--frobnicate" name none.
const KnownOption* LongOptionNamed(std::string_view word, std::span<const KnownOption> known) {
  if (!word.starts_with("--")) return nullptr;
  std::string_view name = word.substr(0, word.find('='));
  for (const KnownOption& option : known) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

std::string Quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

// Whether a word begins as an option does, and so is no parameter: with "--", or with a dash
// that is not ASCII's, as a word processor makes "--" or a dash pasted from a document. In
// UTF-8: the hyphens and dashes from U+2010 to U+2015, the minus sign U+2212, the two- and
// three-em dashes U+2E3A and U+2E3B, the small em dash U+FE58, the small hyphen-minus U+FE63
// and the fullwidth hyphen-minus U+FF0D. In the Windows code pages (1250 to 1258) of a console
// that is not UTF-8, the en dash 0x96 and the em dash 0x97: neither can begin a UTF-8 text, and
// in ISO 8859 they are control codes, so no word typed on any console begins with them
// otherwise. Code pages 437 and 866 have no dash above 127.
bool BeginsLikeAnOption(std::string_view word) {
  if (word.starts_with("--")) return true;
  if (word.empty()) return false;
  const auto byte = [&word](std::size_t at) {
    return at < word.size() ? static_cast<unsigned char>(word[at]) : 0;
  };
  if (byte(0) == 0x96 || byte(0) == 0x97) return true;
  if (byte(0) == 0xE2 && byte(1) == 0x80) return byte(2) >= 0x90 && byte(2) <= 0x95;
  if (byte(0) == 0xE2 && byte(1) == 0x88) return byte(2) == 0x92;
  if (byte(0) == 0xE2 && byte(1) == 0xB8) return byte(2) == 0xBA || byte(2) == 0xBB;
  if (byte(0) == 0xEF && byte(1) == 0xB9) return byte(2) == 0x98 || byte(2) == 0xA3;
  if (byte(0) == 0xEF && byte(1) == 0xBC) return byte(2) == 0x8D;
  return false;
}

}  // namespace

bool CommandLine::Has(OptionId id) const {
  return std::any_of(options.begin(), options.end(),
                     [id](const GivenOption& option) { return option.id == id; });
}

std::optional<std::string> CommandLine::Value(OptionId id) const {
  std::optional<std::string> value;
  for (const GivenOption& option : options) {
    if (option.id == id) value = option.value;
  }
  return value;
}

CommandLine ParseLeadingOptions(const Arguments& arguments, std::span<const KnownOption> known) {
  CommandLine command;
  std::size_t next = 0;
  bool ended = false;  // by "--"
  for (; next < arguments.size(); ++next) {
    std::string_view word = arguments[next];
    if (word == "--") {
      ++next;
      ended = true;
      break;
    }
    std::string value;
    if (const KnownOption* match = Match(word, known, value)) {
      command.options.push_back({match->id, std::move(value)});
      continue;
    }
    if (!BeginsLikeAnOption(word)) break;  // the first parameter
    // No parameter begins with "--" or a dash outside ASCII: a word that does is an option the
    // program cannot take.
    if (const KnownOption* named = LongOptionNamed(word, known)) {
      command.error = Quoted(named->name);
      if (named->takes_value) {
        std::string_view value_name = named->value_name.empty() ? "..." : named->value_name;
        command.error +=
            " needs a value: " + std::string(named->name) + "=" + std::string(value_name);
      } else {
        command.error += " takes no value";
      }
    } else {
      command.error = "unknown option " + Quoted(word);
    }
    return command;
  }
  command.parameters.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
  if (ended) return command;
  // An option after a parameter, or a word mistyped for one ("--dryrun", or "dry-run" after an
  // em dash), would otherwise be taken as that parameter (a data path, an ACS); the run stops
  // before it starts instead. So does a "--" among the parameters, which ends nothing there.
  for (const std::string& word : command.parameters) {
    if (BeginsLikeAnOption(word)) {
      command.error = Quoted(word) + " after a parameter; options go before the parameters";
      command.parameters.clear();
      return command;
    }
  }
  return command;
}

CommandLine ParseOptionsAnywhere(const Arguments& arguments, std::span<const KnownOption> known) {
  CommandLine command;
  const auto fail = [&command](OptionFault fault, std::string_view word) {
    command.fault = fault;
    command.fault_word = word;
    command.error = fault == OptionFault::kUnknown ? "unknown option " + Quoted(word)
                                                   : Quoted(word) + " needs a value";
    command.parameters.clear();
    return command;
  };
  bool ended = false;  // by "--"
  for (std::size_t next = 0; next < arguments.size(); ++next) {
    const std::string& word = arguments[next];
    if (ended || word == "-" || !word.starts_with("-")) {
      command.parameters.push_back(word);
      continue;
    }
    if (word == "--") {
      ended = true;
      continue;
    }
    std::string value;
    if (const KnownOption* match = Match(word, known, value)) {
      command.options.push_back({match->id, std::move(value)});
      continue;
    }
    // A row that takes a value, named alone: its value is the next word.
    const auto named = std::find_if(known.begin(), known.end(), [&word](const KnownOption& row) {
      return row.takes_value && row.name == word;
    });
    if (named == known.end()) return fail(OptionFault::kUnknown, word);
    if (!named->value_may_follow || next + 1 == arguments.size()) {
      return fail(OptionFault::kNoValue, named->name);
    }
    command.options.push_back({named->id, arguments[++next]});
  }
  return command;
}

namespace {

// What --help says of the environment, after the options.
std::string EnvironmentHelp() {
  return "ENVIRONMENT:\n"
         "  DOS_DRIVE_X   the host folder of DOS drive X: (DOS_DRIVE_C=/srv/dosbox/c), for\n"
         "                the data path and the download paths; a drive without one does\n"
         "                not exist\n"
         "  BBS_CODEPAGE  the code page of the BBS's texts on a UTF-8 screen: " +
         std::string(kDefaultCodePageName) + " (default),\n                " +
         std::string(kOtherCodePageNames) +
         "\n"
         "  NO_COLOR      when not empty, no colours\n";
}

}  // namespace

std::string OptionsHelp(std::span<const KnownOption> known) {
  struct Line {
    OptionId id;
    std::string names;
    std::string_view description;
  };
  std::vector<Line> lines;
  for (const KnownOption& option : known) {
    std::string name(option.name);
    if (option.takes_value) {
      name += '=';
      name += option.value_name.empty() ? std::string_view("VALUE") : option.value_name;
    }
    auto same = std::find_if(lines.begin(), lines.end(),
                             [&option](const Line& line) { return line.id == option.id; });
    if (same != lines.end()) {
      same->names += ", " + name;
      if (same->description.empty()) same->description = option.description;
    } else {
      lines.push_back({option.id, std::move(name), option.description});
    }
  }
  std::size_t width = 0;
  for (const Line& line : lines) width = std::max(width, line.names.size());
  std::string text = "OPTIONS (before the parameters):\n";
  // What every program takes comes after what this one does.
  for (bool standard : {false, true}) {
    for (const Line& line : lines) {
      if ((line.id == OptionId::kHelp || line.id == OptionId::kVersion) != standard) continue;
      std::string row = "  " + line.names;
      if (!line.description.empty()) {
        row.append(width - line.names.size() + 2, ' ');
        row += line.description;
      }
      text += row + "\n";
    }
  }
  return text;
}

std::optional<int> AnswerStandardOptions(Platform& platform, const CommandLine& command,
                                         const ProgramIdentity& program, const HelpScreen& help,
                                         std::span<const KnownOption> known) {
  if (!command.error.empty()) {
    return ReportOptionError(platform, program.command_name, command.error);
  }
  std::string text;
  if (command.Has(OptionId::kHelp)) {
    TextSink sink;
    Console console(sink, false);
    try {
      help(console);
    } catch (const RunEnded&) {
      // The usage screen ends the run it belongs to; here it is all there is.
    }
    // The screen ends with the blank the console leaves before the prompt; a help text ends
    // with its line.
    text = std::move(sink.text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    if (!program.help_note.empty()) text += "\n\n" + std::string(program.help_note);
    text += "\n\n" + OptionsHelp(known) + "\n" + EnvironmentHelp();
  } else if (command.Has(OptionId::kVersion)) {
    text = std::string(program.command_name) + " " + std::string(program.version) +
           " (bbstools " BBS_VERSION ")\n";
  } else if (!ChosenCodePage(platform.host)) {
    return ReportOptionError(platform, program.command_name,
                             "unknown code page " + Quoted(*platform.host.GetEnv("BBS_CODEPAGE")) +
                                 " in BBS_CODEPAGE; use " + CodePageNames());
  } else {
    return std::nullopt;
  }
  return platform.standard_output.Write(text) == 0 ? kExitOk : kExitStop;
}

int ReportOptionError(Platform& platform, std::string_view program_name, std::string_view message) {
  Console console(platform.console, false);
  console.WriteLine(std::string(program_name) + ": " + std::string(message));
  console.Finish();
  return kExitStop;
}

}  // namespace bbs

namespace bbs {

std::optional<int> TakeReportOptions(Platform& platform, const CommandLine& command,
                                     std::string_view program, TallyKind kind) {
  platform.reporting.program = program;
  platform.reporting.kind = kind;
  platform.reporting.summary = command.Has(OptionId::kSummary);
  if (std::optional<std::string> path = command.Value(OptionId::kReport)) {
    if (path->empty()) return ReportOptionError(platform, program, "--report needs a file name");
    platform.reporting.report_path = *path;
  }
  return std::nullopt;
}

}  // namespace bbs
