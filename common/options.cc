/*
 * Splits a command line into the options at its front and the parameters after them, and answers
 * help and version requests on standard output. The CommandLine that ParseLeadingOptions gives is
 * what AnswerStandardOptions looks in: an empty result means neither was asked for, a number is an
 * exit code. A word that matches no known option is no error here; it ends the options and stays
 * the first parameter.
 */
#include "common/options.h"

#include <algorithm>

#include "common/exit_codes.h"
#include "common/run_end.h"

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

}  // namespace

bool CommandLine::Has(OptionId id) const {
  return std::any_of(options.begin(), options.end(),
                     [id](const GivenOption& option) { return option.id == id; });
}

std::optional<std::string> CommandLine::Value(OptionId id) const {
  std::optional<std::string> value;
  for (const GivenOption& option : options) {
    // No break, so the last of a repeated option wins; an option given without a value yields an
    // empty string, not nullopt.
    if (option.id == id) value = option.value;
  }
  return value;
}

CommandLine ParseLeadingOptions(const Arguments& arguments, std::span<const KnownOption> known) {
  CommandLine command;
  std::size_t next = 0;
  for (; next < arguments.size(); ++next) {
    std::string_view word = arguments[next];
    if (word == "--") {
      // Steps over the "--" itself, so that what follows is a parameter even if it looks like an
      // option.
      ++next;
      break;
    }
    const KnownOption* match = nullptr;
    std::string value;
    for (const KnownOption& option : known) {
      if (!option.takes_value && word == option.name) {
        // The size test keeps the index below inside the word. With the name "--log", "--log=a"
        // has '=' at 5 and its value from 6 on, "a"; "--log=" gives an empty value, and a bare
        // "--log" does not match.
        match = &option;
      } else if (option.takes_value && word.size() > option.name.size() &&
                 word.starts_with(option.name) && word[option.name.size()] == '=') {
        match = &option;
        value = word.substr(option.name.size() + 1);
      }
      if (match != nullptr) break;
    }
    if (match == nullptr) break;
    command.options.push_back({match->id, std::move(value)});
  }
  command.parameters.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
  return command;
}

std::optional<int> AnswerStandardOptions(Platform& platform, const CommandLine& command,
                                         Program program, const HelpScreen& help) {
  std::string text;
  // Help is tested first, so it wins when both are given.
  if (command.Has(OptionId::kHelp)) {
    TextSink sink;
    Console console(sink, false, nullptr);
    try {
      help(console);
    } catch (const RunEnded&) {
      // The usage screen ends the run it belongs to; here it is all there is.
    }
    // The screen ends with the blank the console leaves before the prompt; a help text ends
    // with its line.
    text = std::move(sink.text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    text += '\n';
  } else if (command.Has(OptionId::kVersion)) {
    text = std::string(CommandName(program)) + " " + std::string(ProgramVersion(program)) +
           " (bbstools " BBS_VERSION ")\n";
  } else {
    return std::nullopt;
  }
  return platform.standard_output.Write(text) == 0 ? kExitOk : kExitStop;
}

int ReportOptionError(Platform& platform, std::string_view program_name, std::string_view message) {
  Console console(platform.console, false, nullptr);
  console.WriteLine(std::string(program_name) + ": " + std::string(message));
  console.Finish();
  return kExitStop;
}

}  // namespace bbs
