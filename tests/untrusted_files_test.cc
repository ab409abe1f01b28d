// What the importers make of files they cannot trust: names and paths holding control
// characters (shown so that none acts on the terminal; such names are never files), data files
// that are read-only (read all the same), and FIFOs, directories or devices where a listing or
// a data file should be (treated as missing, never waited on).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "common/host/showable_text.h"
#include "common/util/ascii.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

// Names that retitle the terminal and clear its screen when written to it as they are.
const std::string kRetitle = "\x1b]0;owned\x07";
const std::string kClear = "\x1b[2J";

std::string Line(std::string name, const std::string& description) {
  if (name.size() < 13) name.resize(13, ' ');
  return name + description + "\r\n";
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The only escapes on the console are the program's own: its colours and the banner's clear.
void ExpectNoEscapeFromTheFiles(const std::string& console) {
  EXPECT_EQ(Occurrences(console, "\x1b]"), 0u);
  EXPECT_LE(Occurrences(console, kClear), 1u);
  EXPECT_EQ(console.find('\x07'), std::string::npos);
}

class UntrustedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.Make("DATA");
    files_ = tmp_.Make("FILES");
    WriteRecords(data_ / "USERS.DAT", std::vector{MakeUser("Nobody"), MakeUser("Sysop")});
    WriteFile(data_ / "EXTENDED.DAT", "");
  }
  // One base, on the CD-ROM for ROMFILER or an echo base for ECHOFILER, downloading from path.
  void OneBase(const std::string& program, const std::string& path) {
    std::uint8_t flags = program == "romfiler" ? file_base::kFlagCdRom : 0;
    WriteRecords(data_ / "FBASES.DAT", std::vector{MakeBase("Base", "BASE", path, flags)});
  }
  std::string Download() const { return files_.string() + "/"; }
  ProcessResult Run(const std::string& program, bool terminal = true) {
    ProcessOptions options;
    options.terminal = terminal;
    options.timeout = std::chrono::seconds(10);  // a run that waits on a FIFO fails, not hangs
    return RunProcess(ProgramPath(program), {"1", "0", data_.string(), "1"}, options);
  }
  std::vector<FileEntryRecord> Entries() const {
    return ReadRecords<FileEntryRecord>(data_ / "BASE.DIR");
  }

  TempDir tmp_;
  fs::path data_;
  fs::path files_;
};

TEST(ShowableTextTest, ControlCharactersBecomeTheirHexNumbers) {
  struct Case {
    std::string bytes, shown, console;
  };
  const std::vector<Case> cases = {
      {"PLAIN.ZIP", "PLAIN.ZIP", "PLAIN.ZIP"},
      {kRetitle, "\\x1B]0;owned\\x07", "\\x1B]0;owned\\x07"},
      {std::string("a\0b\x7f\x1f", 5), "a\\x00b\\x7F\\x1F", "a\\x00b\\x7F\\x1F"},
      {"\xe9\x80\xff", "\xe9\x80\xff", "\xe9\x80\xff"},  // the code page's own characters
      {"line\n", "line\\x0A", "line\n"},                 // the console's own line end stays
      {"progress\r", "progress\\x0D", "progress\r"},
      {"a\rb\n\n", "a\\x0Db\\x0A\\x0A", "a\\x0Db\\x0A\n"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowableText(c.bytes));
    EXPECT_EQ(ShowableText(c.bytes), c.shown);
    EXPECT_EQ(ShowableConsoleText(c.bytes), c.console);
  }
}

TEST_F(UntrustedFilesTest, RomfilerShowsNamesAndPathsWithControlCharactersHarmlessly) {
  OneBase("romfiler", Download());
  WriteFile(files_ / "A.ZIP", "a");
  WriteFile(files_ / kClear, "a file of that name is not one either");
  WriteFile(files_ / "FILES.BBS",
            Line(kRetitle, "retitles") + Line(kClear, "clears") + Line("A.ZIP", "a plain name"));
  ProcessResult run = Run("romfiler");
  EXPECT_EQ(run.exit_code, 0) << run.standard_output;
  ExpectNoEscapeFromTheFiles(run.console);
  std::string plain = PlainText(run.console);
  EXPECT_NE(plain.find("File not found - " + Download() + "\\x1B]0;owned\\x07\n"),
            std::string::npos)
      << plain;
  EXPECT_NE(plain.find("File not found - " + Download() + "\\x1B[2J\n"), std::string::npos)
      << plain;
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].file_name(), "A       .ZIP");

  // A download path from FBASES.DAT is shown the same way.
  OneBase("romfiler", files_.string() + kClear + "/");
  ProcessResult missing = Run("romfiler");
  EXPECT_EQ(missing.exit_code, 1);
  ExpectNoEscapeFromTheFiles(missing.console);
  EXPECT_NE(
      PlainText(missing.console).find("Directory Not Found - " + files_.string() + "\\x1B[2J/\n"),
      std::string::npos)
      << PlainText(missing.console);
}

TEST_F(UntrustedFilesTest, EchofilerSkipsNamesWithControlCharacters) {
  OneBase("echofiler", Download());
  for (const std::string& name : {kRetitle, kClear, std::string("A.ZIP")}) {
    WriteFile(files_ / name, "delivered");
  }
  WriteFile(files_ / "FILES.BBS",
            Line(kRetitle, "retitles") + Line(kClear, "clears") + Line("A.ZIP", "a plain name"));
  ProcessResult run = Run("echofiler");
  EXPECT_EQ(run.exit_code, 0) << run.standard_output;
  ExpectNoEscapeFromTheFiles(run.console);
  EXPECT_EQ(Occurrences(PlainText(run.console), "\\x1B"), 0u);  // never shown at all
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].file_name(), "A       .ZIP");
  EXPECT_FALSE(fs::exists(files_ / "FILES.BBS"));
  EXPECT_TRUE(fs::exists(files_ / kRetitle));  // the files stay where they are
}

// A listed name DOS cannot hold (a character it does not allow, a byte of 128 or more) is
// treated as any listed file that is not there, though the host holds a file of that name:
// ROMFILER reports it, ECHOFILER passes over it, and neither makes an entry.
TEST_F(UntrustedFilesTest, ListedNamesDosCannotHoldMakeNoEntry) {
  const std::vector<std::string> names = {"A+B.ZIP", "A;B.ZIP",     "A[1].ZIP",       "A=B.ZIP",
                                          "A,B.ZIP", "caf\x82.zip", "CAF\xC3\x89.ZIP"};
  for (const std::string program : {"romfiler", "echofiler"}) {
    SCOPED_TRACE(program);
    OneBase(program, Download());
    fs::remove(data_ / "BASE.DIR");
    std::string listing;
    for (const std::string& name : names) {
      WriteFile(files_ / name, "on the host");
      listing += Line(name, "a name DOS cannot hold");
    }
    WriteFile(files_ / "GOOD.ZIP", "good");
    WriteFile(files_ / "FILES.BBS", listing + Line("GOOD.ZIP", "a DOS name"));
    ProcessResult run = Run(program);
    EXPECT_EQ(run.exit_code, 0) << run.standard_output;
    ASSERT_EQ(Entries().size(), 1u);
    EXPECT_EQ(Entries()[0].file_name(), "GOOD    .ZIP");
    std::string plain = PlainText(run.console);
    EXPECT_EQ(Occurrences(plain, "File not found - "), program == "romfiler" ? names.size() : 0u)
        << plain;
    if (program == "romfiler") {
      EXPECT_NE(plain.find("File not found - " + Download() + "A+B.ZIP\n"), std::string::npos)
          << plain;
    }
  }
}

TEST_F(UntrustedFilesTest, ReadOnlyUsersAndBasesImportAsEver) {
  for (const std::string program : {"romfiler", "echofiler"}) {
    SCOPED_TRACE(program);
    TempDir tmp;
    data_ = tmp.Make("DATA");
    files_ = tmp.Make("FILES");
    WriteRecords(data_ / "USERS.DAT", std::vector{MakeUser("Nobody"), MakeUser("Sysop")});
    WriteFile(data_ / "EXTENDED.DAT", "");
    OneBase(program, Download());
    WriteFile(files_ / "A.ZIP", "a");
    WriteFile(files_ / "FILES.BBS", Line("A.ZIP", "a plain name"));
    BBS_MAKE_READ_ONLY_OR_SKIP(data_ / "USERS.DAT");
    BBS_MAKE_READ_ONLY_OR_SKIP(data_ / "FBASES.DAT");
    ProcessResult run = Run(program, false);
    EXPECT_EQ(run.exit_code, 0) << run.standard_output << run.console;
    ASSERT_EQ(Entries().size(), 1u);
    EXPECT_EQ(Entries()[0].uploader_name(), "Sysop");
  }
}

// What is in place of a listing or a data file, and where it is.
enum class Thing { kFifo, kDirectory, kDevice };

void MakeThing(const fs::path& path, Thing thing) {
  fs::remove(path);
  switch (thing) {
    case Thing::kFifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
      break;
    case Thing::kDirectory:
      fs::create_directory(path);
      break;
    case Thing::kDevice:
      fs::create_symlink("/dev/zero", path);
      break;
  }
}

TEST_F(UntrustedFilesTest, OnlyRegularFilesAreRead) {
  struct Case {
    std::string program;
    std::string file;  // in FILES for the listing, else in DATA
    int exit_code;
    std::string shown;  // a line the console holds
  };
  const std::vector<Case> cases = {
      {"romfiler", "FILES.BBS", 0, "File Not Found - " + Download() + "FILES.BBS"},
      {"echofiler", "FILES.BBS", 0, "Done."},
      {"romfiler", "USERS.DAT", 1, "USERS.DAT -- File Not Found."},
      {"echofiler", "USERS.DAT", 1, "USERS.DAT -- File Not Found."},
      {"romfiler", "FBASES.DAT", 2, ""},  // as a missing one: the open fails with 2
      {"echofiler", "EXTENDED.DAT", 2, ""},
      {"shelver", "FBASES.DAT", 1, "FBASES.DAT - File Not Found."},
  };
  for (Thing thing : {Thing::kFifo, Thing::kDirectory, Thing::kDevice}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.program + " with " + c.file + " as thing " +
                   std::to_string(static_cast<int>(thing)));
      OneBase(c.program, Download());
      WriteFile(files_ / "A.ZIP", "a");
      WriteFile(files_ / "FILES.BBS", Line("A.ZIP", "a plain name"));
      MakeThing((c.file == "FILES.BBS" ? files_ : data_) / c.file, thing);
      ProcessOptions options;
      options.terminal = false;
      options.timeout = std::chrono::seconds(10);
      std::vector<std::string> arguments = {"1", "0", data_.string(), "1"};
      if (c.program == "shelver") arguments = {"1", data_.string()};
      ProcessResult run = RunProcess(ProgramPath(c.program), arguments, options);
      // A directory where a data file must open is a directory where a file was wanted: 5. The
      // device is a link to one, and a link is never opened: refused as the link it is, 5.
      const bool opened = c.exit_code == 2;
      int exit_code =
          (thing == Thing::kDirectory || thing == Thing::kDevice) && opened ? 5 : c.exit_code;
      EXPECT_EQ(run.exit_code, exit_code) << run.standard_output << run.console;
      EXPECT_NE(run.console.find(c.shown), std::string::npos) << run.console;
      if (thing == Thing::kDevice && opened) {
        // The name as the program spells it: Fbases.DAT, Extended.DAT.
        const std::string shown = c.file.substr(0, 1) +
                                  FoldCase(c.file.substr(1, c.file.find('.') - 1)) +
                                  c.file.substr(c.file.find('.'));
        EXPECT_NE(run.console.find(shown + " is a symbolic link; nothing was changed.\n"),
                  std::string::npos)
            << run.console;
      }
      if (exit_code > 1) {
        EXPECT_TRUE(run.standard_output.starts_with("Runtime error 00" + std::to_string(exit_code)))
            << run.standard_output;
      }
      if (c.file == "FILES.BBS" && fs::exists(data_ / "BASE.DIR")) {
        EXPECT_TRUE(Entries().empty());  // nothing was read from it
      }
      // Put back what the next case needs.
      fs::remove_all((c.file == "FILES.BBS" ? files_ : data_) / c.file);
      if (c.file == "USERS.DAT") {
        WriteRecords(data_ / "USERS.DAT", std::vector{MakeUser("Nobody"), MakeUser("Sysop")});
      }
      if (c.file == "EXTENDED.DAT") WriteFile(data_ / "EXTENDED.DAT", "");
      fs::remove(data_ / "BASE.DIR");
    }
  }
}

}  // namespace
}  // namespace bbs::testing
