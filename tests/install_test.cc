// `cmake --install` of this build into a temporary prefix: the four programs and their manual
// pages land where a Unix system looks for them, the pages render without warnings, and the
// installed programs run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kPrograms = {"romfiler", "echofiler", "shelver", "bbsdump"};

std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

ProcessOptions Plain() {
  ProcessOptions options;
  options.terminal = false;
  options.timeout = std::chrono::milliseconds(60000);
  return options;
}

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new TempDir;
    install_ = new ProcessResult(RunProcess(
        BBS_CMAKE_COMMAND, {"--install", BBS_BUILD_DIR, "--prefix", prefix_->str()}, Plain()));
  }
  static void TearDownTestSuite() {
    delete install_;
    delete prefix_;
  }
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
    ASSERT_TRUE(fs::is_regular_file(Man(program)));
    EXPECT_EQ(ReadFile(Man(program)),
              ReadFile(fs::path(BBS_SOURCE_DIR) / "man" / (program + ".1")));
  }
  EXPECT_EQ(ReadFile(prefix_->path() / "share/doc/bbstools/README.md"),
            ReadFile(fs::path(BBS_SOURCE_DIR) / "README.md"));
  // Nothing but the programs, their pages and the README.
  std::vector<std::string> installed;
  for (const auto& entry : fs::recursive_directory_iterator(prefix_->path())) {
    if (entry.is_regular_file()) installed.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(installed.size(), 2 * kPrograms.size() + 1);
}

TEST_F(InstallTest, InstalledProgramsRun) {
  ASSERT_EQ(install_->exit_code, 0) << install_->console;
  ProcessResult run =
      RunProcess((prefix_->path() / "bin/bbsdump").string(), {"--version"}, Plain());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.standard_output, "bbsdump 1.0\n");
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
  if (!groff) GTEST_SKIP() << "groff is not installed";
  for (const std::string& program : kPrograms) {
    SCOPED_TRACE(program);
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
    std::vector<std::string> wanted = {".SH NAME",        ".SH SYNOPSIS",    ".SH DESCRIPTION",
                                       ".SH ENVIRONMENT", ".SH EXIT STATUS", ".SH EXAMPLES",
                                       "DOS_DRIVE_"};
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
