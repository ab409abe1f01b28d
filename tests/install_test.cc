// `cmake --install` of this build into a temporary prefix: the four programs, their manual
// pages, the README and the licence land where a Unix system looks for them, or wherever the
// GNUInstallDirs variables say; the pages render without warnings, and the installed programs
// run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

// Both install tests build their expectations from this list. A new name needs a page at
// man/<name>.1 and raises the expected file count by two: five programs give 2 * 5 + 2 = 12 files.
const std::vector<std::string> kPrograms = {"romfiler", "echofiler", "shelver", "bbsdump",
                                            "packer"};

// Tries the PATH directories in order and returns the first match, or nullopt when PATH is unset
// or nothing matches.
std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  // An empty entry means the current directory: "/usr/bin::/bin" is searched as /usr/bin, then
  // ".", then /bin.
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// Every file under root, as a path relative to it.
std::set<std::string> InstalledFiles(const fs::path& root) {
  std::set<std::string> files;
  // Directories are walked but not recorded, so an empty one left by the install goes unnoticed by
  // the tests that compare this set.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

// Shared by every process started here: no terminal, and a limit of 60 seconds.
ProcessOptions Plain() {
  ProcessOptions options;
  options.terminal = false;
  options.timeout = std::chrono::milliseconds(60000);
  return options;
}

// Installs once for the whole suite, and the tests then only read the resulting tree, so their
// order doesn't matter. Setup doesn't check the outcome; each test therefore asserts the exit code
// before it looks at any installed file.
class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The prefix has to exist first, because its path goes into the install command.
    prefix_ = new TempDir;
    install_ = new ProcessResult(RunProcess(
        BBS_CMAKE_COMMAND, {"--install", BBS_BUILD_DIR, "--prefix", prefix_->str()}, Plain()));
  }
  static void TearDownTestSuite() {
    delete install_;
    delete prefix_;
  }
  // Gives the page's place under the default layout, such as share/man/man1/shelver.1. It reads
  // prefix_, so it can be called only between suite setup and teardown.
  static fs::path Man(const std::string& program) {
    return prefix_->path() / "share/man/man1" / (program + ".1");
  }

  static TempDir* prefix_;
  static ProcessResult* install_;
};

TempDir* InstallTest::prefix_ = nullptr;
ProcessResult* InstallTest::install_ = nullptr;

TEST_F(InstallTest, PutsEachProgramAndItsManualPageInPlace) {
  ASSERT_EQ(install_->exit_code, 0) << install_->console << install_->standard_output;
  for (const std::string& program : kPrograms) {
    SCOPED_TRACE(program);
    fs::path binary = prefix_->path() / "bin" / program;
    ASSERT_TRUE(fs::is_regular_file(binary));
    EXPECT_EQ(::access(binary.c_str(), X_OK), 0);
    // An assertion rather than an expectation, so a missing page ends the test before its contents
    // are read.
    ASSERT_TRUE(fs::is_regular_file(Man(program)));
    // Pages must arrive exactly as they are in the source tree, with nothing substituted on the
    // way.
    EXPECT_EQ(ReadFile(Man(program)),
              ReadFile(fs::path(BBS_SOURCE_DIR) / "man" / (program + ".1")));
  }
  for (std::string document : {"README.md", "LICENSE"}) {
    EXPECT_EQ(ReadFile(prefix_->path() / "share/doc/bbstools" / document),
              ReadFile(fs::path(BBS_SOURCE_DIR) / document));
  }
  // Nothing but the programs, their pages, the README and the licence.
  EXPECT_EQ(InstalledFiles(prefix_->path()).size(), 2 * kPrograms.size() + 2);
}

// A packager's directories, given to a configure of its own: every program, page and document
// goes where they say. The programs are this build's, put where that configure's build would
// put them.
TEST(InstallDirectoriesTest, EveryFileGoesWhereGnuInstallDirsSays) {
  // A separate build tree keeps these directory settings out of the cache of the build under test.
  TempDir build;
  TempDir prefix;
  // The generator and compiler are those of the running build. The three directories are relative,
  // so the install resolves them against the prefix.
  ProcessResult configure = RunProcess(
      BBS_CMAKE_COMMAND,
      {"-S", BBS_SOURCE_DIR, "-B", build.str(), "-G", BBS_CMAKE_GENERATOR,
       "-DCMAKE_CXX_COMPILER=" BBS_CXX_COMPILER, "-DBBS_TESTS=OFF", "-DCMAKE_INSTALL_BINDIR=games",
       "-DCMAKE_INSTALL_MANDIR=man", "-DCMAKE_INSTALL_DOCDIR=doc/bbs"},
      Plain());
  ASSERT_EQ(configure.exit_code, 0) << configure.console << configure.standard_output;
  for (const std::string& program : kPrograms) {
    // `cmake --install` copies files but builds nothing, so the programs must already be in the
    // new tree's bin directory.
    fs::copy_file(ProgramPath(program), build.Make("bin") / program);
  }
  ProcessResult install =
      RunProcess(BBS_CMAKE_COMMAND, {"--install", build.str(), "--prefix", prefix.str()}, Plain());
  ASSERT_EQ(install.exit_code, 0) << install.console << install.standard_output;

  std::set<std::string> expected = {"doc/bbs/README.md", "doc/bbs/LICENSE"};
  for (const std::string& program : kPrograms) {
    expected.insert("games/" + program);
    expected.insert("man/man1/" + program + ".1");
  }
  // Comparing whole sets catches a stray file as well as a missing one.
  EXPECT_EQ(InstalledFiles(prefix.path()), expected);
}

TEST_F(InstallTest, InstalledProgramsRun) {
  ASSERT_EQ(install_->exit_code, 0) << install_->console;
  ProcessResult run =
      RunProcess((prefix_->path() / "bin/bbsdump").string(), {"--version"}, Plain());
  EXPECT_EQ(run.exit_code, 0);
  // The version macro is a string literal joined in at compile time, and the match is exact,
  // including the newline.
  EXPECT_EQ(run.standard_output, "bbsdump " BBS_PACKAGE_VERSION "\n");
  for (std::string program : {"romfiler", "echofiler", "shelver"}) {
    // Without parameters each shows its usage screen and ends with exit code 1.
    run = RunProcess((prefix_->path() / "bin" / program).string(), {}, Plain());
    EXPECT_EQ(run.exit_code, 1) << program;
    EXPECT_NE(run.console.find("USAGE:"), std::string::npos) << run.console;
  }
}

TEST_F(InstallTest, ManualPagesRenderWithoutWarnings) {
  ASSERT_EQ(install_->exit_code, 0) << install_->console;
  std::optional<std::string> groff = FindOnPath("groff");
  // Skips instead of failing on machines without groff. The install is asserted first, so a broken
  // install is still reported there.
  if (!groff) GTEST_SKIP() << "groff is not installed";
  for (const std::string& program : kPrograms) {
    SCOPED_TRACE(program);
    // -ww turns on all warnings and -z suppresses the formatted page, so whatever reaches the
    // console is a diagnostic.
    ProcessResult run = RunProcess(*groff, {"-ww", "-man", "-z", Man(program).string()}, Plain());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.console, "");  // warnings
  }
}

TEST_F(InstallTest, ManualPagesHoldWhatASysopLooksFor) {
  ASSERT_EQ(install_->exit_code, 0) << install_->console;
  for (const std::string& program : kPrograms) {
    SCOPED_TRACE(program);
    std::string page = ReadFile(Man(program));
    // These are searched for as plain substrings of the roff source, not of the rendered page, so
    // spelling, case and escapes count.
    std::vector<std::string> wanted = {".SH NAME",        ".SH SYNOPSIS",    ".SH DESCRIPTION",
                                       ".SH ENVIRONMENT", ".SH EXIT STATUS", ".SH EXAMPLES",
                                       "DOS_DRIVE_"};
    // Every program but bbsdump must have these too. "standard\nerror" matches only where the
    // source breaks the line between the two words, so rewrapping that paragraph fails the test.
    // "Ctrl\\-C" is roff's escaped hyphen, Ctrl\-C in the page.
    if (program != "bbsdump") {
      wanted.insert(wanted.end(), {".SH PARAMETERS", ".SH FILES", ".SH CONSOLE", "NO_COLOR",
                                   "TERM=dumb", "/dev/tty", "standard\nerror",
                                   ".SH DIFFERENCES FROM THE DOS PROGRAM", "Ctrl\\-C"});
    }
    for (const std::string& text : wanted) {
      EXPECT_NE(page.find(text), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace bbs::testing
