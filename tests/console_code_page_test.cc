// The console in the terminal's character set: with a UTF-8 locale the BBS's texts (base names,
// listed names) show bytes 128-255 as the characters of the installation's code page, chosen
// with BBS_CODEPAGE; elsewhere the bytes go out as they are. What the host gives (a path typed
// on the command line) is never decoded, and the files keep their bytes. The programs run as
// processes under a pseudo-terminal, and every console byte is checked.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/records.h"
#include "common/run/program.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/process_run.h"
#include "tests/support/reports.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kShelverBanner =
    "\x1b[92mSHELVER \x1b[97mv1.01 \x1b[36m: \x1b[93mToggles the offline status of files in "
    "Renegade file bases\x1b[36m - Quillbrook Ltd.\r\n"
    "  Freeware for Renegade sysops, from the \x1b[97mQ\x1b[36muillbrook Ltd. toolbox\r\n"
    "\r\n";

// "Café ¢ ╔═╗" in code page 437: é is 130, ¢ is 155 (a lone 8-bit control to some terminals),
// the box corner and line 201, 205 and 187.
constexpr std::string_view kBaseName = "Caf\x82 \x9b \xc9\xcd\xbb";

TEST(ConsoleCodePageTest, BaseNamesInTheTerminalsCharacterSet) {
  TempDir tmp;
  fs::path data = tmp.Make("DATA");
  WriteRecords(data / "FBASES.DAT", std::vector{MakeBase(kBaseName, "AREA1", "")});
  WriteFile(data / "AREA1.DIR", "");
  const std::string fbases = ReadFile(data / "FBASES.DAT");
  struct Case {
    const char* label;
    std::map<std::string, std::string> env;
    std::string shown;  // the base name on the screen
  };
  const std::string raw(kBaseName);
  const std::vector<Case> cases = {
      {"UTF-8, code page 437 by default", {{"LANG", "C.UTF-8"}}, "Café ¢ ╔═╗"},
      {"code page 437 named", {{"LANG", "en_GB.utf8"}, {"BBS_CODEPAGE", "cp437"}}, "Café ¢ ╔═╗"},
      {"code page 866", {{"LANG", "C.UTF-8"}, {"BBS_CODEPAGE", "866"}}, "CafВ Ы ╔═╗"},
      {"none", {{"LANG", "C.UTF-8"}, {"BBS_CODEPAGE", "none"}}, "Caf\\x82 \\x9B \\xC9\\xCD\\xBB"},
      {"LC_CTYPE alone", {{"LC_CTYPE", "de_DE.UTF-8@euro"}}, "Café ¢ ╔═╗"},
      // Elsewhere the bytes go out as before.
      {"no locale", {}, raw},
      {"a locale of another character set", {{"LANG", "de_DE.ISO-8859-1"}}, raw},
      {"LC_ALL before LANG", {{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, raw},
      {"code page without UTF-8", {{"LANG", "C"}, {"BBS_CODEPAGE", "866"}}, raw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProcessOptions options;
    options.env = c.env;
    ProcessResult run = RunProcess(ProgramPath("shelver"), {"1", data.string()}, options);
    EXPECT_EQ(run.exit_code, 0) << run.standard_output;
    EXPECT_EQ(run.console, std::string(kShelverBanner) + "\x1b[93mArea \x1b[91m1: \x1b[35m" +
                               c.shown + "\x1b[94m Processing... \x1b[90mDone.\r\n\x1b[0m");
    EXPECT_EQ(ReadFile(data / "FBASES.DAT"), fbases);  // the name keeps its bytes
  }
}

// A path typed on the command line is the host's text, in the terminal's own character set: it
// is shown as typed, whatever the code page of the BBS.
TEST(ConsoleCodePageTest, APathFromTheCommandLineIsShownAsTyped) {
  TempDir tmp;
  const std::string typed = tmp.str() +
                            "/donn\xc3\xa9"
                            "es";  // "données" in UTF-8
  for (const char* code_page : {"437", "866", "none"}) {
    SCOPED_TRACE(code_page);
    ProcessOptions options;
    options.env = {{"LANG", "C.UTF-8"}, {"BBS_CODEPAGE", code_page}};
    ProcessResult shelver = RunProcess(ProgramPath("shelver"), {"1", typed}, options);
    EXPECT_EQ(shelver.exit_code, 1);
    EXPECT_EQ(shelver.console, std::string(kShelverBanner) + "\x1b[91m" + typed +
                                   "/ - Path Not Found.\r\n\x1b[37m \x1b[0m");
    ProcessResult romfiler = RunProcess(ProgramPath("romfiler"), {"1", "1", typed}, options);
    EXPECT_EQ(romfiler.exit_code, 1);
    EXPECT_TRUE(
        romfiler.console.ends_with("\x1b[91m" + typed + "/ -- Path Not Found.\r\n\x1b[37m \x1b[0m"))
        << romfiler.console;
  }
  // The file a failure names starts with the typed path too.
  fs::path data = typed;
  fs::create_directories(data);
  WriteRecords(data / "USERS.DAT", std::vector{MakeUser("Nobody"), MakeUser("Sysop")});
  WriteRecords(data / "FBASES.DAT", std::vector{MakeBase("Base", "AREA1", "")});
  ProcessOptions options;
  options.env = {{"LANG", "C.UTF-8"}};
  ProcessResult failed = RunProcess(ProgramPath("romfiler"), {"1", "1", typed}, options);
  EXPECT_EQ(failed.exit_code, 2);
  EXPECT_TRUE(WithoutEndLines(failed.console)
                  .ends_with("\x1b[91mCould not open " + typed +
                             "/Extended.DAT: No such file or directory\r\n\x1b[37mAn empty "
                             "EXTENDED.DAT will do: create one in " +
                             typed + "/, then run again.\r\n\x1b[0m"))
      << WithoutEndLines(failed.console);
}

// A progress line is padded by the characters shown, not by the bytes: "ééé" is three
// characters and six bytes in UTF-8. (No listed name holds such a byte any more, a DOS name
// being ASCII; the console's padding is kept right for any text all the same.)
TEST(ConsoleCodePageTest, ProgressLinesArePaddedByCharacters) {
  MemoryConsole sink(/*terminal=*/true);
  Console console(sink, /*escapes=*/false);
  console.set_code_page(CodePage::kCp437);
  console.WriteProgress("    \x82\x82\x82.ZIP     ");
  console.WriteProgress("    A.Z     ");
  console.WriteLine();
  console.Finish();
  EXPECT_EQ(sink.text,
            "    ééé.ZIP     \r"      // 16 characters
            "    A.Z         \r\n");  // 12, and 4 blanks over the rest of the line before
}

// BBS_CODEPAGE takes what bbsdump's --codepage takes; any other value stops the run before
// anything is read, whatever the locale.
TEST(ConsoleCodePageTest, AnUnknownCodePageStopsTheRun) {
  TempDir tmp;
  fs::path data = tmp.Make("DATA");
  WriteRecords(data / "FBASES.DAT", std::vector{MakeBase("Base", "AREA1", "")});
  WriteFile(data / "AREA1.DIR", std::string(146, 'x'));
  const auto before = Snapshot(tmp.path());
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    ProcessOptions options;
    options.terminal = false;
    options.env = {{"LANG", locale}, {"BBS_CODEPAGE", "850"}};
    ProcessResult run = RunProcess(ProgramPath("shelver"), {"1", data.string()}, options);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console,
              "shelver: unknown code page \"850\" in BBS_CODEPAGE; use 437, 866 or none\n");
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(Snapshot(tmp.path()), before);
  }
}

TEST(ConsoleCodePageTest, TheLocaleSaysWhetherTheConsoleTakesUtf8) {
  struct Case {
    std::map<std::string, std::string> env;  // LC_ALL, LC_CTYPE, LANG
    bool utf8;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{{"LANG", "C.UTF-8"}}, true},
      {{{"LANG", "en_US.utf8"}}, true},
      {{{"LANG", "sr_RS.UTF-8@latin"}}, true},
      {{{"LANG", "C"}}, false},
      {{{"LANG", "POSIX"}}, false},
      {{{"LANG", "ru_RU.KOI8-R"}}, false},
      {{{"LANG", "UTF-8"}}, false},  // a character set needs its "."
      {{{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, false},
      {{{"LC_ALL", ""}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, true},  // empty counts as unset
      {{{"LC_CTYPE", "C"}, {"LANG", "C.UTF-8"}}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c.env) shown += name + "=" + value + " ";
    SCOPED_TRACE(shown);
    PosixHost real;
    FaultHost host(real);
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) host.UnsetEnv(name);
    for (const auto& [name, value] : c.env) host.SetEnv(name, value);
    EXPECT_EQ(LocaleIsUtf8(host), c.utf8);
  }
}

}  // namespace
}  // namespace bbs::testing
