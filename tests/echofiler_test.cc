// ECHOFILER end to end: the real program run under a pseudo-terminal (or with no terminal) on
// installations built in a temporary folder, checked by its console bytes, its exit code and
// the files it leaves behind, byte for byte.

#include "importers/echofiler.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/records.h"
#include "common/host/host.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/process_run.h"
#include "tests/support/reports.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

// --- Expected bytes, built here field by field rather than with the program's own encoders.

std::string Counted(std::string_view text, std::size_t capacity) {
  std::string bytes(1, static_cast<char>(text.size()));
  bytes += text;
  bytes.resize(capacity + 1, '\0');
  return bytes;
}

std::string U16(std::uint32_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

std::string U32(std::int32_t value) {
  auto bits = static_cast<std::uint32_t>(value);
  return U16(bits & 0xFFFF) + U16(bits >> 16);
}

std::string TwoDigits(int value) {
  return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

struct Expected {
  std::string name;  // as stored: "A       .ZIP"
  std::string description;
  std::uint32_t size;
  std::int32_t extended = -1;
};

constexpr std::uint16_t kUploader = 1;
constexpr std::string_view kUploaderName = "Sysop Name";

// A .DIR record as ECHOFILER writes it with ratio 1 and the uploader above.
std::string EntryBytes(const Expected& entry, const HostDate& date) {
  std::string date_text =
      TwoDigits(date.month) + "/" + TwoDigits(date.day) + "/" + TwoDigits(date.year % 100);
  int day_number = ((date.year - 1993) * 365 + 2895 + 30 * date.month + date.day) & 0xFFFF;
  std::string bytes = Counted(entry.name, 12) + Counted(entry.description, 60) +
                      U16(entry.size / 1024 + 1) + U16(0) +
                      std::string(1, static_cast<char>(entry.size % 128)) + U16(entry.size / 128) +
                      U16(kUploader) + Counted(kUploaderName, 36) + Counted(date_text, 8) +
                      U16(day_number) + U32(entry.extended) + std::string(11, '\0');
  EXPECT_EQ(bytes.size(), 146u);
  return bytes;
}

std::string EntriesBytes(const std::vector<Expected>& entries, const HostDate& date) {
  std::string bytes;
  for (const Expected& entry : entries) bytes += EntryBytes(entry, date);
  return bytes;
}

std::string ExtendedBytes(std::string_view line1) {
  return Counted(line1, 50) + Counted("", 50) + Counted("", 50) + Counted("", 50);
}

// --- Expected console bytes under a pseudo-terminal (which turns "\n" into "\r\n").

const std::string kBanner =
    "\x1b[2J\x1b[H\x1b[92mECHOFILER \x1b[97mv1.00 \x1b[36m: \x1b[93mImports files from SDN echoes "
    "into Renegade file bases\x1b[36m - Quillbrook Ltd.\r\n  Freeware for Renegade sysops, from "
    "the \x1b[97mQ\x1b[36muillbrook Ltd. toolbox\r\n";
// The banner and the empty line written once EXTENDED.DAT is open.
const std::string kStart = kBanner + "\r\n";

std::string Area(int base, std::string_view name) {
  return "\x1b[93mArea \x1b[91m" + std::to_string(base) + ": \x1b[35m" + std::string(name) +
         "\x1b[94m --  Importing...\r\n";
}

// The progress lines of a base's imported names, ended by a line break.
// On a terminal each line is padded with blanks to cover the longest before it.
std::string Imported(const std::vector<std::string>& names) {
  std::string bytes = "\x1b[90m";
  std::size_t widest = 0;
  for (const std::string& name : names) {
    std::string line = "    " + name + "     ";
    widest = std::max(widest, line.size());
    line.resize(widest, ' ');
    bytes += line + "\r";
  }
  return bytes + "\r\n";
}

// "Done" and "." at the end; when the last thing written was light blue (an area line), "Done"
// needs no colour change.
const std::string kDone = "\x1b[94mDone\x1b[90m.\x1b[37m\r\n\x1b[0m";
const std::string kDoneAfterArea = "Done\x1b[90m.\x1b[37m\r\n\x1b[0m";

// --- The installation.

class EchofilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.Make("DATA");
    WriteRecords(data_ / "USERS.DAT", std::vector{MakeUser("Nobody"), MakeUser(kUploaderName)});
    WriteFile(data_ / "EXTENDED.DAT", "");
  }

  // A download folder, and its DOS path as stored in FBASES.DAT.
  fs::path Folder(const std::string& name) { return dir_.Make(name); }
  std::string Download(const std::string& name) { return (dir_.path() / name).string() + "/"; }

  void SetBases(const std::vector<FileBaseRecord>& bases) {
    WriteRecords(data_ / "FBASES.DAT", bases);
  }

  static void WriteListing(const fs::path& folder, const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    WriteFile(folder / "FILES.BBS", bytes);
  }

  // Runs echofiler 1 1 DATA [extra...], noting the date just before and just after; held: the
  // tests' build of the program, which options.hold_at can hold.
  ProcessResult Run(const std::vector<std::string>& extra = {}, ProcessOptions options = {},
                    bool held = false) {
    std::vector<std::string> arguments{"1", "1", data_.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    before_ = PosixHost().Today();
    ProcessResult result = RunProcess(
        held ? HeldProgramPath("echofiler") : ProgramPath("echofiler"), arguments, options);
    after_ = PosixHost().Today();
    return result;
  }

  // The file holds old_bytes followed by the entries, stamped with the date before or after.
  void ExpectDir(const fs::path& path, const std::vector<Expected>& entries,
                 const std::string& old_bytes = "") {
    ASSERT_TRUE(fs::exists(path)) << path;
    std::string actual = ReadFile(path);
    std::string late = old_bytes + EntriesBytes(entries, after_);
    EXPECT_EQ(actual, actual == late ? late : old_bytes + EntriesBytes(entries, before_)) << path;
  }

  TempDir dir_;
  fs::path data_;
  HostDate before_;
  HostDate after_;
};

// Every line format of an echo listing in one base: where the description starts, the split
// at 54 characters, short lines, lines that name nothing, files missing, a name spelled in
// another case than on disk. Entries are appended after what the .DIR file and EXTENDED.DAT
// already hold.
TEST_F(EchofilerTest, ImportsEachPresentFileAndSplitsLongDescriptions) {
  fs::path files = Folder("FILES");
  SetBases({MakeBase("General", "GENERAL", Download("FILES"))});
  std::string old_dir = Bytes(MakeEntry("OLD.ZIP").bytes());
  WriteFile(data_ / "GENERAL.DIR", old_dir);
  std::string old_extended = ExtendedBytes("first old") + ExtendedBytes("second old");
  WriteFile(data_ / "EXTENDED.DAT", old_extended);

  const std::string d54 = "The description is exactly fifty-four characters long.";
  ASSERT_EQ(d54.size(), 54u);
  const std::string e50 = "and fifty more characters go to the extended line!";
  ASSERT_EQ(e50.size(), 50u);
  struct OnDisk {
    std::string name;
    std::size_t size;
  };
  for (const OnDisk& file : std::vector<OnDisk>{{"A.ZIP", 1000},
                                                {"LONGNAME.ZIP", 2048},
                                                {"FIT54.ZIP", 0},
                                                {"OVER55.ZIP", 1},
                                                {"HUGE.ARJ", 128 * 3 + 5},
                                                {"SHORT.TXT", 10},
                                                {"NOBLANK.ZIP", 7},
                                                {"SINGLE.ZIP", 300},
                                                {"mixed.Zip", 4096},
                                                {"README", 129}}) {
    WriteFile(files / file.name, std::string(file.size, 'x'));
  }
  WriteListing(files, {
                          "A.ZIP         Short description",     // 14th character blank
                          "LONGNAME.ZIP " + d54 + "Z",           // 14th not blank: from there
                          "",                                    // skipped
                          "FIT54.ZIP     " + d54,                // fits: no extended record
                          "OVER55.ZIP    " + d54 + "5",          // the 55th character goes on
                          "HUGE.ARJ      " + d54 + e50 + "cut",  // beyond 104 is dropped
                          "SHORT.TXT abc",                       // 13 characters: no description
                          "NOBLANK.ZIP",                         // no blank: names nothing
                          "SINGLE.ZIP ",                         // a single blank: empty text
                          "GONE.ZIP      not on disk",           // skipped without a word
                          "MIXED.ZIP     Mixed case on disk", "README        No extension",
                          "files.bbs     The listing itself",  // erased after: no entry
                      });

  ProcessResult run = Run();

  EXPECT_EQ(run.exit_code, 0) << run.standard_output;
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.console,
            kStart + Area(1, "General") +
                Imported({"A.ZIP", "LONGNAME.ZIP", "FIT54.ZIP", "OVER55.ZIP", "HUGE.ARJ",
                          "SHORT.TXT", "SINGLE.ZIP", "MIXED.ZIP", "README"}) +
                kDone);
  ExpectDir(data_ / "GENERAL.DIR",
            {
                {"A       .ZIP", "Short description", 1000},
                {"LONGNAME.ZIP", d54, 2048, 2},
                {"FIT54   .ZIP", d54, 0},
                {"OVER55  .ZIP", d54, 1, 3},
                {"HUGE    .ARJ", d54, 128 * 3 + 5, 4},
                {"SHORT   .TXT", "", 10},
                {"SINGLE  .ZIP", "", 300},
                {"MIXED   .ZIP", "Mixed case on disk", 4096},
                {"README", "No extension", 129},
            },
            old_dir);
  EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT"),
            old_extended + ExtendedBytes("Z") + ExtendedBytes("5") + ExtendedBytes(e50));
  EXPECT_FALSE(fs::exists(files / "FILES.BBS"));
  for (const char* name : {"A.ZIP", "NOBLANK.ZIP", "mixed.Zip", "README", "SINGLE.ZIP"}) {
    EXPECT_TRUE(fs::exists(files / name)) << name;
  }
}

// A listing arrives from other systems: a name that is not a plain name inside the download
// folder never resolves, even where it would name an existing file, and nothing it names is
// touched.
TEST_F(EchofilerTest, UnsafeListedNamesNeverResolve) {
  fs::path files = Folder("FILES");
  SetBases({MakeBase("Echo", "ECHO", Download("FILES"))});
  WriteFile(dir_.path() / "USERS.DAT", "outside");
  WriteFile(dir_.path() / "X", "drive c");
  WriteFile(files / "A.ZIP", "a");
  WriteFile(files / "B.ZIP", "b");
  std::string users = ReadFile(data_ / "USERS.DAT");
  WriteListing(files, {
                          "..\\USERS.DAT  parent folder",
                          "../USERS.DAT  parent folder, Unix separator",
                          "..\\DATA\\USERS.DAT the data files",
                          "C:\\X          drive letter",
                          "C:X           drive letter without separator",
                          (dir_.path() / "X").string() + " absolute host path",
                          "*             wildcard",
                          "?.ZIP         wildcard",
                          "*.*           wildcard",
                          ".             this folder",
                          "..            the parent",
                          "A.ZIP         the only plain name",
                      });
  ProcessOptions options;
  options.env["DOS_DRIVE_C"] = dir_.str();

  ProcessResult run = Run({}, options);

  EXPECT_EQ(run.exit_code, 0) << run.standard_output;
  EXPECT_EQ(run.console, kStart + Area(1, "Echo") + Imported({"A.ZIP"}) + kDone);
  ExpectDir(data_ / "ECHO.DIR", {{"A       .ZIP", "the only plain name", 1}});
  EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT"), "");
  EXPECT_EQ(ReadFile(dir_.path() / "USERS.DAT"), "outside");
  EXPECT_EQ(ReadFile(dir_.path() / "X"), "drive c");
  EXPECT_EQ(ReadFile(data_ / "USERS.DAT"), users);
  EXPECT_EQ(ReadFile(files / "B.ZIP"), "b");
  EXPECT_FALSE(fs::exists(files / "FILES.BBS"));
}

// A host file name that is not a DOS 8.3 name would be cut in its entry, to one the BBS cannot
// serve and a second long name may share: in either listing format it is skipped like a name
// that is not there, and stays on disk when the listing is erased.
TEST_F(EchofilerTest, ListedNamesThatAreNotDosNamesAreSkipped) {
  fs::path files = Folder("FILES");
  SetBases({MakeBase("Echo", "ECHO", Download("FILES"))});
  const std::vector<std::string> long_names = {"VERYLONGNAME.ZIP", "VERYLONGNAMEX.ZIP", "GOOD.ZIPX",
                                               "A.TAR.GZ", ".PROFILE"};
  std::vector<std::string> lines;
  for (const std::string& name : long_names) {
    WriteFile(files / name, "long");
    lines.push_back(name + " a name the BBS cannot hold");
  }
  WriteFile(files / "A.ZIP", "a");
  lines.push_back("A.ZIP         a DOS name");
  for (bool indented : {false, true}) {
    SCOPED_TRACE(indented ? "--listing=indented" : "the default format");
    fs::remove(data_ / "ECHO.DIR");
    WriteListing(files, lines);
    std::vector<std::string> arguments = {"1", "1", data_.string()};
    if (indented) arguments.insert(arguments.begin(), "--listing=indented");
    before_ = PosixHost().Today();
    ProcessResult run = RunProcess(ProgramPath("echofiler"), arguments);
    after_ = PosixHost().Today();

    EXPECT_EQ(run.exit_code, 0) << run.standard_output;
    EXPECT_EQ(run.console, kStart + Area(1, "Echo") + Imported({"A.ZIP"}) + kDone);
    ExpectDir(data_ / "ECHO.DIR", {{"A       .ZIP", "a DOS name", 1}});
    EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT"), "");
    EXPECT_FALSE(fs::exists(files / "FILES.BBS"));
    for (const std::string& name : long_names) EXPECT_EQ(ReadFile(files / name), "long");
  }
}

// The kinds of base in one default range, then a second run over the same installation.
TEST_F(EchofilerTest, EachKindOfBaseThenASecondRunThatFindsNothing) {
  fs::path plain = Folder("PLAIN");
  fs::path flag4 = Folder("FLAG4");
  fs::path cd = Folder("CDROM");
  fs::path cd4 = Folder("CDROM4");
  Folder("NOLIST");
  fs::path none = Folder("NONE");
  SetBases({
      MakeBase("Plain", "PLAIN", Download("PLAIN")),
      MakeBase("Own folder", "OWN", Download("FLAG4"), 4),
      MakeBase("CD-ROM", "CDROM", Download("CDROM"), 32),
      MakeBase("CD-ROM own folder", "CDROM4", Download("CDROM4"), 36),
      MakeBase("No listing", "NOLIST", Download("NOLIST")),
      MakeBase("Nothing found", "NONE", Download("NONE")),
  });
  WriteFile(plain / "ONE.ZIP", std::string(5000, '1'));
  WriteListing(plain, {"ONE.ZIP       One"});
  WriteFile(flag4 / "TWO.ZIP", std::string(10, '2'));
  WriteListing(flag4, {"TWO.ZIP       Two"});
  for (const fs::path& folder : {cd, cd4}) {
    WriteFile(folder / "THREE.ZIP", "3");
    WriteListing(folder, {"THREE.ZIP     Three"});
  }
  WriteListing(none, {"GONE.ZIP      missing", "NOBLANK", "", "..\\DATA\\USERS.DAT users"});

  ProcessResult run = Run();

  EXPECT_EQ(run.exit_code, 0) << run.standard_output;
  EXPECT_EQ(run.console, kStart + Area(1, "Plain") + Imported({"ONE.ZIP"}) + Area(2, "Own folder") +
                             Imported({"TWO.ZIP"}) + Area(5, "No listing") +
                             Area(6, "Nothing found") + Imported({}) + kDone);
  ExpectDir(data_ / "PLAIN.DIR", {{"ONE     .ZIP", "One", 5000}});
  ExpectDir(flag4 / "OWN.DIR", {{"TWO     .ZIP", "Two", 10}});
  EXPECT_FALSE(fs::exists(data_ / "OWN.DIR"));
  // CD-ROM bases are not touched at all.
  for (const fs::path& folder : {cd, cd4}) {
    EXPECT_TRUE(fs::exists(folder / "FILES.BBS"));
    EXPECT_FALSE(fs::exists(folder / "CDROM.DIR"));
    EXPECT_FALSE(fs::exists(folder / "CDROM4.DIR"));
  }
  EXPECT_FALSE(fs::exists(data_ / "CDROM.DIR"));
  EXPECT_FALSE(fs::exists(data_ / "CDROM4.DIR"));
  // Without a listing the .DIR file is neither created nor opened.
  EXPECT_FALSE(fs::exists(data_ / "NOLIST.DIR"));
  // A listing that names nothing present still leaves an empty .DIR file, and is erased.
  ASSERT_TRUE(fs::exists(data_ / "NONE.DIR"));
  EXPECT_EQ(fs::file_size(data_ / "NONE.DIR"), 0u);
  for (const fs::path& folder : {plain, flag4, none}) {
    EXPECT_FALSE(fs::exists(folder / "FILES.BBS")) << folder;
  }
  EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT"), "");

  std::string plain_dir = ReadFile(data_ / "PLAIN.DIR");
  std::string own_dir = ReadFile(flag4 / "OWN.DIR");
  ProcessResult again = Run();
  EXPECT_EQ(again.exit_code, 0) << again.standard_output;
  EXPECT_EQ(again.console, kStart + Area(1, "Plain") + Area(2, "Own folder") +
                               Area(5, "No listing") + Area(6, "Nothing found") + kDoneAfterArea);
  EXPECT_EQ(ReadFile(data_ / "PLAIN.DIR"), plain_dir);
  EXPECT_EQ(ReadFile(flag4 / "OWN.DIR"), own_dir);
  EXPECT_EQ(fs::file_size(data_ / "NONE.DIR"), 0u);
  EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT"), "");
}

// A download path on a DOS drive, spelled in another case than on disk, with the listing in
// lower case and the .DIR file in the download folder.
TEST_F(EchofilerTest, DriveLetterDownloadPathInAnyCase) {
  fs::path echo = Folder("Echo/Area");
  SetBases({MakeBase("Drive", "AREA", "C:\\ECHO\\area\\", 4)});
  WriteFile(echo / "one.zip", "1");
  WriteFile(echo / "files.bbs", "ONE.ZIP       One\r\n");
  ProcessOptions options;
  options.env["DOS_DRIVE_C"] = dir_.str();

  ProcessResult run = Run({}, options);

  EXPECT_EQ(run.exit_code, 0) << run.standard_output;
  EXPECT_EQ(run.console, kStart + Area(1, "Drive") + Imported({"ONE.ZIP"}) + kDone);
  ExpectDir(echo / "AREA.DIR", {{"ONE     .ZIP", "One", 1}});
  EXPECT_FALSE(fs::exists(echo / "files.bbs"));
  EXPECT_TRUE(fs::exists(echo / "one.zip"));
}

// A base whose download folder is missing ends the run; the bases before it are finished and
// their listings erased, the bases after it are not touched.
TEST_F(EchofilerTest, AMissingDownloadFolderStopsTheRun) {
  fs::path first = Folder("FIRST");
  fs::path last = Folder("LAST");
  SetBases({
      MakeBase("First", "FIRST", Download("FIRST")),
      MakeBase("Gone", "GONE", Download("MISSING")),
      MakeBase("Last", "LAST", Download("LAST")),
  });
  WriteFile(first / "ONE.ZIP", "1");
  WriteListing(first, {"ONE.ZIP       " + std::string(60, 'd')});
  WriteFile(last / "TWO.ZIP", "2");
  WriteListing(last, {"TWO.ZIP       Two"});

  ProcessResult run = Run();

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(WithoutEndLines(run.console), kStart + Area(1, "First") + Imported({"ONE.ZIP"}) +
                                              Area(2, "Gone") + "\x1b[91m" + Download("MISSING") +
                                              " - Directory Not Found.\r\n\x1b[37m \x1b[0m");
  ExpectDir(data_ / "FIRST.DIR", {{"ONE     .ZIP", std::string(54, 'd'), 1, 0}});
  EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT"), ExtendedBytes("dddddd"));
  EXPECT_FALSE(fs::exists(first / "FILES.BBS"));
  EXPECT_FALSE(fs::exists(data_ / "GONE.DIR"));
  EXPECT_FALSE(fs::exists(data_ / "LAST.DIR"));
  EXPECT_TRUE(fs::exists(last / "FILES.BBS"));
}

// Ctrl-C in the middle of a listing (the run is held at the look-up of its 100th file and the
// interrupt comes there): the run ends after the next console write with exit code 255, the
// base is put back, and the listing stays for the next run.
TEST_F(EchofilerTest, CtrlCPutsTheBaseBackAndKeepsTheListing) {
  fs::path files = Folder("FILES");
  SetBases({MakeBase("General", "GENERAL", Download("FILES"))});
  constexpr int kFiles = 200;
  std::string listing;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "F" + std::to_string(100000 + i) + ".ZIP";
    WriteFile(files / name, "");
    listing += name + "  " + std::string(70, 'd') + "\r\n";
  }
  WriteFile(files / "FILES.BBS", listing);
  const std::string extended_before = ReadFile(data_ / "EXTENDED.DAT");
  ProcessOptions options;
  options.hold_at = "stat 1 F100099.ZIP";
  options.on_hold = [](int, int pid) {
    EXPECT_EQ(::kill(pid, SIGINT), 0);
    return false;  // the run goes on once the signal has reached it
  };

  ProcessResult run = Run({}, options, /*held=*/true);

  ASSERT_TRUE(run.held);
  EXPECT_EQ(run.exit_code, 255) << run.standard_output;
  const std::string shown = WithoutEndLines(run.console);
  EXPECT_TRUE(shown.ends_with("^C\r\n\x1b[0m")) << shown.substr(shown.size() - 80);
  EXPECT_EQ(EndLinesOf(run.console),
            "File base 1 was put back as it was before this run.\nRun again for file base 1.\n");
  EXPECT_EQ(run.standard_output, "");
  // The base in progress is put back whole: the .DIR file it made is gone again, EXTENDED.DAT
  // is as it was, and the listing stays for the next run.
  EXPECT_FALSE(fs::exists(data_ / "GENERAL.DIR"));
  EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT"), extended_before);
  EXPECT_EQ(ReadFile(files / "FILES.BBS"), listing);
  EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));
}

// Off a terminal each progress name ends its own line and nothing but text is written; with
// NO_COLOR on a terminal the carriage returns stay but no escape is written.
TEST_F(EchofilerTest, PlainConsoles) {
  const std::string banner =
      "ECHOFILER v1.00 : Imports files from SDN echoes into Renegade file bases - Quillbrook "
      "Ltd.\n  Freeware for Renegade sysops, from the Quillbrook Ltd. toolbox\n\n";
  struct Case {
    std::string label;
    bool terminal;
    std::map<std::string, std::string> env;
    std::string console;  // with "\n" for every line break
  };
  // On a terminal the shorter name after a longer one is padded to cover it, so that no end of
  // the longer one stays on the screen ("    A.Z     .A05"); a log gets the lines as they are.
  for (const Case& test : std::vector<Case>{
           {"no terminal", false, {}, "    NODEDIFF.A05     \n    A.Z     \n    B.ZIP     \n\n"},
           {"NO_COLOR",
            true,
            {{"NO_COLOR", "1"}},
            "    NODEDIFF.A05     \r    A.Z              \r    B.ZIP            \r\n"},
           {"TERM=dumb",
            true,
            {{"TERM", "dumb"}},
            "    NODEDIFF.A05     \r    A.Z              \r    B.ZIP            \r\n"},
       }) {
    SCOPED_TRACE(test.label);
    fs::path files = Folder("FILES");
    SetBases({MakeBase("General", "GENERAL", Download("FILES"))});
    WriteFile(files / "NODEDIFF.A05", "n");
    WriteFile(files / "A.Z", "a");
    WriteFile(files / "B.ZIP", "b");
    WriteListing(files, {"NODEDIFF.A05  nodelist", "A.Z           first", "B.ZIP         second"});
    fs::remove(data_ / "GENERAL.DIR");
    ProcessOptions options;
    options.terminal = test.terminal;
    options.env = test.env;

    ProcessResult run = Run({}, options);

    EXPECT_EQ(run.exit_code, 0) << run.standard_output;
    std::string expected = banner + "Area 1: General --  Importing...\n" + test.console + "Done.\n";
    if (test.terminal) expected = WithCrLf(expected);
    EXPECT_EQ(run.console, expected);
    EXPECT_EQ(run.standard_output, "");
    ExpectDir(data_ / "GENERAL.DIR", {{"NODEDIFF.A05", "nodelist", 1},
                                      {"A       .Z", "first", 1},
                                      {"B       .ZIP", "second", 1}});
  }
}

// The real listing of a documentation area, in code page 866 with CR LF ends: every listed file
// but two is put in place. Its descriptions start at the 14th character where a name fills 12
// characters, and its Cyrillic bytes are stored as they stand.
TEST_F(EchofilerTest, ImportsARealListing) {
  fs::path files = Folder("DOCS");
  SetBases({MakeBase("Documents", "DOCS", Download("DOCS"))});
  std::string listing = ReadFile(fs::path(BBS_TEST_DATA_DIR) / "doc-area-FILES.BBS");
  WriteFile(files / "FILES.BBS", listing);
  std::vector<std::string> names;
  for (std::size_t at = 0; at < listing.size();) {
    std::size_t end = listing.find("\r\n", at);
    std::string line = listing.substr(at, end - at);
    at = end + 2;
    std::size_t blank = line.find(' ');
    if (line.empty() || blank == std::string::npos) continue;
    names.push_back(line.substr(0, blank));
  }
  ASSERT_EQ(names.size(), 131u);
  for (const std::string& name : names) {
    if (name != "ADVDOS.doc" && name != "STM.doc" && name != "files.bbs") {
      WriteFile(files / name, name);
    }
  }
  ProcessOptions options;
  options.terminal = false;

  ProcessResult run = Run({}, options);

  EXPECT_EQ(run.exit_code, 0) << run.standard_output;
  auto entries = ReadRecords<FileEntryRecord>(data_ / "DOCS.DIR");
  EXPECT_EQ(entries.size(), 128u);  // the two left out, and the listing itself
  std::size_t shown = 0;
  for (std::size_t at = run.console.find("\n    "); at != std::string::npos;
       at = run.console.find("\n    ", at + 1)) {
    ++shown;
  }
  EXPECT_EQ(shown, 128u);
  bool found_cyrillic = false;
  bool found_ampersand = false;
  for (const FileEntryRecord& entry : entries) {
    EXPECT_EQ(entry.extended(), -1) << entry.file_name();
    if (entry.file_name() == "TCPBOOK") {
      found_cyrillic = true;
      // The 14th character is the first of the Cyrillic text.
      EXPECT_EQ(static_cast<unsigned char>(entry.description()[0]), 0x91u);
      EXPECT_TRUE(entry.description().ends_with(" TCP/IP"));
    }
    if (entry.file_name() == "ASM&DOS1.doc") {
      found_ampersand = true;
      EXPECT_EQ(entry.description(), "80386 CPU architecture & assembler (Russian)");
    }
  }
  EXPECT_TRUE(found_cyrillic);
  EXPECT_TRUE(found_ampersand);
  EXPECT_FALSE(fs::exists(files / "FILES.BBS"));
}

// The erase of a listing fails (as it would for a read-only listing, or on a failing disk) once
// the entries of its batch are on disk: the run ends with the failure report, its bases are
// complete and keep their entries, and the listings stay with the journal, which names them. The
// next run erases them first, while they are still the files that run read, and imports nothing
// twice.
TEST_F(EchofilerTest, AListingThatCannotBeErasedEndsWithTheFailureReport) {
  struct Case {
    int err;
    int number;
    std::string report;
    std::string words;  // the system's, on the console before the report
  };
  for (const Case& test : std::vector<Case>{{EACCES, 5, "005", "Permission denied"},
                                            {EROFS, 5, "005", "Read-only file system"},
                                            {EPERM, 5, "005", "Operation not permitted"},
                                            {EIO, 162, "162", "Input/output error"}}) {
    SCOPED_TRACE(test.number);
    TempDir root;
    fs::path data = root.Make("DATA");
    fs::path first = root.Make("FIRST");
    fs::path second = root.Make("SECOND");
    WriteRecords(data / "USERS.DAT", std::vector{MakeUser("Nobody"), MakeUser(kUploaderName)});
    std::string old_extended = ExtendedBytes("old");
    WriteFile(data / "EXTENDED.DAT", old_extended);
    WriteRecords(data / "FBASES.DAT",
                 std::vector{MakeBase("First", "FIRST", first.string() + "/"),
                             MakeBase("Second", "SECOND", second.string() + "/")});
    std::string bases = ReadFile(data / "FBASES.DAT");
    std::string users = ReadFile(data / "USERS.DAT");
    WriteFile(first / "A.ZIP", std::string(3000, 'a'));
    std::string first_listing = "A.ZIP         " + std::string(54, 'd') + "extended\r\n";
    WriteFile(first / "FILES.BBS", first_listing);
    WriteFile(second / "B.ZIP", "b");
    WriteFile(second / "FILES.BBS", "B.ZIP         second\r\n");

    PosixHost real;
    FaultHost host(real);
    host.SetDate({1994, 3, 15});
    host.AddRule({.op = HostOp::kRemove,
                  .nth = 1,
                  .err = test.err,
                  .from_then_on = true,
                  .path_contains = "FILES.BBS"});
    InProcessResult run = RunInProcess(RunEchofiler, host, {"1", "1", data.string()});

    EXPECT_EQ(run.exit_code, test.number);
    EXPECT_EQ(ReportedFailure(run.standard_output), std::stoi(test.report)) << run.standard_output;
    // The listing by the name the program gave it, and by its name on disk; then the journal
    // that could not be finished.
    EXPECT_TRUE(WithoutEndLines(run.console)
                    .ends_with("Area 2: Second --  Importing...\n    B.ZIP     \n\n" +
                               ("Could not erase " + first.string() + "/Files.BBS (" +
                                first.string() + "/FILES.BBS): " + test.words + "\n") +
                               "Could not put back " + first.string() + "/FILES.BBS\n"))
        << run.console;
    EXPECT_NE(run.console.find("File bases 1-2 are done."), std::string::npos) << run.console;
    const std::string first_dir = ReadFile(data / "FIRST.DIR");
    const std::string second_dir = ReadFile(data / "SECOND.DIR");
    const std::string extended = ReadFile(data / "EXTENDED.DAT");
    EXPECT_EQ(first_dir.size(), file_entry::kSize);
    EXPECT_EQ(second_dir.size(), file_entry::kSize);
    EXPECT_EQ(extended.size(), 2 * extended::kSize);
    EXPECT_TRUE(fs::exists(data / "BBSTOOLS.JNL"));
    EXPECT_EQ(ReadFile(first / "FILES.BBS"), first_listing);
    EXPECT_TRUE(fs::exists(second / "FILES.BBS"));

    // The next run, on a disk that erases again, finishes the erasures and adds nothing.
    FaultHost next(real);
    next.SetDate({1994, 3, 15});
    InProcessResult again = RunInProcess(RunEchofiler, next, {"1", "1", data.string()});
    EXPECT_EQ(again.exit_code, 0) << again.console;
    EXPECT_FALSE(fs::exists(first / "FILES.BBS"));
    EXPECT_FALSE(fs::exists(second / "FILES.BBS"));
    EXPECT_FALSE(fs::exists(data / "BBSTOOLS.JNL"));
    EXPECT_EQ(ReadFile(data / "FIRST.DIR"), first_dir);
    EXPECT_EQ(ReadFile(data / "SECOND.DIR"), second_dir);
    EXPECT_EQ(ReadFile(data / "EXTENDED.DAT"), extended);
    EXPECT_EQ(ReadFile(data / "FBASES.DAT"), bases);
    EXPECT_EQ(ReadFile(data / "USERS.DAT"), users);
    EXPECT_EQ(ReadFile(first / "A.ZIP"), std::string(3000, 'a'));
  }
}

// At a missing download folder the closing space is written before EXTENDED.DAT and
// FBASES.DAT are closed, so a failing close is reported after it.
TEST_F(EchofilerTest, TheStopAtAMissingFolderClosesTheFilesAfterItsSpace) {
  SetBases({MakeBase("Gone", "GONE", Download("MISSING"))});
  PosixHost real;
  FaultHost host(real);
  host.AddRule({.op = HostOp::kClose, .nth = 1, .err = EIO, .path_contains = "EXTENDED.DAT"});
  InProcessResult run = RunInProcess(RunEchofiler, host, {"1", "1", data_.string()});
  EXPECT_EQ(run.exit_code, 162);
  EXPECT_TRUE(WithoutEndLines(run.console)
                  .ends_with("Area 1: Gone --  Importing...\n" + Download("MISSING") +
                             " - Directory Not Found.\n \n" + "Could not close " + data_.string() +
                             "/Extended.DAT (" + data_.string() +
                             "/EXTENDED.DAT): Input/output error\n"))
      << run.console;
  EXPECT_TRUE(run.standard_output.starts_with("Runtime error 162 at ")) << run.standard_output;
}

// --- The start-up as ECHOFILER has it.

TEST_F(EchofilerTest, UsageScreen) {
  ProcessResult run = RunProcess(ProgramPath("echofiler"), {});
  auto parameter = [](std::string_view label, const std::vector<std::string_view>& lines) {
    std::string bytes = "\x1b[91m -\x1b[97m" + std::string(label) + "\x1b[36m";
    for (std::string_view line : lines) bytes += std::string(line) + "\r\n";
    return bytes;
  };
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(
      run.console,
      kBanner +
          "\r\nUSAGE:\r\n      ECHOFILER <user#> <FPcompRatio> <path to data files> "
          "[bases]\r\n\r\n" +
          parameter("user#:",
                    {"  This is the user number of the user that ECHOFILER will put in the",
                     "      \"uploaded by\" for all imported files."}) +
          parameter("FPcompRatio:  ",
                    {"Your Renegade file point compensation ratio.  Specified in",
                     "      the format of \"1 point per X k uploaded\".  If you don't use",
                     "      file points then specify 0 and then no file points will be "
                     "assigned."}) +
          parameter("Path to Data Files:  ", {"The full path to your Renegade data files."}) +
          parameter("bases:  ",
                    {"Optional.  To specify a range of which bases to import to.",
                     "         Example -->  1-3 - does bases 1 thru 3",
                     "         Example -->  2 - does just base 2",
                     "      ECHOFILER defaults to doing all your Renegade file bases that DO NOT",
                     "      have the CD-ROM flag turned on."}) +
          "\x1b[37m \x1b[0m");
}

// Base numbers are 32-bit: nothing wraps at 256, and a range past the last base is refused
// before any base is touched.
TEST_F(EchofilerTest, BaseNumbersDoNotWrap) {
  Folder("EMPTY");
  struct Case {
    int base_count;
    std::vector<std::string> extra;
    std::vector<int> shown;  // the non-CD-ROM bases 1, 45, 256 and 300, where they exist
    int exit_code = 0;
    std::string stop;
  };
  for (const Case& test : std::vector<Case>{
           {300, {}, {1, 45, 256, 300}, 0, ""},
           {256, {}, {1, 45, 256}, 0, ""},
           {300, {"300"}, {300}, 0, ""},
           {300, {"44-256"}, {45, 256}, 0, ""},
           {300, {"1-301"}, {}, 1, "1-301 -- Illegal file base range specified."},
           {300, {"301"}, {}, 1, "301 -- Illegal file base range specified."},
       }) {
    SCOPED_TRACE(std::to_string(test.base_count) + (test.extra.empty() ? "" : test.extra[0]));
    std::vector<FileBaseRecord> bases;
    for (int base = 1; base <= test.base_count; ++base) {
      bool plain = base == 1 || base == 45 || base == 256 || base == 300;
      bases.push_back(MakeBase("Base " + std::to_string(base), "B" + std::to_string(base),
                               Download("EMPTY"), plain ? 0 : 32));
    }
    SetBases(bases);

    ProcessResult run = Run(test.extra);

    EXPECT_EQ(run.exit_code, test.exit_code) << run.standard_output;
    std::string expected;
    if (test.exit_code == 0) {
      expected = kStart;
      for (int base : test.shown) expected += Area(base, "Base " + std::to_string(base));
      expected += kDoneAfterArea;
    } else {
      expected = kBanner + "\x1b[91m" + test.stop + "\r\n\x1b[37m \x1b[0m";
    }
    EXPECT_EQ(run.console, expected);
  }
}

// Two bases that share one download folder (an inbound folder that two areas list): the first
// takes the folder's listing or TIC, which goes once its records are on disk, and the second
// finds none to read, whether or not the two are committed together.
TEST_F(EchofilerTest, TwoBasesOfOneFolderImportItsListingOnce) {
  for (const bool tic : {false, true}) {
    SCOPED_TRACE(tic ? "a TIC file" : "a FILES.BBS");
    const fs::path folder = Folder(tic ? "TICS" : "INBOUND");
    const std::string delivered = Pattern(900);
    WriteFile(folder / "NODEDIFF.A05", delivered);
    const fs::path listing = folder / (tic ? "NODEDIFF.TIC" : "FILES.BBS");
    if (tic) {
      WriteFile(listing,
                "Area NODEDIFF\r\nFile NODEDIFF.A05\r\nDesc The weekly nodelist "
                "difference\r\nCrc " +
                    CrcOf(delivered) + "\r\n");
    } else {
      WriteListing(folder, {"NODEDIFF.A05 The weekly nodelist difference"});
    }
    const std::string download = Download(folder.filename().string());
    SetBases(
        {MakeBase("Inbound", "INBOUND", download), MakeBase("All new files", "ALLNEW", download)});
    for (const char* dir : {"INBOUND.DIR", "ALLNEW.DIR"}) fs::remove(data_ / dir);
    std::vector<std::string> arguments{"1", "1", data_.string()};
    if (tic) arguments.insert(arguments.begin(), "--listing=tic");
    const ProcessResult run = RunProcess(ProgramPath("echofiler"), arguments);
    EXPECT_EQ(run.exit_code, 0) << run.console;
    std::size_t entries = 0;
    for (const char* dir : {"INBOUND.DIR", "ALLNEW.DIR"}) {
      if (fs::exists(data_ / dir)) entries += ReadRecords<FileEntryRecord>(data_ / dir).size();
    }
    EXPECT_EQ(entries, 1u) << run.console;
    EXPECT_FALSE(fs::exists(listing));
    EXPECT_EQ(PlainText(run.console).find("left in place"), std::string::npos) << run.console;
  }
}

}  // namespace
}  // namespace bbs::testing
