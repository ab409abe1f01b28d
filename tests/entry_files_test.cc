// Which files of a download folder may become entries, run as a user runs the programs: a
// regular file of the folder, or a link whose target stays inside it; never a link leading
// outside, one of the installation's own files under another name (a link or a hard link), a
// name of the installation's own files or of a DOS device, nor a file larger than an entry's
// size holds. Each file refused gets its line, listed, unlisted, named by a TIC or looked for by
// SHELVER --by-presence alike.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/records.h"
#include "common/util/crc32.h"
#include "tests/support/archive_maker.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

// A sparse file of size bytes: nothing is written.
void MakeSparse(const fs::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << path;
  ::close(fd);
}

constexpr std::string_view kDownload = "C:\\FILES\\";

// Drive C: is the test's folder: the data in C:\BBS\DATA, base 1 over C:\FILES\ (its .DIR file
// FILES.DIR in the data path), base 2 over C:\OTHER\ keeping its .DIR file there (flag 4), and a
// folder C:\OUTSIDE\ that stands for the rest of the machine (/etc/shadow).
class EntryFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.Make("BBS/DATA");
    files_ = tmp_.Make("FILES");
    other_ = tmp_.Make("OTHER");
    outside_ = tmp_.Make("OUTSIDE");
    WriteRecords(data_ / "USERS.DAT", std::vector<UserRecord>{MakeUser(""), MakeUser("Sysop")});
    WriteFile(data_ / "EXTENDED.DAT", "");
    WriteRecords(other_ / "OTHER.DIR", std::vector<FileEntryRecord>{MakeEntry("OLD     .ZIP")});
    WriteFile(outside_ / "SHADOW", "root:secret");
    WriteBases(0);
  }

  void WriteBases(std::uint8_t flags) {
    WriteRecords(data_ / "FBASES.DAT",
                 std::vector<FileBaseRecord>{
                     MakeBase("Files", "FILES", kDownload, flags),
                     MakeBase("Other", "OTHER", "C:\\OTHER\\", file_base::kFlagDirInDownloadPath)});
  }

  ProcessResult Run(const std::string& program, const std::vector<std::string>& words) {
    ProcessOptions process;
    process.env["DOS_DRIVE_C"] = tmp_.str();
    return RunProcess(ProgramPath(program), words, process);
  }
  ProcessResult Import(const std::string& program, std::vector<std::string> options) {
    WriteBases(program == "romfiler" ? file_base::kFlagCdRom : 0);
    WriteFile(data_ / "EXTENDED.DAT", "");
    fs::remove(data_ / "FILES.DIR");
    for (const char* word : {"1", "0", "C:\\BBS\\DATA", "1"}) options.push_back(word);
    return Run(program, options);
  }

  // The names of base 1's entries, sorted, blanks and all.
  std::vector<std::string> EntryNames() const {
    std::vector<std::string> names;
    for (const FileEntryRecord& entry : ReadRecords<FileEntryRecord>(data_ / "FILES.DIR")) {
      names.push_back(entry.file_name());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  const FileEntryRecord* Entry(const std::vector<FileEntryRecord>& entries, std::string_view name) {
    for (const FileEntryRecord& entry : entries) {
      if (entry.file_name() == name) return &entry;
    }
    return nullptr;
  }

  TempDir tmp_;
  fs::path data_, files_, other_, outside_;
};

// The files of the folder that lead somewhere, each with what it gets.
struct LinkCase {
  const char* name;
  enum Kind { kSymlink, kHardLink } kind;
  fs::path target;      // a link's text as written (relative to the folder, or absolute)
  std::string refusal;  // the line's text after the name; empty: entered
};

class EntryLinksTest : public EntryFilesTest {
 protected:
  void SetUp() override {
    EntryFilesTest::SetUp();
    WriteFile(files_ / "REAL.ZIP", real_);
    fs::create_directories(files_ / "SUB");
    WriteFile(files_ / "SUB" / "DEEP.ZIP", "deep");
    for (const LinkCase& c : Cases()) {
      if (c.kind == LinkCase::kSymlink) {
        fs::create_symlink(c.target, files_ / c.name);
      } else {
        fs::create_hard_link(c.target, files_ / c.name);
      }
    }
  }

  std::vector<LinkCase> Cases() const {
    const std::string out = " is a link leading outside C:\\FILES\\; not entered.";
    const std::string mine = " is one of the BBS's own files; not entered.";
    return {
        {"LEAK.ZIP", LinkCase::kSymlink, "../BBS/DATA/USERS.DAT", out},
        {"FB.ZIP", LinkCase::kSymlink, data_ / "FBASES.DAT", out},
        {"SHADOW.ZIP", LinkCase::kSymlink, outside_ / "SHADOW", out},
        {"ESCAPE.ZIP", LinkCase::kSymlink, "SUB/../../OUTSIDE/SHADOW", out},
        {"ODIR.ZIP", LinkCase::kSymlink, other_ / "OTHER.DIR", out},
        {"HL.ZIP", LinkCase::kHardLink, data_ / "USERS.DAT", mine},
        {"HFB.ZIP", LinkCase::kHardLink, data_ / "FBASES.DAT", mine},
        {"HEXT.ZIP", LinkCase::kHardLink, data_ / "EXTENDED.DAT", mine},
        {"HODIR.ZIP", LinkCase::kHardLink, other_ / "OTHER.DIR", mine},
        {"INLINK.ZIP", LinkCase::kSymlink, "REAL.ZIP", ""},
        {"DOTDOT.ZIP", LinkCase::kSymlink, "../FILES/REAL.ZIP", ""},
        {"SUBLINK.ZIP", LinkCase::kSymlink, files_ / "SUB" / "DEEP.ZIP", ""},
    };
  }

  // The line each refused case gets, each on a new line, and the entries the run must leave
  // (also_entered besides the cases entered).
  void ExpectCases(const ProcessResult& run, const std::vector<std::string>& also_entered = {}) {
    EXPECT_EQ(run.exit_code, 0) << run.console;
    const std::string plain = PlainText(run.console);
    std::vector<std::string> want = also_entered;
    for (const LinkCase& c : Cases()) {
      SCOPED_TRACE(c.name);
      if (!c.refusal.empty()) {
        EXPECT_NE(plain.find("\n" + std::string(c.name) + c.refusal), std::string::npos) << plain;
      } else {
        EXPECT_EQ(plain.find(std::string(c.name) + " is "), std::string::npos) << plain;
        std::string field(c.name);
        const std::size_t dot = field.find('.');
        field = field.substr(0, dot) + std::string(8 - dot, ' ') + field.substr(dot);
        want.push_back(field);
      }
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(EntryNames(), want);
    // Nothing of the machine or of the installation was shown.
    EXPECT_EQ(plain.find("secret"), std::string::npos);
  }

  // The text of REAL.ZIP: an archive whose FILE_ID.DIZ --diz takes.
  const std::string real_ =
      MakeArchive(ArchiveKind::kZip, {{"FILE_ID.DIZ", "From inside the archive\r\n"}});
};

TEST_F(EntryLinksTest, ListedFilesAreEnteredOnlyWhenTheyStayInsideTheFolder) {
  std::string listing;
  for (const LinkCase& c : Cases()) {
    std::string name = c.name;
    name.resize(13, ' ');
    listing += name + "Listed\r\n";
  }
  WriteFile(files_ / "FILES.BBS", listing);
  for (const char* program : {"romfiler", "echofiler"}) {
    SCOPED_TRACE(program);
    WriteFile(files_ / "FILES.BBS", listing);  // ECHOFILER erases it
    // --diz opens the file a link inside the folder leads to.
    ProcessResult run = Import(program, {"--diz"});
    ExpectCases(run);
    const auto entries = ReadRecords<FileEntryRecord>(data_ / "FILES.DIR");
    for (const char* inside : {"INLINK  .ZIP", "DOTDOT  .ZIP"}) {
      const FileEntryRecord* entry = Entry(entries, inside);
      ASSERT_NE(entry, nullptr) << inside;
      EXPECT_EQ(entry->blocks() * 128u + entry->size_remainder(), real_.size()) << inside;
      EXPECT_EQ(entry->description(), "From inside the archive") << inside;
    }
  }
}

TEST_F(EntryLinksTest, ADryRunShowsTheSameLines) {
  std::string listing;
  for (const LinkCase& c : Cases()) listing += std::string(c.name) + " Listed\r\n";
  WriteFile(files_ / "FILES.BBS", listing);
  WriteBases(file_base::kFlagCdRom);
  const auto before = Snapshot(tmp_.path());
  ProcessResult run = Run("romfiler", {"--dry-run", "1", "0", "C:\\BBS\\DATA", "1"});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  const std::string plain = PlainText(run.console);
  for (const LinkCase& c : Cases()) {
    if (c.refusal.empty()) continue;
    EXPECT_NE(plain.find(std::string("\n") + c.name + c.refusal), std::string::npos) << plain;
  }
  EXPECT_EQ(Snapshot(tmp_.path()), before);
}

TEST_F(EntryLinksTest, UnlistedFilesAreEnteredOnlyWhenTheyStayInsideTheFolder) {
  for (const char* program : {"romfiler", "echofiler"}) {
    SCOPED_TRACE(program);
    ProcessResult run = Import(program, {"--unlisted"});
    ExpectCases(run, {"REAL    .ZIP"});
  }
}

TEST_F(EntryLinksTest, TicNamedFilesAreEnteredOnlyWhenTheyStayInsideTheFolder) {
  int n = 0;
  for (const LinkCase& c : Cases()) {
    std::string tic = "File " + std::string(c.name) + "\r\nDesc By a TIC\r\n";
    // The CRC of a file inside is read from the file the link leads to.
    if (std::string_view(c.name) == "INLINK.ZIP") tic += "Crc " + CrcOf(real_) + "\r\n";
    WriteFile(files_ / ("T" + std::to_string(++n) + ".TIC"), tic);
  }
  ProcessResult run = Import("echofiler", {"--listing=tic"});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  const std::string plain = PlainText(run.console);
  n = 0;
  std::vector<std::string> want;
  for (const LinkCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string tic = "T" + std::to_string(++n) + ".TIC";
    EXPECT_EQ(fs::exists(files_ / tic), !c.refusal.empty());
    if (!c.refusal.empty()) {
      EXPECT_NE(plain.find("    " + tic + ": " + c.name + c.refusal + "\n"), std::string::npos)
          << plain;
    }
  }
  EXPECT_EQ(EntryNames(),
            (std::vector<std::string>{"DOTDOT  .ZIP", "INLINK  .ZIP", "SUBLINK .ZIP"}));
}

TEST_F(EntryLinksTest, PresenceTakesARefusedFileOffline) {
  std::vector<FileEntryRecord> entries;
  for (const LinkCase& c : Cases()) entries.push_back(MakeEntry(c.name));
  WriteRecords(data_ / "FILES.DIR", entries);
  ProcessResult run = Run("shelver", {"--by-presence", "1", "C:\\BBS\\DATA"});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  const std::string plain = PlainText(run.console);
  const auto after = ReadRecords<FileEntryRecord>(data_ / "FILES.DIR");
  const std::vector<LinkCase> cases = Cases();
  ASSERT_EQ(after.size(), cases.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    const LinkCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const bool offline = (after[i].status() & file_entry::kStatusOffline) != 0;
    EXPECT_EQ(offline, !c.refusal.empty());
    // The entry is there already: its file is taken as not there.
    std::string refusal = c.refusal;
    if (!refusal.empty()) refusal.replace(refusal.find("not entered"), 11, "taken as not present");
    const std::string line = "\n" + std::string(c.name) + (refusal.empty() ? " is " : refusal);
    // Told once, though each entry is looked at twice.
    const std::size_t at = plain.find(line);
    EXPECT_EQ(at != std::string::npos, !c.refusal.empty()) << plain;
    if (at != std::string::npos) {
      EXPECT_EQ(plain.find(line, at + 1), std::string::npos);
    }
  }
}

// The listing being read, and in a TIC run the TIC, are the installation's files too.
TEST_F(EntryFilesTest, ALinkToTheListingBeingReadIsNotEntered) {
  WriteFile(files_ / "A.ZIP", "a");
  fs::create_symlink("FILES.BBS", files_ / "LIST.ZIP");
  WriteFile(files_ / "FILES.BBS", "A.ZIP        A file\r\nLIST.ZIP     The listing\r\n");
  ProcessResult run = Import("romfiler", {});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_NE(PlainText(run.console).find("\nLIST.ZIP is one of the BBS's own files; not entered."),
            std::string::npos)
      << run.console;
  EXPECT_EQ(EntryNames(), std::vector<std::string>{"A       .ZIP"});

  fs::create_symlink("T1.TIC", files_ / "TIC.ZIP");
  WriteFile(files_ / "T1.TIC", "File TIC.ZIP\r\n");
  ProcessResult tic = Import("echofiler", {"--listing=tic"});
  EXPECT_EQ(tic.exit_code, 0) << tic.console;
  EXPECT_NE(PlainText(tic.console).find("    T1.TIC: TIC.ZIP is one of the BBS's own files"),
            std::string::npos)
      << tic.console;
  EXPECT_TRUE(fs::exists(files_ / "T1.TIC"));
}

// A base that keeps its .DIR file in its download folder: a link there to the .DIR file, which
// the run makes before it reads the listing, leads to one of the installation's files.
TEST_F(EntryFilesTest, ALinkToTheDirFileTheRunMakesIsNotEntered) {
  WriteBases(file_base::kFlagDirInDownloadPath);
  WriteFile(files_ / "A.ZIP", "a");
  fs::create_symlink("FILES.DIR", files_ / "DIR.ZIP");  // leads nowhere yet
  WriteFile(files_ / "FILES.BBS", "A.ZIP        A file\r\nDIR.ZIP      The base itself\r\n");
  ProcessResult run = Run("echofiler", {"1", "0", "C:\\BBS\\DATA", "1"});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_NE(PlainText(run.console).find("\nDIR.ZIP is one of the BBS's own files; not entered."),
            std::string::npos)
      << run.console;
  const auto entries = ReadRecords<FileEntryRecord>(files_ / "FILES.DIR");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].file_name(), "A       .ZIP");
}

// A base whose download folder is the data directory: the installation's files by their names,
// in any letter case, and DOS devices' names, are never entered, though each is a regular file
// there.
TEST_F(EntryFilesTest, NamesOfTheInstallationsFilesAndOfDevicesAreNeverEntered) {
  struct NameCase {
    const char* name;
    bool own;  // else a device's
  };
  const std::vector<NameCase> cases = {
      {"USERS.DAT", true},    {"fbases.dat", true},   {"Extended.Dat", true}, {"OTHERS.DIR", true},
      {"BBSTOOLS.JNL", true}, {"DESCRIPT.ION", true}, {"CON.ZIP", false},     {"nul", false},
      {"AUX.TXT", false},     {"COM1.ZIP", false},    {"lpt9", false},        {"PRN.ARJ", false},
      {"Clock$.Zip", false},
  };
  WriteFile(data_ / "BBSTOOLS.JNL", "");
  WriteFile(data_ / "DESCRIPT.ION", "");
  std::string listing;
  for (const NameCase& c : cases) {
    if (!fs::exists(data_ / c.name) && !c.own) WriteFile(data_ / c.name, "a file on this host");
    std::string name = c.name;
    name.resize(13, ' ');
    listing += name + "Listed\r\n";
  }
  WriteFile(data_ / "GOOD.ZIP", "good");
  listing += "GOOD.ZIP     Listed\r\n";
  auto bases = [&](std::uint8_t flags) {
    WriteRecords(data_ / "FBASES.DAT",
                 std::vector<FileBaseRecord>{MakeBase("Data", "FILES", "C:\\BBS\\DATA\\", flags),
                                             MakeBase("Others", "OTHERS", "C:\\OTHER\\")});
  };
  WriteRecords(data_ / "OTHERS.DIR", std::vector<FileEntryRecord>{MakeEntry("OLD     .ZIP")});

  // ROMFILER: a listed own file's line; a device's name is no DOS file name, not found.
  WriteFile(data_ / "FILES.BBS", listing + "FILES.BBS    The listing itself\r\n");
  bases(file_base::kFlagCdRom);
  ProcessResult rom = Run("romfiler", {"1", "0", "C:\\BBS\\DATA", "1"});
  EXPECT_EQ(rom.exit_code, 0) << rom.console;
  std::string plain = PlainText(rom.console);
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = c.own ? std::string("\n") + c.name + " is one of the BBS's own files"
                                   : std::string("File not found - C:\\BBS\\DATA\\") + c.name;
    EXPECT_NE(plain.find(line), std::string::npos) << plain;
  }
  EXPECT_NE(plain.find("\nFILES.BBS is one of the BBS's own files"), std::string::npos) << plain;
  EXPECT_EQ(EntryNames(), std::vector<std::string>{"GOOD    .ZIP"});

  // ECHOFILER's TICs: each keeps its TIC with its line.
  fs::remove(data_ / "FILES.DIR");
  WriteFile(data_ / "EXTENDED.DAT", "");
  bases(0);
  int n = 0;
  for (const NameCase& c : cases) {
    WriteFile(data_ / ("T" + std::to_string(++n) + ".TIC"), "File " + std::string(c.name));
  }
  WriteFile(data_ / "T99.TIC", "File FILES.BBS");
  ProcessResult echo = Run("echofiler", {"--listing=tic", "1", "0", "C:\\BBS\\DATA", "1"});
  EXPECT_EQ(echo.exit_code, 0) << echo.console;
  plain = PlainText(echo.console);
  n = 0;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tic = "T" + std::to_string(++n) + ".TIC";
    EXPECT_TRUE(fs::exists(data_ / tic));
    const std::string why = c.own ? std::string(c.name) + " is one of the BBS's own files"
                                  : std::string("its File names no DOS file in this folder");
    EXPECT_NE(plain.find("    " + tic + ": " + why), std::string::npos) << plain;
  }
  EXPECT_NE(plain.find("    T99.TIC: FILES.BBS is one of the BBS's own files"), std::string::npos)
      << plain;
  EXPECT_FALSE(fs::exists(data_ / "FILES.DIR") && !EntryNames().empty());
}

// Bytes 128-255 of a name are characters as DOS stored them: only ASCII letters fold.
TEST_F(EntryFilesTest, PresenceFindsNamesWithBytesAbove127AsStored) {
  WriteFile(files_ / "CAF\x90.TXT", "caf");
  WriteFile(files_ / "na\xefve.doc", "naive");
  // The entry's name, and whether its file is there: in code page 437 \x90 is "É", and in
  // Latin-1 \xCF and \xEF are "Ï" and "ï", which DOS does not take for one name.
  const std::vector<std::string> names = {"CAF\x90    .TXT", "caf\x90.txt", "NA\xEFVE   .DOC",
                                          "NA\xCFVE   .DOC", "CAF\x80    .TXT"};
  const std::vector<bool> present = {true, true, true, false, false};
  std::vector<FileEntryRecord> entries;
  for (const std::string& name : names) entries.push_back(MakeEntry(name));
  WriteRecords(data_ / "FILES.DIR", entries);
  ProcessResult run = Run("shelver", {"--by-presence", "1", "C:\\BBS\\DATA"});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  const auto after = ReadRecords<FileEntryRecord>(data_ / "FILES.DIR");
  ASSERT_EQ(after.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ((after[i].status() & file_entry::kStatusOffline) == 0, present[i]) << "entry " << i;
  }
}

// A file larger than an entry's 32-bit size holds is never entered, whatever its TIC's Size
// says; sizes are compared whole. The files are sparse: nothing of them is written.
TEST_F(EntryFilesTest, AFileTooLargeForAnEntryIsNotEntered) {
  constexpr std::uint64_t kFiveGb = 5'000'000'000;
  constexpr std::uint64_t kJustOver = (std::uint64_t{1} << 32) + 5;
  MakeSparse(files_ / "BIG.ISO", kFiveGb);
  MakeSparse(files_ / "OVER.ISO", kJustOver);
  MakeSparse(files_ / "EDGE.ISO", 0xFFFFFFFF);  // the largest that fits
  WriteFile(files_ / "T1.TIC", "File BIG.ISO\r\nSize 5000000000\r\n");
  WriteFile(files_ / "T2.TIC", "File OVER.ISO\r\nSize 5\r\n");
  WriteFile(files_ / "T3.TIC", "File EDGE.ISO\r\nSize 4294967295\r\n");
  WriteFile(files_ / "T4.TIC", "File EDGE.ISO\r\nSize 4294967296\r\n");  // one more
  const std::string too_large = " is 4 GiB or more, too large for a file entry; not entered.";

  ProcessResult tic = Import("echofiler", {"--listing=tic"});
  EXPECT_EQ(tic.exit_code, 0) << tic.console;
  std::string plain = PlainText(tic.console);
  EXPECT_NE(plain.find("    T1.TIC: BIG.ISO" + too_large + "\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("    T2.TIC: OVER.ISO" + too_large + "\n"), std::string::npos) << plain;
  EXPECT_TRUE(fs::exists(files_ / "T1.TIC"));
  EXPECT_TRUE(fs::exists(files_ / "T2.TIC"));
  EXPECT_FALSE(fs::exists(files_ / "T3.TIC"));
  EXPECT_NE(plain.find("    T4.TIC: EDGE.ISO does not match its Size"), std::string::npos) << plain;
  auto entries = ReadRecords<FileEntryRecord>(data_ / "FILES.DIR");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].file_name(), "EDGE    .ISO");

  for (const char* left : {"T1.TIC", "T2.TIC", "T4.TIC"}) fs::remove(files_ / left);
  for (const char* program : {"romfiler", "echofiler"}) {
    SCOPED_TRACE(program);
    for (const bool listed : {true, false}) {
      SCOPED_TRACE(listed ? "listed" : "unlisted");
      fs::remove(files_ / "FILES.BBS");
      if (listed) {
        WriteFile(files_ / "FILES.BBS",
                  "BIG.ISO      Big\r\nOVER.ISO     Over\r\nEDGE.ISO     Edge\r\n");
      }
      ProcessResult run = Import(
          program, listed ? std::vector<std::string>{} : std::vector<std::string>{"--unlisted"});
      EXPECT_EQ(run.exit_code, 0) << run.console;
      plain = PlainText(run.console);
      EXPECT_NE(plain.find("\nBIG.ISO" + too_large), std::string::npos) << plain;
      EXPECT_NE(plain.find("\nOVER.ISO" + too_large), std::string::npos) << plain;
      EXPECT_EQ(EntryNames(), std::vector<std::string>{"EDGE    .ISO"});
    }
  }
}

}  // namespace
}  // namespace bbs::testing
