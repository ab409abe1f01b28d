// ROMFILER run as a user runs it: the real program under a pseudo-terminal, on BBS
// installations built in a temporary folder, with every console byte and every record written
// checked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/records.h"
#include "common/host/host.h"
#include "importers/entry_builder.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"
#include "tests/support/reports.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

// What the pseudo-terminal shows of the banner (it turns each "\n" into "\r\n").
constexpr std::string_view kBanner =
    "\x1b[2J\x1b[H"
    "\x1b[92mROMFILER \x1b[97mv1.10 \x1b[36m: "
    "\x1b[93mImports files from CD-ROM into Renegade file bases\x1b[36m - Quillbrook Ltd.\r\n"
    "  Freeware for Renegade sysops, from the \x1b[97mQ\x1b[36muillbrook Ltd. toolbox\r\n";

// The usage screen from its "USAGE:" line, with the colour in force before it already cyan.
constexpr std::string_view kUsageFromItsTitle =
    "USAGE:\r\n"
    "      ROMFILER <user#> <FPcompRatio> <path to data files> [bases]\r\n"
    "\r\n"
    "\x1b[91m -\x1b[97muser#:\x1b[36m"
    "  This is the user number of the user that ROMFILER will put in the\r\n"
    "      \"uploaded by\" for all imported files.\r\n"
    "\x1b[91m -\x1b[97mFPcompRatio:  \x1b[36m"
    "Your Renegade file point compensation ratio.  Specified in\r\n"
    "      the format of \"1 point per X k uploaded\".  If you don't use\r\n"
    "      file points then specify 0 and then no file points will be assigned.\r\n"
    "\x1b[91m -\x1b[97mPath to Data Files:  \x1b[36mThe full path to your Renegade data files.\r\n"
    "\x1b[91m -\x1b[97mbases:  \x1b[36mOptional.  To specify a range of which bases to import "
    "to.\r\n"
    "         Example -->  1-3 - does bases 1 thru 3\r\n"
    "         Example -->  2 - does just base 2\r\n"
    "      ROMFILER defaults to doing all your Renegade file bases that have the\r\n"
    "      CD-ROM flag turned on.\r\n"
    "\x1b[37m \x1b[0m";

// The normal end of a run: colour 7, one space, the terminal's attributes restored.
constexpr std::string_view kEnd = "\x1b[37m \x1b[0m";

// The loop variable is unsigned because a plain char above 0x7f may be negative, and "%02x" would
// then print ffffff.. instead of two digits. Four bytes of buffer hold the two digits and the
// terminating null.
std::string Hex(std::string_view bytes) {
  std::string text;
  char digits[4];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    text += digits;
  }
  return text;
}

// A listing line: the name in the first 13 columns, the description from the 14th.
std::string Line(std::string_view name, std::string_view description) {
  std::string line(name);
  // Only short names are padded. One of 13 characters or more runs straight into the description,
  // so callers with such names must put the blank in themselves.
  if (line.size() < 13) line.resize(13, ' ');
  line += description;
  return line + "\r\n";
}

// Writes the length byte and then the characters over the same number of bytes, so the image keeps
// its size. Nothing is cut here: the text must fit its field, or it would overwrite the next one.
void PutCounted(std::string& image, std::size_t offset, std::string_view text) {
  image[offset] = static_cast<char>(text.size());
  image.replace(offset + 1, text.size(), text);
}

// Keeps the low 16 bits and writes the low byte first; 546, for example, is 0x0222 and becomes 22
// 02.
void PutU16(std::string& image, std::size_t offset, unsigned value) {
  image[offset] = static_cast<char>(value & 0xFF);
  image[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// One .DIR entry as ROMFILER must write it, field by field at its offsets.
struct Expected {
  std::string name;  // as laid out in the record
  std::string description;
  // The size in bytes. EntryImage splits it into 128-byte blocks and a remainder, as the record
  // stores it.
  std::uint32_t size = 0;
  unsigned points = 0;
  // The index of the entry's record in EXTENDED.DAT, counted from 0; -1 means that the entry has
  // no extended description.
  std::int32_t extended = -1;
  // These defaults match the user number 7 that most runs pass and the name WriteUsers gives to
  // that record.
  unsigned uploader = 7;
  std::string uploader_name = "Mark Tester";
};

// Builds the image by hand instead of through FileEntryRecord, so that a mistake in the record
// class cannot hide the same mistake in the program's output. Fields not written here, such as the
// download count at 76 and the status at 135, are expected to be zero.
std::string EntryImage(const Expected& e, const HostDate& d) {
  std::string image(146, '\0');
  PutCounted(image, 0, e.name);
  PutCounted(image, 13, e.description);
  PutU16(image, 74, e.points);
  // A size of 70000 becomes 546 blocks of 128 bytes and a remainder of 112. The block count keeps
  // its low 16 bits.
  image[78] = static_cast<char>(e.size % 128);
  PutU16(image, 79, (e.size / 128) & 0xFFFF);
  PutU16(image, 81, e.uploader);
  PutCounted(image, 83, e.uploader_name);
  char date[16];
  // The date parts are separated by backslashes and the year has two digits, so 15 March 1994
  // becomes 03\15\94, eight characters.
  std::snprintf(date, sizeof date, "%02d\\%02d\\%02d", d.month, d.day, d.year % 100);
  PutCounted(image, 120, date);
  // Every month counts as 30 days and every year as 365, so this is no true day count: 31 January
  // and 1 February of one year get the same number. 15 March 1994 gives 365 + 2881 + 90 + 15 =
  // 3351. The program's arithmetic has to match this, not the calendar.
  PutU16(image, 129, static_cast<unsigned>((d.year - 1993) * 365 + 2881 + 30 * d.month + d.day));
  // The conversion to unsigned makes the shifts well defined and turns -1 into 0xFFFFFFFF, which
  // is stored as four ff bytes.
  auto pointer = static_cast<std::uint32_t>(e.extended);
  for (int i = 0; i < 4; ++i) image[131 + i] = static_cast<char>((pointer >> (8 * i)) & 0xFF);
  return image;
}

// Takes at most four lines of at most 50 characters, since a fifth would start at 204, past the
// image. Lines left out stay as zero bytes, the same as an empty string.
std::string ExtendedImage(const std::vector<std::string>& lines) {
  std::string image(204, '\0');
  for (std::size_t i = 0; i < lines.size(); ++i) PutCounted(image, i * 51, lines[i]);
  return image;
}

// The program finds the host folder of a DOS drive in a DOS_DRIVE_ variable with the drive's
// letter. Run adds the one for D:; tests that also need C: pass these options.
ProcessOptions WithDriveC(const fs::path& folder) {
  ProcessOptions options;
  options.env["DOS_DRIVE_C"] = folder.string();
  return options;
}

// Runs the program with its output not connected to a pseudo-terminal, where it is expected to
// leave out colours and cursor control.
ProcessOptions WithoutTerminal() {
  ProcessOptions options;
  options.terminal = false;
  return options;
}

using Snapshot = std::map<std::string, std::string>;

// Maps each regular file below `root` to its contents, so two snapshots are equal only if no file
// was added, removed or changed. Folders are not recorded, and a new empty one would go unnoticed.
Snapshot TakeSnapshot(const fs::path& root) {
  Snapshot files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) files[item.path().string()] = ReadFile(item.path());
  }
  return files;
}

struct RomfilerRun {
  ProcessResult process;
  // The dates read just before and just after the process ran. They differ if midnight passed
  // during the run, and an entry may then carry either one.
  HostDate before;
  HostDate after;
  std::string plain;  // the console without escapes and with "\r\n" as "\n"
};

// Gives each test its own installation: a data folder, and a folder that stands for the CD-ROM in
// drive D:. A test writes FBASES.DAT, the listings and the listed files, calls Run, and then
// compares the console and the .DIR and EXTENDED.DAT files with images built by the functions
// above.
class RomfilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.Make("BBS/DATA");
    cd_ = tmp_.Make("CDROM");
    WriteUsers(8);
    // With EXTENDED.DAT empty, the first extended description a run stores gets index 0. Tests
    // that write older records here first expect their indexes to start after those.
    WriteFile(data_ / "EXTENDED.DAT", "");
  }

  // Record 0 is no user; user 7 is the uploader of most runs.
  void WriteUsers(int count) {
    std::vector<UserRecord> users;
    for (int i = 0; i < count; ++i) {
      // User 7 gets its name only if `count` is at least 8. With 7 records the highest user number
      // is 6, which the parameter test relies on.
      users.push_back(MakeUser(i == 7 ? "Mark Tester" : "User " + std::to_string(i)));
    }
    WriteRecords(data_ / "USERS.DAT", users);
  }
  // The first record is area 1 on the console and in the [bases] parameter, unlike USERS.DAT,
  // where the record index is itself the user number.
  void WriteBases(const std::vector<FileBaseRecord>& bases) {
    WriteRecords(data_ / "FBASES.DAT", bases);
  }
  // A file of the given size in the CD-ROM folder.
  void PutFile(const std::string& relative, std::size_t size) {
    WriteFile(cd_ / relative, std::string(size, 'x'));
  }

  RomfilerRun Run(const std::vector<std::string>& arguments, ProcessOptions options = {}) {
    // emplace leaves an entry that is already there alone, so a test that sets DOS_DRIVE_D or TZ
    // in its options keeps its own value.
    options.env.emplace("DOS_DRIVE_D", cd_.string());
    // Passes this process's time zone on to the program, so that the date it stamps on entries can
    // be compared with the Today() readings taken here.
    if (const char* tz = std::getenv("TZ")) options.env.emplace("TZ", tz);
    RomfilerRun run;
    PosixHost host;
    run.before = host.Today();
    run.process = RunProcess(ProgramPath("romfiler"), arguments, options);
    run.after = host.Today();
    run.plain = PlainText(run.process.console);
    return run;
  }

  // The records of a .DIR file from record `from` on are exactly `expected`, stamped with the
  // date of the run.
  static void ExpectEntries(const fs::path& dir, std::size_t from,
                            const std::vector<Expected>& expected, const RomfilerRun& run) {
    std::string bytes = ReadFile(dir);
    // The exact size shows that no further entry was written. A wrong size has to stop this
    // function, since substr below would throw for a record past the end, but the calling test
    // goes on after the return.
    ASSERT_EQ(bytes.size(), (from + expected.size()) * 146) << dir;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(dir.filename().string() + " record " + std::to_string(from + i));
      std::string got = bytes.substr((from + i) * 146, 146);
      // An entry stamped with the earlier date passes at once. Otherwise it is compared with the
      // later date, and a real difference is reported as hex, in which the offset of a wrong byte
      // can be counted off.
      if (got != EntryImage(expected[i], run.before)) {
        EXPECT_EQ(Hex(got), Hex(EntryImage(expected[i], run.after)));
      }
    }
  }

  // Works as ExpectEntries does, with records of 204 bytes and no date: the records from `from` on
  // must be exactly the expected ones, and none may follow.
  static void ExpectExtended(const fs::path& file, std::size_t from,
                             const std::vector<std::vector<std::string>>& expected) {
    std::string bytes = ReadFile(file);
    ASSERT_EQ(bytes.size(), (from + expected.size()) * 204);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("EXTENDED.DAT record " + std::to_string(from + i));
      EXPECT_EQ(Hex(bytes.substr((from + i) * 204, 204)), Hex(ExtendedImage(expected[i])));
    }
  }

  TempDir tmp_;
  fs::path data_;
  fs::path cd_;
};

// One run over two bases that covers the main rules together: older records are kept, a listed
// file that is absent is reported and skipped, the byte 0x1a ends a listing, and extended
// descriptions are numbered on from those already in EXTENDED.DAT.
TEST_F(RomfilerTest, ImportsTheCdRomBasesWithTheirExtendedDescriptions) {
  WriteBases({MakeBase("DOS Documents", "DOCS", "D:\\DOCS\\", 32),
              MakeBase("Utilities", "UTILS", "D:\\UTILS\\", 32 | 4)});
  FileEntryRecord old_entry = MakeEntry("OLD.ZIP");
  WriteRecords(data_ / "DOCS.DIR", std::vector{old_entry});
  ExtendedRecord old_extended;
  old_extended.set_line(0, " kept as it was");
  // Two older records take the indexes 0 and 1, so ADVDOS.ZIP must point to 2 and LIST.COM, in the
  // second base, to 3.
  WriteRecords(data_ / "EXTENDED.DAT", std::vector{old_extended, old_extended});
  WriteFile(cd_ / "DOCS/FILES.BBS", Line("ADVDOS.ZIP", "Advanced MS-DOS programming") +
                                        " >by Ray Duncan\r\n"
                                        " > second edition\r\n" +
                                        Line("GONE.ZIP", "Not on the disc") + " >ignored\r\n" +
                                        Line("INTER.ZIP", "Interrupt list") + "\x1a" +
                                        Line("JUNK.ZIP", "after the end of the file"));
  PutFile("DOCS/ADVDOS.ZIP", 1000);
  PutFile("DOCS/INTER.ZIP", 70000);
  // JUNK.ZIP exists, so its absence from the entries can only come from the 0x1a in front of its
  // line.
  PutFile("DOCS/JUNK.ZIP", 1);
  // The blank line between the entries must do nothing, and the last continuation line counts
  // although no line end follows it.
  WriteFile(cd_ / "UTILS/FILES.BBS", Line("PKZ204G.EXE", "PKZIP 2.04g") + "\r\n" +
                                         Line("LIST.COM", "Vernon Buerg's LIST") + " >Version 9.0");
  PutFile("UTILS/PKZ204G.EXE", 10240);
  PutFile("UTILS/LIST.COM", 5119);

  RomfilerRun run = Run({"7", "5", data_.string()});

  EXPECT_EQ(run.process.exit_code, 0);
  EXPECT_EQ(run.process.standard_output, "");
  EXPECT_EQ(run.process.console,
            std::string(kBanner) +
                "\x1b[93mArea \x1b[91m1: \x1b[35mDOS Documents\x1b[94m --  Importing..."
                "\x1b[37m\r\nFile not found - D:\\DOCS\\GONE.ZIP\r\n"
                "  -- File not imported into Rengade  "
                "\x1b[90m Done.\r\n"
                "\x1b[93mArea \x1b[91m2: \x1b[35mUtilities\x1b[94m --  Importing..."
                "\x1b[90m Done.\r\n" +
                std::string(kEnd));
  // 5 k per point; the base flags do not move ROMFILER's .DIR files.
  EXPECT_EQ(ReadFile(data_ / "DOCS.DIR").substr(0, 146), Bytes(old_entry.bytes()));
  // Points are size / (5 * 1024) + 1 in whole numbers. 70000 / 5120 is 13, which gives 14 points;
  // 1000 bytes give 1. In the second base 10240 bytes give 3, while 5119, one byte short of a full
  // step, give 1.
  ExpectEntries(data_ / "DOCS.DIR", 1,
                {{"ADVDOS  .ZIP", "Advanced MS-DOS programming", 1000, 1, 2},
                 {"INTER   .ZIP", "Interrupt list", 70000, 14}},
                run);
  ExpectEntries(data_ / "UTILS.DIR", 0,
                {{"PKZ204G .EXE", "PKZIP 2.04g", 10240, 3},
                 {"LIST    .COM", "Vernon Buerg's LIST", 5119, 1, 3}},
                run);
  // The second base has flag 4 set as well as 32, yet its .DIR file is written to the data folder
  // and not to the download folder.
  EXPECT_FALSE(fs::exists(cd_ / "UTILS/UTILS.DIR"));
  EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT").substr(0, 408),
            Bytes(old_extended.bytes()) + Bytes(old_extended.bytes()));
  ExpectExtended(data_ / "EXTENDED.DAT", 2,
                 {{" by Ray Duncan", "  second edition", "", ""}, {" Version 9.0", "", "", ""}});
}

// Covers which entry a continuation line belongs to. Lines before the first entry are dropped, a
// blank line does not end a description, lines after the fourth are ignored, and the lines of an
// absent file are dropped instead of being added to the entry before it.
TEST_F(RomfilerTest, ContinuationLines) {
  WriteBases({MakeBase("Lines", "LINES", "D:\\LINES\\", 32)});
  ExtendedRecord old_extended;
  // This record takes index 0, so the descriptions below are numbered from 1. GONE.ZIP uses up no
  // number: SIX.ZIP has 3 and NONE.ZIP has 4.
  WriteRecords(data_ / "EXTENDED.DAT", std::vector{old_extended});
  std::string long_text(60, 'L');
  WriteFile(cd_ / "LINES/FILES.BBS",
            " >before any entry\r\n"
            " >still before\r\n" +
                Line("ONE.ZIP", "One line") + " >first\r\n" + Line("FOUR.ZIP", "Four lines") +
                " >f1\r\n >f2\r\n\r\n >f3\r\n >" + long_text + "\r\n" +
                Line("SIX.ZIP", "Six lines") + " >s1\r\n >s2\r\n >s3\r\n >s4\r\n >s5\r\n >s6\r\n" +
                Line("GONE.ZIP", "Missing") + " >never stored\r\n >nor this\r\n" +
                Line("NONE.ZIP", "Second character") + "x>a second character of > counts\r\n" +
                Line("LAST.ZIP", "Last") + " >end1\r\n >end2\r\n");
  for (const char* name : {"ONE.ZIP", "FOUR.ZIP", "SIX.ZIP", "NONE.ZIP", "LAST.ZIP"}) {
    PutFile(std::string("LINES/") + name, 100);
  }

  // A ratio of 0 switches file points off, so every entry is expected to have 0 instead of at
  // least 1.
  RomfilerRun run = Run({"7", "0", data_.string()});

  EXPECT_EQ(run.process.exit_code, 0);
  EXPECT_EQ(run.plain.substr(run.plain.find("Area")),
            "Area 1: Lines --  Importing...\n"
            "File not found - D:\\LINES\\GONE.ZIP\n"
            "  -- File not imported into Rengade   Done.\n ");
  ExpectEntries(data_ / "LINES.DIR", 0,
                {{"ONE     .ZIP", "One line", 100, 0, 1},
                 {"FOUR    .ZIP", "Four lines", 100, 0, 2},
                 {"SIX     .ZIP", "Six lines", 100, 0, 3},
                 {"NONE    .ZIP", "Second character", 100, 0, 4},
                 {"LAST    .ZIP", "Last", 100, 0, 5}},
                run);
  // A stored line is one blank followed by the text after the ">". The blank counts towards the 50
  // characters, so only 49 of the 60 letters fit. The ">" is looked for in the second column
  // whatever the first holds, and "x>a second..." loses its "x".
  ExpectExtended(data_ / "EXTENDED.DAT", 1,
                 {{" first", "", "", ""},
                  {" f1", " f2", " f3", " " + long_text.substr(0, 49)},
                  {" s1", " s2", " s3", " s4"},
                  {" a second character of > counts", "", "", ""},
                  {" end1", " end2", "", ""}});
}

// Entries are appended without a look at those already there. The second run adds the same file
// again with its own extended description, at index 1. At 1 k per point, 2048 bytes give 2 + 1 = 3
// points.
TEST_F(RomfilerTest, ASecondRunAddsEveryEntryAgain) {
  WriteBases({MakeBase("Twice", "TWICE", "D:\\TWICE\\", 32)});
  WriteFile(cd_ / "TWICE/FILES.BBS", Line("A.ZIP", "An archive") + " >more\r\n");
  PutFile("TWICE/A.ZIP", 2048);
  RomfilerRun first = Run({"7", "1", data_.string()});
  EXPECT_EQ(first.process.exit_code, 0);
  ExpectEntries(data_ / "TWICE.DIR", 0, {{"A       .ZIP", "An archive", 2048, 3, 0}}, first);
  RomfilerRun second = Run({"7", "1", data_.string()});
  EXPECT_EQ(second.process.exit_code, 0);
  ExpectEntries(data_ / "TWICE.DIR", 1, {{"A       .ZIP", "An archive", 2048, 3, 1}}, second);
  ExpectExtended(data_ / "EXTENDED.DAT", 0, {{" more", "", "", ""}, {" more", "", "", ""}});
}

TEST_F(RomfilerTest, AMissingListingLeavesTheBaseWithAnEmptyDirFile) {
  WriteBases(
      {MakeBase("Empty", "EMPTY", "D:\\EMPTY\\", 32), MakeBase("Kept", "KEPT", "D:\\EMPTY\\", 32)});
  // The download folder has to exist here. Without it the run would stop with "Directory Not
  // Found", where a folder that merely has no FILES.BBS gets a message and the next base is tried.
  fs::create_directories(cd_ / "EMPTY");
  FileEntryRecord kept = MakeEntry("KEPT.ZIP");
  WriteRecords(data_ / "KEPT.DIR", std::vector{kept});
  RomfilerRun run = Run({"7", "0", data_.string()});
  EXPECT_EQ(run.process.exit_code, 0);
  EXPECT_EQ(run.process.console,
            std::string(kBanner) +
                "\x1b[93mArea \x1b[91m1: \x1b[35mEmpty\x1b[94m --  Importing..."
                "\x1b[37mFile Not Found - D:\\EMPTY\\FILES.BBS\r\n"
                "\x1b[90m Done.\r\n"
                "\x1b[93mArea \x1b[91m2: \x1b[35mKept\x1b[94m --  Importing..."
                "\x1b[37mFile Not Found - D:\\EMPTY\\FILES.BBS\r\n"
                "\x1b[90m Done.\r\n" +
                std::string(kEnd));
  ASSERT_TRUE(fs::exists(data_ / "EMPTY.DIR"));
  EXPECT_EQ(fs::file_size(data_ / "EMPTY.DIR"), 0u);
  // A .DIR file that already has entries is left as it was, while the base without one ends up
  // with an empty file.
  EXPECT_EQ(ReadFile(data_ / "KEPT.DIR"), Bytes(kept.bytes()));
}

// An absent download folder is fatal, unlike an absent listing. What the first base imported
// stays, the second base's .DIR file has already been created and stays empty, and the third base
// is not reached.
TEST_F(RomfilerTest, AMissingDownloadDirectoryEndsTheRun) {
  WriteBases({MakeBase("Good", "GOOD", "D:\\GOOD\\", 32),
              MakeBase("Gone", "GONE", "D:\\GONE\\", 32),
              MakeBase("Never", "NEVER", "D:\\GOOD\\", 32)});
  WriteFile(cd_ / "GOOD/FILES.BBS", Line("A.ZIP", "An archive") + " >more\r\n");
  PutFile("GOOD/A.ZIP", 10);
  RomfilerRun run = Run({"7", "0", data_.string()});
  EXPECT_EQ(run.process.exit_code, 1);
  // No closing space: the run ends right after the message, and the line that names the host
  // folder it was looked for in.
  EXPECT_EQ(WithoutEndLines(run.process.console),
            std::string(kBanner) +
                "\x1b[93mArea \x1b[91m1: \x1b[35mGood\x1b[94m --  Importing..."
                "\x1b[90m Done.\r\n"
                "\x1b[93mArea \x1b[91m2: \x1b[35mGone\x1b[94m --  Importing..."
                "\x1b[37mDirectory Not Found - D:\\GONE\\\r\n"
                "DOS_DRIVE_D is " +
                cd_.string() + ", and " + cd_.string() + " holds no folder GONE.\r\n\x1b[0m");
  ExpectEntries(data_ / "GOOD.DIR", 0, {{"A       .ZIP", "An archive", 10, 0, 0}}, run);
  ExpectExtended(data_ / "EXTENDED.DAT", 0, {{" more", "", "", ""}});
  ASSERT_TRUE(fs::exists(data_ / "GONE.DIR"));
  EXPECT_EQ(fs::file_size(data_ / "GONE.DIR"), 0u);
  EXPECT_FALSE(fs::exists(data_ / "NEVER.DIR"));
}

// Names are matched without regard to case, for the data files as well as for the listed files.
// The test needs a file system that keeps "a.zip" and "A.ZIP" apart.
TEST_F(RomfilerTest, DriveLettersAndMixedCaseNamesOnDisk) {
  // The data files in lower case on drive C:, the CD-ROM on D: with its own spellings.
  fs::path c = tmp_.Make("c");
  fs::path data = tmp_.Make("c/bbs/data");
  fs::rename(data_ / "USERS.DAT", data / "users.dat");
  // USERS.DAT has been moved and this file goes too, so the folder from SetUp is empty. The check
  // at the end would then notice anything written there instead of in the folder behind C:.
  fs::remove(data_ / "EXTENDED.DAT");
  WriteFile(data / "extended.dat", "");
  WriteRecords(data / "fbases.dat", std::vector{MakeBase("Mixed", "GENERAL", "D:\\FILES\\", 32),
                                                MakeBase("No drive", "NODRIVE", "E:\\CD\\", 32)});
  FileEntryRecord old_entry = MakeEntry("OLD.ZIP");
  WriteRecords(data / "general.dir", std::vector{old_entry});
  WriteFile(cd_ / "Files/files.bbs", Line("README.TXT", "Read me") + Line("a.zip", "Lower") +
                                         Line("A.Zip", "Either") + " >one line\r\n");
  // The three sizes differ so that the size in an entry tells which file was picked. "A.Zip"
  // matches neither spelling exactly and must get 2, the size of "A.ZIP". The entry itself keeps
  // the listing's spelling, "A       .Zip".
  PutFile("Files/ReadMe.Txt", 300);
  PutFile("Files/a.zip", 1);
  PutFile("Files/A.ZIP", 2);

  RomfilerRun run = Run({"7", "1", "C:\\BBS\\DATA"}, WithDriveC(c));

  // The first base imports normally; the exit code 1 comes from the second, whose drive E: has no
  // folder.
  EXPECT_EQ(run.process.exit_code, 1);
  EXPECT_EQ(WithoutEndLines(run.plain).substr(WithoutEndLines(run.plain).find("Area")),
            "Area 1: Mixed --  Importing... Done.\n"
            "Area 2: No drive --  Importing...Directory Not Found - E:\\CD\\\n"
            "DOS_DRIVE_E is not set, so drive E: does not exist here.\n");
  // An exact match wins; otherwise the first match in byte order, "A.ZIP" before "a.zip".
  EXPECT_EQ(ReadFile(data / "general.dir").substr(0, 146), Bytes(old_entry.bytes()));
  ExpectEntries(data / "general.dir", 1,
                {{"README  .TXT", "Read me", 300, 1},
                 {"a       .zip", "Lower", 1, 1},
                 {"A       .Zip", "Either", 2, 1, 0}},
                run);
  ExpectExtended(data / "extended.dat", 0, {{" one line", "", "", ""}});
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(data))
    names.push_back(item.path().filename().string());
  // Directory iteration has no fixed order, hence the sort, which puts capitals first. Of the five
  // files only NODRIVE.DIR is new, and a new file gets its name in capitals.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"NODRIVE.DIR", "extended.dat", "fbases.dat",
                                             "general.dir", "users.dat"}))
      << "no second spelling of a file that exists";
  EXPECT_TRUE(fs::is_empty(data_));
}

// A listed name must be a plain file name: path separators, wildcards, a drive letter, "." and
// ".." are each reported as not found. Because the files do exist, a refusal must come from the
// name and not from a failed lookup.
TEST_F(RomfilerTest, ListedNamesStayInsideTheirDownloadDirectory) {
  fs::path c = tmp_.Make("c");
  WriteBases({MakeBase("Area", "AREA", "D:\\AREA\\", 32)});
  // Every file an unsafe name could reach exists.
  PutFile("X", 10);
  PutFile("AREA/A/B", 10);
  PutFile("AREA/*.*", 10);
  PutFile("AREA/ANY.ZIP", 10);
  // C: is mapped to this folder in the run below, so "C:X" would find a file if the drive letter
  // were honoured.
  WriteFile(c / "X", "x");
  WriteFile(cd_ / "AREA/FILES.BBS",
            Line("..\\X", "parent") + " >not stored\r\n" + Line("../X", "parent") +
                Line("A/B", "sub") + Line("A\\B", "sub") + Line("*.*", "wild") +
                Line("ANY.?IP", "wild") + Line("C:X", "drive") + Line(".", "dot") +
                Line("..", "dots") + "  starts with a blank\r\n" + Line("ANY.ZIP", "fine") +
                "ANY.ZIP\r\n");

  RomfilerRun run = Run({"7", "0", data_.string()}, WithDriveC(c));

  EXPECT_EQ(run.process.exit_code, 0);
  std::string expected = "Area 1: Area --  Importing...";
  // The names in the order of the listing. The two empty ones at the end are the line that starts
  // with a blank and the last line, "ANY.ZIP" with no blank after it; the good "ANY.ZIP" line
  // between them prints nothing.
  for (const char* name :
       {"..\\X", "../X", "A/B", "A\\B", "*.*", "ANY.?IP", "C:X", ".", "..", "", ""}) {
    expected += "\nFile not found - D:\\AREA\\" + std::string(name) +
                "\n  -- File not imported into Rengade  ";
  }
  EXPECT_EQ(run.plain.substr(run.plain.find("Area")), expected + " Done.\n ");
  // A line without a blank names no file, like one that starts with a blank.
  ExpectEntries(data_ / "AREA.DIR", 0, {{"ANY     .ZIP", "fine", 10, 0}}, run);
  EXPECT_EQ(fs::file_size(data_ / "EXTENDED.DAT"), 0u);
}

// A host file name that is not a DOS 8.3 name would be cut in its entry: two such names would
// give two entries the BBS cannot tell apart, naming no file it can serve. In either listing
// format each is reported as not found, its continuation line ignored.
TEST_F(RomfilerTest, ListedNamesThatAreNotDosNamesAreNotFound) {
  WriteBases({MakeBase("Area", "AREA", "D:\\AREA\\", 32)});
  // Each name breaks the 8.3 form in its own way: a base name that is too long (twice, alike in
  // the first eight characters), an extension of four characters, two dots, and no base name at
  // all.
  const std::vector<std::string> long_names = {"VERYLONGNAME.ZIP", "VERYLONGNAMEX.ZIP", "GOOD.ZIPX",
                                               "A.TAR.GZ", ".PROFILE"};
  std::string listing;
  for (const std::string& name : long_names) {
    PutFile("AREA/" + name, 10);
    // The blank is written out because these names can be longer than the 13 columns that Line
    // pads to, and the name ends at the first blank.
    listing += name + " a name the BBS cannot hold\r\n >its continuation line\r\n";
  }
  PutFile("AREA/ANY.ZIP", 10);
  WriteFile(cd_ / "AREA/FILES.BBS", listing + "ANY.ZIP      fine\r\n");
  for (bool indented : {false, true}) {
    SCOPED_TRACE(indented ? "--listing=indented" : "the default format");
    // Both passes must start alike, since a run appends: with the first pass's AREA.DIR still
    // there, the second would find two entries.
    WriteFile(data_ / "EXTENDED.DAT", "");
    fs::remove(data_ / "AREA.DIR");
    std::vector<std::string> arguments = {"7", "0", data_.string()};
    // The option goes in front of the parameters, which keep their order.
    if (indented) arguments.insert(arguments.begin(), "--listing=indented");

    RomfilerRun run = Run(arguments);

    EXPECT_EQ(run.process.exit_code, 0);
    std::string expected = "Area 1: Area --  Importing...";
    for (const std::string& name : long_names) {
      expected +=
          "\nFile not found - D:\\AREA\\" + name + "\n  -- File not imported into Rengade  ";
    }
    EXPECT_EQ(run.plain.substr(run.plain.find("Area")), expected + " Done.\n ");
    ExpectEntries(data_ / "AREA.DIR", 0, {{"ANY     .ZIP", "fine", 10, 0}}, run);
    EXPECT_EQ(fs::file_size(data_ / "EXTENDED.DAT"), 0u);
  }
}

// Flag 32 alone decides what a run without a range imports; flag 4 has no say. A range, in
// contrast, takes every base it covers whatever the flags, and the area numbers stay those of
// FBASES.DAT, so the first run shows areas 1 and 3.
TEST_F(RomfilerTest, WithoutARangeOnlyTheCdRomBasesAreImported) {
  WriteBases({MakeBase("CD one", "CD1", "D:\\ONE\\", 32),
              MakeBase("Hard disk", "HD", "D:\\ONE\\", 0),
              MakeBase("CD two", "CD2", "D:\\ONE\\", 32 | 4),
              MakeBase("Dir flag only", "DIRFLAG", "D:\\ONE\\", 4)});
  WriteFile(cd_ / "ONE/FILES.BBS", Line("A.ZIP", "An archive"));
  PutFile("ONE/A.ZIP", 10);

  RomfilerRun defaults = Run({"7", "0", data_.string()});
  EXPECT_EQ(defaults.process.exit_code, 0);
  EXPECT_EQ(defaults.plain.substr(defaults.plain.find("Area")),
            "Area 1: CD one --  Importing... Done.\n"
            "Area 3: CD two --  Importing... Done.\n ");
  EXPECT_FALSE(fs::exists(data_ / "HD.DIR"));
  EXPECT_FALSE(fs::exists(data_ / "DIRFLAG.DIR"));
  ExpectEntries(data_ / "CD1.DIR", 0, {{"A       .ZIP", "An archive", 10, 0}}, defaults);
  ExpectEntries(data_ / "CD2.DIR", 0, {{"A       .ZIP", "An archive", 10, 0}}, defaults);

  RomfilerRun all = Run({"7", "0", data_.string(), "1-4"});
  EXPECT_EQ(all.process.exit_code, 0);
  EXPECT_EQ(all.plain.substr(all.plain.find("Area")),
            "Area 1: CD one --  Importing... Done.\n"
            "Area 2: Hard disk --  Importing... Done.\n"
            "Area 3: CD two --  Importing... Done.\n"
            "Area 4: Dir flag only --  Importing... Done.\n ");
  ExpectEntries(data_ / "HD.DIR", 0, {{"A       .ZIP", "An archive", 10, 0}}, all);
  ExpectEntries(data_ / "DIRFLAG.DIR", 0, {{"A       .ZIP", "An archive", 10, 0}}, all);
  // The second run added the same entry to this base again, which makes two records of 146 bytes.
  // The single-base run after it does the same for HD.DIR.
  EXPECT_EQ(fs::file_size(data_ / "CD1.DIR"), 2u * 146);

  RomfilerRun one = Run({"7", "0", data_.string(), "2"});
  EXPECT_EQ(one.plain.substr(one.plain.find("Area")),
            "Area 2: Hard disk --  Importing... Done.\n ");
  EXPECT_EQ(fs::file_size(data_ / "HD.DIR"), 2u * 146);
}

TEST_F(RomfilerTest, ARealListing) {
  // A documentation area's listing in code page 866, with CR LF ends: names in mixed case,
  // without an extension, with "!" and "&", a Cyrillic description, and the listing itself,
  // which is never an entry.
  std::string listing = ReadFile(fs::path(BBS_TEST_DATA_DIR) / "doc-area-FILES.BBS");
  WriteFile(cd_ / "DOC/FILES.BBS", listing);
  WriteBases({MakeBase("Documentation", "DOC", "D:\\DOC\\", 32)});
  // These names are in the listing, but no file is created for them, so the run must report each
  // one at its place in the listing.
  const std::vector<std::string> left_out = {"DNS", "H!UNPACK.doc", "ZINC.doc"};
  std::vector<Expected> expected;
  std::string missing;
  std::size_t at = 0;
  // Walks the listing line by line and builds three things in step: the files on the disc, the
  // entries expected for them and the messages expected in between. Text after the last CR LF is
  // not looked at.
  for (std::size_t end; (end = listing.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::string line = listing.substr(at, end - at);
    std::string name = line.substr(0, line.find(' '));
    if (std::find(left_out.begin(), left_out.end(), name) != left_out.end()) {
      missing += "\nFile not found - D:\\DOC\\" + name + "\n  -- File not imported into Rengade  ";
      continue;
    }
    // The listing names itself. The file is there, but it must get a message of its own instead of
    // an entry.
    if (name == "files.bbs") {
      missing += "\nfiles.bbs is one of the BBS's own files; not entered.";
      continue;
    }
    // Sizes run 1, 1001, 2001 and so on, so an entry that got another file's size would show. With
    // the ratio 2 a point step is 2048 bytes: 2001 bytes give 1 point and 3001 give 2.
    std::uint32_t size = 1000 * static_cast<std::uint32_t>(expected.size()) + 1;
    PutFile("DOC/" + name, size);
    expected.push_back({EntryFileName(name), line.substr(13), size, size / 2048 + 1});
  }
  // Guards the loop above: if the listing were read or split wrongly, the comparisons below could
  // pass with few entries or none.
  ASSERT_EQ(expected.size(), 127u);

  RomfilerRun run = Run({"7", "2", data_.string()});

  EXPECT_EQ(run.process.exit_code, 0);
  EXPECT_EQ(run.plain.substr(run.plain.find("Area")),
            "Area 1: Documentation --  Importing..." + missing + " Done.\n ");
  ExpectEntries(data_ / "DOC.DIR", 0, expected, run);
  // The expected names come from EntryFileName, the importers' own function, so one of them is
  // also checked against a literal: the base name is padded to eight characters before the dot.
  EXPECT_EQ(expected[0].name, "386     .doc");
  EXPECT_EQ(fs::file_size(data_ / "EXTENDED.DAT"), 0u);
}

// The parameter checks, in their order: each stop shows its message and leaves every file as
// it was.
TEST_F(RomfilerTest, ParameterChecksInTheirOrder) {
  // Two bases make area 3 the first number out of range, which the cases "3" and "1-3" use.
  WriteBases({MakeBase("One", "ONE", "D:\\ONE\\", 32), MakeBase("Two", "TWO", "D:\\ONE\\", 32)});
  std::string data = data_.string();
  std::string usage = PlainText(std::string(kUsageFromItsTitle));
  struct Case {
    std::vector<std::string> arguments;
    std::string shown;  // after the banner
    int users = 8;      // records in USERS.DAT; 0 = no USERS.DAT
  };
  // Cases with several wrong parameters fix the order of the checks: the number of parameters, the
  // ratio, the data path, USERS.DAT, the user number and last the range. Thus "0", "abc",
  // "/nowhere" complains about the ratio alone. A user number that is no number counts as 0, and
  // 65536 must be shown in full, not wrapped round to 0. A ratio of "0" is accepted but "00" is
  // not.
  const std::vector<Case> cases = {
      {{}, "\n" + usage},
      {{"7"}, "--Too few parameters.\n\n" + usage},
      {{"7", "0"}, "--Too few parameters.\n\n" + usage},
      {{"7", "0", data, "1", "x"}, "--Too many parameters.\n\n" + usage},
      {{"0", "abc", "/nowhere"}, "--Illegal File Point Compensation Ratio specified.\n "},
      {{"7", "00", data}, "--Illegal File Point Compensation Ratio specified.\n "},
      {{"7", "-1", data}, "--Illegal File Point Compensation Ratio specified.\n "},
      {{"7", "65536", data}, "--Illegal File Point Compensation Ratio specified.\n "},
      {{"7", "1x", data}, "--Illegal File Point Compensation Ratio specified.\n "},
      {{"0", "0", data + "/MISSING"}, data + "/MISSING/ -- Path Not Found.\n "},
      {{"0", "0", data}, data + "/USERS.DAT -- File Not Found.\n ", 0},
      {{"0", "0", data, "0"}, "-- There is no user 0!\n "},
      {{"00", "0", data}, "-- There is no user 0!\n "},
      {{"+0", "0", data}, "-- There is no user 0!\n "},
      {{"$0", "0", data}, "-- There is no user 0!\n "},
      {{"-5", "0", data}, "-- There is no user -5!\n "},
      {{"70000", "0", data}, "-- There is no user 70000!\n "},
      {{"65536", "0", data}, "-- There is no user 65536!\n "},
      {{"abc", "0", data}, "-- There is no user 0!\n "},
      {{"7", "0", data}, "-- There is no user 7!\n ", 7},
      {{"8", "0", data, "0"}, "-- There is no user 8!\n "},
      {{"7", "0", data, "0"}, "0 -- Illegal file base range specified.\n "},
      {{"7", "0", data, "5-3"}, "5-3 -- Illegal file base range specified.\n "},
      {{"7", "0", data, "2-1"}, "2-1 -- Illegal file base range specified.\n "},
      {{"7", "0", data, "abc"}, "abc -- Illegal file base range specified.\n "},
      {{"7", "0", data, "-2"}, "-2 -- Illegal file base range specified.\n "},
      {{"7", "0", data, "1-"}, "1- -- Illegal file base range specified.\n "},
      {{"7", "0", data, "3"}, "3 -- Illegal file base range specified.\n "},
      {{"7", "0", data, "1-3"}, "1-3 -- Illegal file base range specified.\n "},
      {{"7", "0", data, "$FFFFFFFF-2"}, "$FFFFFFFF-2 -- Illegal file base range specified.\n "},
  };
  std::string banner = PlainText(std::string(kBanner));
  for (const Case& c : cases) {
    std::string shown_arguments;
    for (const std::string& argument : c.arguments) shown_arguments += " [" + argument + "]";
    SCOPED_TRACE("romfiler" + shown_arguments);
    // USERS.DAT is set up afresh for each case, so the case that removes it does not affect the
    // ones after it.
    if (c.users == 0) {
      fs::remove(data_ / "USERS.DAT");
    } else {
      WriteUsers(c.users);
    }
    // Taken after the case's own changes and before the run, and covering the data folder and the
    // CD-ROM folder, so the comparison at the end sees just what the program did.
    Snapshot before = TakeSnapshot(tmp_.path());
    RomfilerRun run = Run(c.arguments);
    EXPECT_EQ(run.process.exit_code, 1);
    EXPECT_EQ(run.plain, banner + c.shown);
    // The comparison above is made on plain text, so the closing colour reset has to be checked on
    // the raw bytes.
    EXPECT_TRUE(run.process.console.ends_with("\x1b[37m \x1b[0m"));
    EXPECT_EQ(TakeSnapshot(tmp_.path()), before);
  }
}

// Repeats a few of the stops with every escape sequence compared, which the plain-text comparison
// in the test above cannot do. Errors are shown in bright red, and the usage screen follows in
// cyan after too few parameters.
TEST_F(RomfilerTest, UsageAndStopBytes) {
  WriteBases({MakeBase("One", "ONE", "D:\\ONE\\", 32)});
  RomfilerRun usage = Run({});
  EXPECT_EQ(usage.process.console, std::string(kBanner) + "\r\n" + std::string(kUsageFromItsTitle));
  RomfilerRun too_few = Run({"1", "2"});
  EXPECT_EQ(too_few.process.console, std::string(kBanner) +
                                         "\x1b[91m--Too few parameters.\r\n\r\n\x1b[36m" +
                                         std::string(kUsageFromItsTitle));
  RomfilerRun no_user = Run({"70000", "1", data_.string()});
  EXPECT_EQ(no_user.process.console,
            std::string(kBanner) + "\x1b[91m-- There is no user 70000!\r\n" + std::string(kEnd));
  RomfilerRun range = Run({"7", "1", data_.string(), "2"});
  EXPECT_EQ(range.process.console, std::string(kBanner) +
                                       "\x1b[91m2 -- Illegal file base range specified.\r\n" +
                                       std::string(kEnd));
}

TEST_F(RomfilerTest, UserSevenOfEightAndTheWholeRangeByDefault) {
  // Eight records: user 7 is the last one. Three parameters take every base.
  WriteBases({MakeBase("One", "ONE", "D:\\ONE\\", 32), MakeBase("Two", "TWO", "D:\\ONE\\", 32),
              MakeBase("Three", "THREE", "D:\\ONE\\", 32)});
  WriteFile(cd_ / "ONE/FILES.BBS", Line("A.ZIP", "An archive"));
  PutFile("ONE/A.ZIP", 65536);
  // Numbers may be given in hex with a "$". $40 is 64, so a point step is 65536 bytes, and the
  // file of exactly that size gets 1 + 1 = 2 points. Read as decimal 40, the ratio would give
  // 65536 / 40960 + 1, also 2, so what this line shows is that the form is accepted.
  RomfilerRun run = Run({"7", "$40", data_.string()});
  EXPECT_EQ(run.process.exit_code, 0);
  for (const char* dir : {"ONE.DIR", "TWO.DIR", "THREE.DIR"}) {
    ExpectEntries(data_ / dir, 0, {{"A       .ZIP", "An archive", 65536, 2}}, run);
  }
}

TEST_F(RomfilerTest, WithoutATerminalTheConsoleIsPlainTextOnStandardError) {
  WriteBases({MakeBase("One", "ONE", "D:\\ONE\\", 32)});
  WriteFile(cd_ / "ONE/FILES.BBS", Line("GONE.ZIP", "Missing"));
  RomfilerRun run = Run({"7", "0", data_.string()}, WithoutTerminal());
  EXPECT_EQ(run.process.exit_code, 0);
  EXPECT_EQ(run.process.standard_output, "");
  // Compares the raw console and not run.plain, so a stray escape sequence or a "\r\n" would make
  // the test fail.
  EXPECT_EQ(run.process.console,
            PlainText(std::string(kBanner)) +
                "Area 1: One --  Importing...\nFile not found - D:\\ONE\\GONE.ZIP\n"
                "  -- File not imported into Rengade   Done.\n ");
}

}  // namespace
}  // namespace bbs::testing
