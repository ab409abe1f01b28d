// The options before the positional parameters: --help, -h and --version answered on standard
// output for each program, and words that only look like options left to the program's own
// checks as before.

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/options.h"
#include "importers/importer.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"
#include "toggler/shelver.h"

namespace bbs::testing {
namespace {

// "MAJOR.MINOR", digits on both sides of one dot.
bool IsVersionNumber(std::string_view text) {
  std::size_t dot = text.find('.');
  auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dot != std::string_view::npos && digits(text.substr(0, dot)) &&
         digits(text.substr(dot + 1));
}

ProcessOptions WithoutTerminal() {
  ProcessOptions options;
  options.terminal = false;
  return options;
}

TEST(CommandLineOptionsTest, HelpAndVersionOnStandardOutput) {
  const std::map<std::string, std::span<const KnownOption>> tables = {
      {"romfiler", ImporterOptions()},
      {"echofiler", ImporterOptions()},
      {"shelver", ShelverOptions()},
  };
  for (const auto& [program, table] : tables) {
    SCOPED_TRACE(program);
    // The usage screen as the program shows it without parameters and without a terminal.
    ProcessResult usage = RunProcess(ProgramPath(program), {}, WithoutTerminal());
    ASSERT_EQ(usage.exit_code, 1);
    std::string screen = usage.console;
    while (!screen.empty() && (screen.back() == ' ' || screen.back() == '\n')) screen.pop_back();
    ASSERT_NE(screen.find("USAGE:"), std::string::npos);
    // After the usage screen as it was, every option of the program's table.
    const std::string help_text = screen + "\n\n" + OptionsHelp(table);
    for (const KnownOption& option : table) {
      EXPECT_NE(help_text.find(option.name), std::string::npos) << option.name;
      if (!option.description.empty()) {
        EXPECT_NE(help_text.find(option.description), std::string::npos) << option.name;
      }
    }

    for (const char* word : {"--help", "-h"}) {
      SCOPED_TRACE(word);
      ProcessResult help = RunProcess(ProgramPath(program), {word});  // under a terminal
      EXPECT_EQ(help.exit_code, 0);
      EXPECT_EQ(help.standard_output, help_text);  // plain text, no escape
      EXPECT_EQ(help.console, "");                 // nothing on the terminal
    }
    // Help wins over whatever follows it.
    EXPECT_EQ(RunProcess(ProgramPath(program), {"--help", "1", "2", "3"}).standard_output,
              help_text);

    // --version: the program's own version, the one its banner shows after a "v", then the
    // package's, on one line.
    std::size_t v = screen.find(" v");
    ASSERT_NE(v, std::string::npos);
    std::string own = screen.substr(v + 2, screen.find(' ', v + 2) - (v + 2));
    ASSERT_TRUE(IsVersionNumber(own)) << own;
    ProcessResult version = RunProcess(ProgramPath(program), {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.standard_output,
              std::string(program) + " " + own + " (bbstools " BBS_PACKAGE_VERSION ")\n");
    EXPECT_EQ(version.console, "");
  }
}

// One line an option, its other names beside it, the descriptions in one column, what every
// program takes last.
TEST(CommandLineOptionsTest, HelpListsEveryOptionOfTheTable) {
  constexpr KnownOption kKnown[] = {
      {"--help", OptionId::kHelp, false, "show this screen"},
      {"-h", OptionId::kHelp},
      {"--version", OptionId::kVersion, false, "show the version"},
      {"--dry-run", OptionId::kDryRun, false, "change nothing"},
      {"--listing", OptionId::kListing, true, "read FORMAT", "FORMAT"},
  };
  EXPECT_EQ(OptionsHelp(kKnown),
            "OPTIONS (before the parameters):\n"
            "  --dry-run         change nothing\n"
            "  --listing=FORMAT  read FORMAT\n"
            "  --help, -h        show this screen\n"
            "  --version         show the version\n");
  // The programs' own tables: every line within 80 columns, the importers' --listing with its
  // value.
  for (std::span<const KnownOption> table : {ImporterOptions(), ShelverOptions()}) {
    std::string text = OptionsHelp(table);
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      EXPECT_LT(end - start, 80u) << text.substr(start, end - start);
      start = end + 1;
    }
  }
  EXPECT_NE(OptionsHelp(ImporterOptions()).find("\n  --listing=FORMAT  "), std::string::npos);
  EXPECT_NE(OptionsHelp(ShelverOptions()).find("\n  --dry-run  "), std::string::npos);
}

TEST(CommandLineOptionsTest, WordsThatOnlyLookLikeOptionsStayParameters) {
  TempDir tmp;
  // An unknown option is the first of three parameters (dropped, two would be too few): the
  // run goes on to look for USERS.DAT.
  ProcessResult unknown =
      RunProcess(ProgramPath("romfiler"), {"--bogus", "1", tmp.str()}, WithoutTerminal());
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.standard_output, "");
  EXPECT_NE(unknown.console.find("USERS.DAT -- File Not Found."), std::string::npos)
      << unknown.console;
  // After a parameter, --help is a parameter too: here SHELVER's ACS, with no FBASES.DAT found.
  ProcessResult late =
      RunProcess(ProgramPath("shelver"), {"1", tmp.str(), "--help"}, WithoutTerminal());
  EXPECT_EQ(late.exit_code, 1);
  EXPECT_EQ(late.standard_output, "");
  EXPECT_NE(late.console.find("FBASES.DAT - File Not Found."), std::string::npos) << late.console;
}

TEST(CommandLineOptionsTest, LeadingOptionsEndAtTheFirstParameterOrAtDoubleDash) {
  constexpr KnownOption kKnown[] = {
      {"--help", OptionId::kHelp},
      {"--version", OptionId::kVersion},
      {"--listing", OptionId::kVersion, true},  // any id: a row that takes a value
  };
  struct Case {
    Arguments arguments;
    std::vector<std::string> options;  // "h", "v" or "v=VALUE" in order
    Arguments parameters;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{"1", "10", "C:\\BBS"}, {}, {"1", "10", "C:\\BBS"}},
      {{"--help"}, {"h"}, {}},
      {{"--version", "--help", "1"}, {"v", "h"}, {"1"}},
      {{"--listing=indented", "1"}, {"v=indented"}, {"1"}},
      {{"--listing", "1"}, {}, {"--listing", "1"}},  // the value is written with "="
      {{"--listing=", "1"}, {"v"}, {"1"}},           // an empty value
      {{"--helpme", "1"}, {}, {"--helpme", "1"}},
      {{"1", "--help"}, {}, {"1", "--help"}},
      {{"--", "--help", "1"}, {}, {"--help", "1"}},
      {{"--help", "--", "--version"}, {"h"}, {"--version"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& word : c.arguments) shown += "[" + word + "]";
    SCOPED_TRACE(shown);
    CommandLine command = ParseLeadingOptions(c.arguments, kKnown);
    std::vector<std::string> options;
    for (const GivenOption& option : command.options) {
      std::string text = option.id == OptionId::kHelp ? "h" : "v";
      if (!option.value.empty()) text += "=" + option.value;
      options.push_back(text);
    }
    EXPECT_EQ(options, c.options);
    EXPECT_EQ(command.parameters, c.parameters);
  }
}

}  // namespace
}  // namespace bbs::testing
