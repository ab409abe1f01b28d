// Each program's man page and its --help name the same options: every option of the page's
// OPTIONS is on the help screen, and every option of the help screen in OPTIONS; and the same
// listing formats for --listing.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"

namespace bbs::testing {
namespace {

// "--listing" of "--listing=FORMAT", "--kind" of "--kind KIND", "-h" of "-h,".
std::string OptionName(std::string word) {
  const std::size_t end = word.find_first_of("=, \"");
  if (end != std::string::npos) word.resize(end);
  return word;
}

// The options each tag of the page's OPTIONS names: the line after a .TP, its escaped dashes
// plain ("\-\-dry\-run" is --dry-run). Each value a tag names ("--listing=tic") goes in
// values.
std::set<std::string> ManPageOptions(const std::string& page, std::set<std::string>* values) {
  std::set<std::string> options;
  std::istringstream lines(page);
  std::string line, before;
  bool in_options = false;
  while (std::getline(lines, line)) {
    if (line.starts_with(".SH")) in_options = line == ".SH OPTIONS";
    if (in_options && before == ".TP") {
      std::string plain;
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line.compare(i, 2, "\\-") == 0) {
          plain += '-';
          ++i;
        } else {
          plain += line[i];
        }
      }
      std::istringstream words(plain);
      std::string word;
      while (words >> word) {
        if (word.starts_with("\"")) word.erase(0, 1);
        if (!word.starts_with("-")) continue;
        options.insert(OptionName(word));
        if (const std::size_t is = word.find('=');
            is != std::string::npos && is + 1 < word.size()) {
          values->insert(word.substr(0, word.find_first_of(" \"", is)));
        }
      }
    }
    before = line;
  }
  return options;
}

// The formats the help screen's --listing line names, as --listing=FORMAT: "listing format:
// renegade (default), indented" gives --listing=renegade and --listing=indented.
std::set<std::string> HelpListingValues(const std::string& help) {
  std::set<std::string> values;
  const std::size_t line = help.find("  --listing=FORMAT");
  if (line == std::string::npos) return values;
  const std::size_t from = help.find(": ", line);
  std::istringstream words(help.substr(from + 2, help.find('\n', from) - from - 2));
  std::string word;
  while (words >> word) {
    if (word == "(default),") continue;
    if (word.ends_with(",")) word.pop_back();
    if (word != "(default)") values.insert("--listing=" + word);
  }
  return values;
}

// The options of the help screen: the first column of each line that starts, indented, with
// a dash and another dash or a letter ("  --dry-run   ...", "  --help, -h   ...").
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("  -") || line.size() < 4 || line[3] == ' ') continue;
    const std::string column = line.substr(2, line.find("  ", 2) - 2);
    std::istringstream words(column);
    std::string word;
    while (words >> word) {
      if (word.starts_with("-")) options.insert(OptionName(word));
    }
  }
  return options;
}

TEST(ManPagesTest, EachPageNamesTheOptionsOfItsHelpScreen) {
  for (const char* program : {"romfiler", "echofiler", "shelver", "bbsdump", "packer"}) {
    SCOPED_TRACE(program);
    ProcessOptions options;
    options.terminal = false;
    ProcessResult help = RunProcess(ProgramPath(program), {"--help"}, options);
    ASSERT_EQ(help.exit_code, 0);
    const std::set<std::string> in_help = HelpOptions(help.standard_output);
    std::set<std::string> values_in_page;
    const std::set<std::string> in_page = ManPageOptions(
        ReadFile(std::string(BBS_SOURCE_DIR) + "/man/" + program + ".1"), &values_in_page);
    EXPECT_GE(in_help.size(), 4u) << help.standard_output;
    EXPECT_EQ(in_page, in_help);
    EXPECT_EQ(values_in_page, HelpListingValues(help.standard_output));
  }
}

}  // namespace
}  // namespace bbs::testing
