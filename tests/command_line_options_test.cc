// The options before the positional parameters: --help, -h and --version answered on standard
// output for each program; an option out of place, or one the program does not take, stopping
// the run before it starts; and words that only look like options left to the program's own
// checks as before.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/run/options.h"
#include "importers/importer.h"
#include "shelver/shelver.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"
#include "tests/support/sample_installation.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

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
      {"romfiler", ImporterOptions(ListingOrigin::kCdRom)},
      {"echofiler", ImporterOptions(ListingOrigin::kFileEcho)},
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
    // After the usage screen as it was (and for ECHOFILER the line that says what its default
    // does not), every option of the program's table, then the environment the programs read,
    // the drive variables first.
    const std::string note =
        program == "echofiler"
            ? "\n\nA base with the CD-ROM flag is never imported, with or without a range of bases."
            : "";
    const std::string help_start =
        screen + note + "\n\n" + OptionsHelp(table) + "\nENVIRONMENT:\n  DOS_DRIVE_X ";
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
      EXPECT_TRUE(help.standard_output.starts_with(help_start)) << help.standard_output;
      EXPECT_NE(help.standard_output.find("NO_COLOR"), std::string::npos);
      EXPECT_EQ(help.standard_output.find('\x1b'), std::string::npos);  // plain text
      EXPECT_EQ(help.console, "");                                      // nothing on the terminal
    }
    // Help wins over whatever follows it.
    EXPECT_EQ(RunProcess(ProgramPath(program), {"--help", "1", "2", "3"}).standard_output,
              RunProcess(ProgramPath(program), {"--help"}).standard_output);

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
  for (std::span<const KnownOption> table :
       {ImporterOptions(ListingOrigin::kCdRom), ImporterOptions(ListingOrigin::kFileEcho),
        ShelverOptions()}) {
    std::string text = OptionsHelp(table);
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      EXPECT_LT(end - start, 80u) << text.substr(start, end - start);
      start = end + 1;
    }
  }
  EXPECT_NE(OptionsHelp(ImporterOptions(ListingOrigin::kCdRom)).find("\n  --listing=FORMAT  "),
            std::string::npos);
  EXPECT_NE(OptionsHelp(ShelverOptions()).find("\n  --dry-run  "), std::string::npos);
}

TEST(CommandLineOptionsTest, AnOptionOutOfPlaceStopsTheRunBeforeAnythingIsChanged) {
  TempDir tmp;
  Installation installation = BuildInstallation(tmp.path(), {});
  const std::map<std::string, std::string> before = Snapshot(tmp.path());
  ProcessOptions options = WithoutTerminal();
  options.env["DOS_DRIVE_C"] = installation.drive_variable();
  const std::string data = installation.data_path;
  struct Case {
    const char* program;
    Arguments arguments;
    std::string message;  // the console's one line, after "PROGRAM: "
  };
  const std::vector<Case> cases = {
      // Each of these would otherwise be a real run: the option the ACS, a fourth parameter or
      // the base range.
      {"shelver",
       {"2", data, "--dry-run"},
       R"("--dry-run" after a parameter; options go before the parameters)"},
      {"shelver",
       {"2", data, "--help"},
       R"("--help" after a parameter; options go before the parameters)"},
      {"shelver",
       {"2", data, "--version"},
       R"("--version" after a parameter; options go before the parameters)"},
      {"shelver",
       {"--dry-run", "2", "--dry-run", data},
       R"("--dry-run" after a parameter; options go before the parameters)"},
      {"shelver",
       {"2", data, "--", "--dry-run"},
       R"("--" after a parameter; options go before the parameters)"},
      // Mistyped options: no option of the program, and no parameter either.
      {"shelver",
       {"2", data, "--dryrun"},
       R"("--dryrun" after a parameter; options go before the parameters)"},
      {"shelver",
       {"2", data, "--Dry-Run"},
       R"("--Dry-Run" after a parameter; options go before the parameters)"},
      {"shelver",
       {"2", data, "\u2014dry-run"},  // an em dash pasted from a document
       "\"\u2014dry-run\" after a parameter; options go before the parameters"},
      {"shelver",
       {"2", data, "s255", "--dryrun"},  // no "Too many parameters" run
       R"("--dryrun" after a parameter; options go before the parameters)"},
      {"romfiler",
       {"2", "5", data, "\u2013diz"},  // an en dash
       "\"\u2013diz\" after a parameter; options go before the parameters"},
      {"echofiler",
       {"1", "1", data, "1-4", "--unlisted-files"},
       R"("--unlisted-files" after a parameter; options go before the parameters)"},
      {"echofiler",
       {"1", "1", "\227dry-run", data},  // an em dash typed on a Windows-1252 console
       "\"\227dry-run\" after a parameter; options go before the parameters"},
      {"romfiler",
       {"2", "5", data, "--listing=indented"},
       R"("--listing=indented" after a parameter; options go before the parameters)"},
      {"romfiler",
       {"2", "5", data, "1-4", "--listing"},
       R"("--listing" after a parameter; options go before the parameters)"},
      {"echofiler",
       {"1", "1", data, "--dry-run=yes"},
       R"("--dry-run=yes" after a parameter; options go before the parameters)"},
      // Before the parameters a word beginning with "--" that the table does not take is named.
      {"romfiler", {"--frobnicate", "1", "10", data}, R"(unknown option "--frobnicate")"},
      {"shelver", {"--dry-run", "--acs=s20", "2", data}, R"(unknown option "--acs=s20")"},
      {"echofiler",
       {"--listing", "1", "1", data},
       R"("--listing" needs a value: --listing=FORMAT)"},
      {"shelver", {"--dry-run=no", "2", data}, R"("--dry-run" takes no value)"},
      {"shelver", {"--listing=indented", "2", data}, R"(unknown option "--listing=indented")"},
      {"shelver", {"\u2014dry-run", "2", data}, "unknown option \"\u2014dry-run\""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& word : c.arguments) shown += " " + word;
    SCOPED_TRACE(c.program + shown);
    ProcessResult result = RunProcess(ProgramPath(c.program), c.arguments, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.console, std::string(c.program) + ": " + c.message + "\n");
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(Snapshot(tmp.path()), before);
  }
}

TEST(CommandLineOptionsTest, ShortWordsAndWordsAfterDoubleDashStayParameters) {
  TempDir tmp;
  Installation installation = BuildInstallation(tmp.path(), {});
  ProcessOptions options = WithoutTerminal();
  options.env["DOS_DRIVE_C"] = installation.drive_variable();
  const fs::path fbases = tmp.path() / "DATA" / "FBASES.DAT";
  for (const char* acs : {"-h", "--help"}) {
    SCOPED_TRACE(acs);
    // "-h" after a parameter is an ACS; after "--", so is "--help".
    Arguments arguments = {"1-2", installation.data_path, acs};
    if (std::string_view(acs).starts_with("--")) arguments.insert(arguments.begin(), "--");
    ProcessResult result = RunProcess(ProgramPath("shelver"), arguments, options);
    EXPECT_EQ(result.exit_code, 0) << result.console;
    std::vector<FileBaseRecord> bases = ReadRecords<FileBaseRecord>(fbases);
    ASSERT_GE(bases.size(), 3u);
    EXPECT_EQ(bases[0].acs(), acs);
    EXPECT_EQ(bases[1].acs(), acs);
    EXPECT_NE(bases[2].acs(), acs);
  }
}

TEST(CommandLineOptionsTest, LeadingOptionsEndAtTheFirstParameterOrAtDoubleDash) {
  constexpr KnownOption kKnown[] = {
      {"--help", OptionId::kHelp},
      {"-h", OptionId::kHelp},
      {"--version", OptionId::kVersion},
      {"--listing", OptionId::kVersion, true},  // any id: a row that takes a value
  };
  struct Case {
    Arguments arguments;
    std::vector<std::string> options;  // "h", "v" or "v=VALUE" in order
    Arguments parameters;
    std::string error;
  };
  const std::string kAfter = " after a parameter; options go before the parameters";
  const std::vector<Case> cases = {
      {{}, {}, {}, ""},
      {{"1", "10", "C:\\BBS"}, {}, {"1", "10", "C:\\BBS"}, ""},
      {{"--help"}, {"h"}, {}, ""},
      {{"-h", "--version", "--help", "1"}, {"h", "v", "h"}, {"1"}, ""},
      {{"--listing=indented", "1"}, {"v=indented"}, {"1"}, ""},
      {{"--listing=", "1"}, {"v"}, {"1"}, ""},  // an empty value
      {{"--", "--help", "1"}, {}, {"--help", "1"}, ""},
      {{"--help", "--", "--version"}, {"h"}, {"--version"}, ""},
      {{"--", "1", "--help"}, {}, {"1", "--help"}, ""},
      // Words with one ASCII dash after a parameter are parameters, and so is a word with a
      // dash outside ASCII after its first character, or a byte 0x96 or 0x97 inside UTF-8.
      {{"1", "-h", "-", "-1", "-s20", "a\u2014b", "\u00e9\u0097", "\u2016x", "\u2017x"},
       {},
       {"1", "-h", "-", "-1", "-s20", "a\u2014b", "\u00e9\u0097", "\u2016x", "\u2017x"},
       ""},
      // Any word after a parameter that begins with "--" or a dash outside ASCII is refused.
      {{"1", "--"}, {}, {}, R"("--")" + kAfter},
      {{"1", "---"}, {}, {}, R"("---")" + kAfter},
      {{"1", "--frobnicate"}, {}, {}, R"("--frobnicate")" + kAfter},
      {{"1", "2", "-h", "--dryrun"}, {}, {}, R"("--dryrun")" + kAfter},
      {{"1", "\u2010x"}, {}, {}, "\"\u2010x\"" + kAfter},  // hyphen
      {{"1", "\u2011x"}, {}, {}, "\"\u2011x\"" + kAfter},  // non-breaking hyphen
      {{"1", "\u2012x"}, {}, {}, "\"\u2012x\"" + kAfter},  // figure dash
      {{"1", "\u2013x"}, {}, {}, "\"\u2013x\"" + kAfter},  // en dash
      {{"1", "\u2014"}, {}, {}, "\"\u2014\"" + kAfter},    // em dash alone
      {{"1", "\u2015x"}, {}, {}, "\"\u2015x\"" + kAfter},  // horizontal bar
      {{"1", "\u2212x"}, {}, {}, "\"\u2212x\"" + kAfter},  // minus sign
      {{"1", "\u2E3Ax"}, {}, {}, "\"\u2E3Ax\"" + kAfter},  // two-em dash
      {{"1", "\u2E3Bx"}, {}, {}, "\"\u2E3Bx\"" + kAfter},  // three-em dash
      {{"1", "\uFE58x"}, {}, {}, "\"\uFE58x\"" + kAfter},  // small em dash
      {{"1", "\uFE63x"}, {}, {}, "\"\uFE63x\"" + kAfter},  // small hyphen-minus
      {{"1", "\uFF0Dx"}, {}, {}, "\"\uFF0Dx\"" + kAfter},  // fullwidth hyphen-minus
      {{"1", "\x96x"}, {}, {}, "\"\x96x\"" + kAfter},      // Windows-1252 en dash
      {{"1", "\x97x"}, {}, {}, "\"\x97x\"" + kAfter},      // and em dash
      {{"\u2013help", "1"}, {}, {}, "unknown option \"\u2013help\""},
      {{"-x", "--help"}, {}, {}, R"("--help")" + kAfter},
      {{"1", "--help"}, {}, {}, R"("--help")" + kAfter},
      {{"1", "2", "--version=2"}, {}, {}, R"("--version=2")" + kAfter},
      {{"--help", "1", "--listing=x", "--help"}, {"h"}, {}, R"("--listing=x")" + kAfter},
      {{"1", "--", "--listing"}, {}, {}, R"("--")" + kAfter},
      {{"--helpme", "1"}, {}, {}, R"(unknown option "--helpme")"},
      {{"--help", "---", "1"}, {"h"}, {}, R"(unknown option "---")"},
      {{"--listing", "1"}, {}, {}, R"("--listing" needs a value: --listing=...)"},
      {{"--version=1"}, {}, {}, R"("--version" takes no value)"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& word : c.arguments) shown += "[" + word + "]";
    SCOPED_TRACE(shown);
    CommandLine command = ParseLeadingOptions(c.arguments, kKnown);
    EXPECT_EQ(command.error, c.error);
    if (!c.error.empty()) continue;  // nothing else is looked at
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
