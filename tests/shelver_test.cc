// SHELVER as a user runs it: the real program under a pseudo-terminal (or with no terminal at
// all) on an installation in a temporary folder, checking the console's bytes, the exit code,
// standard output and every file on disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"
#include "tests/support/reports.h"

namespace bbs::testing {
namespace {

// What the terminal shows; the terminal turns each line feed into CR LF.
constexpr std::string_view kBanner =
    "\x1b[92mSHELVER \x1b[97mv1.01 \x1b[36m: \x1b[93mToggles the offline status of files in "
    "Renegade file bases\x1b[36m - Quillbrook Ltd.\r\n"
    "  Freeware for Renegade sysops, from the \x1b[97mQ\x1b[36muillbrook Ltd. toolbox\r\n"
    "\r\n";

constexpr std::string_view kUsage =
    "USAGE:\r\n"
    "      SHELVER <bases> <Path To Data Files> [ACS]\r\n"
    "\r\n"
    "\x1b[91m -\x1b[97mbases:  \x1b[36mSpecifies the range of which bases to toggle offline.\r\n"
    "         Example -->  1-3 - does bases 1 thru 3\r\n"
    "         Example -->  2 - does just base 2\r\n"
    "\x1b[91m -\x1b[97m Path To Data Files:  \x1b[36mThis is the path to your Renegade data "
    "files.\r\n"
    "\x1b[91m -\x1b[97m ACS:  \x1b[36mAn optional parameter that will set a specified ACS string "
    "on\r\n"
    "      each file base within the Range specified.  Useful for toggling\r\n"
    "      whole directories offline and then making them innaccessible to\r\n"
    "      your users.  The ACS should be no longer than 20 characters.\r\n"
    "\x1b[37m ";

constexpr std::string_view kReset = "\x1b[0m";

std::string Stop(std::string_view message) {
  return "\x1b[91m" + std::string(message) + "\r\n\x1b[37m ";
}

std::string AreaStart(int base, std::string_view name) {
  return "\x1b[93mArea \x1b[91m" + std::to_string(base) + ": \x1b[35m" + std::string(name) +
         "\x1b[94m Processing... ";
}

std::string Area(int base, std::string_view name) {
  return AreaStart(base, name) + "\x1b[90mDone.\r\n";
}

std::string BaseName(int base) { return "Base " + std::to_string(base); }

// The statuses the entries cycle through, and what one toggle makes of them.
constexpr std::uint8_t kStatuses[] = {0, 1, 2, 3, 0xFF, 0xFD, 0x80};

// The bytes of a .DIR file after one toggle: byte 135 of every whole record flips its bit 2.
std::string Toggled(std::string bytes) {
  for (std::size_t at = 0; at + file_entry::kSize <= bytes.size(); at += file_entry::kSize) {
    bytes[at + file_entry::kStatusOffset] =
        static_cast<char>(bytes[at + file_entry::kStatusOffset] ^ file_entry::kStatusOffline);
  }
  return bytes;
}

// FBASES.DAT bytes with the ACS of the given bases (from 1) set; every other byte as it was.
std::string WithAcs(std::string bytes, const std::vector<int>& bases, std::string_view acs) {
  for (int base : bases) {
    std::size_t at = static_cast<std::size_t>(base - 1) * file_base::kSize + file_base::kAcsOffset;
    bytes[at] = static_cast<char>(acs.size());
    bytes.replace(at + 1, acs.size(), acs);
  }
  return bytes;
}

// Compares big byte strings without printing them whole.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << at;
}

class ShelverTest : public ::testing::Test {
 public:
  ShelverTest() : data_(bbs_.Make("DATA")) {}

  // Bases 1..count named "Base n" with .DIR files AREAn.DIR in DATA, each holding `entries`
  // entries, every uninterpreted byte filled with a pattern.
  void MakeBases(int count, int entries = 7) {
    for (int base = 1; base <= count; ++base) {
      AddBase(BaseName(base), "AREA" + std::to_string(base), "", 0x41);
      WriteEntries(data_ / ("AREA" + std::to_string(base) + ".DIR"), base, entries);
    }
    WriteBases();
  }

  void AddBase(std::string_view name, std::string_view dir_name, std::string_view download,
               std::uint8_t flags) {
    std::string image = Pattern(file_base::kSize, static_cast<unsigned>(bases_.size() * 3 + 1));
    FileBaseRecord base = FileBaseRecord::Decode(std::as_bytes(std::span(image)));
    base.set_name(name);
    base.set_dir_name(dir_name);
    base.set_download_path(download);
    base.set_flags(flags);
    base.set_acs("s10");
    bases_.push_back(base);
  }

  void WriteBases() { WriteRecords(data_ / "FBASES.DAT", bases_); }

  static void WriteEntries(const std::filesystem::path& path, int base, int entries,
                           std::string_view tail = "") {
    std::string bytes;
    for (int i = 0; i < entries; ++i) {
      std::string image = Pattern(file_entry::kSize, static_cast<unsigned>(base * 31 + i));
      FileEntryRecord entry = FileEntryRecord::Decode(std::as_bytes(std::span(image)));
      entry.set_file_name("FILE" + std::to_string(i) + ".ZIP");
      entry.set_status(kStatuses[i % std::size(kStatuses)]);
      bytes += Bytes(entry.bytes());
    }
    WriteFile(path, bytes + std::string(tail));
  }

  std::string Dir(int base) const {
    return ReadFile(data_ / ("AREA" + std::to_string(base) + ".DIR"));
  }

  ProcessResult Run(const std::vector<std::string>& arguments, ProcessOptions options = {}) {
    return RunProcess(ProgramPath("shelver"), arguments, options);
  }

  TempDir bbs_;
  std::filesystem::path data_;
  std::vector<FileBaseRecord> bases_;
};

TEST_F(ShelverTest, WithoutParametersShowsTheUsageScreen) {
  MakeBases(1);
  auto before = Snapshot(bbs_.path());
  ProcessResult run = Run({});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, std::string(kBanner) + std::string(kUsage) + std::string(kReset));
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(Snapshot(bbs_.path()), before);
}

TEST_F(ShelverTest, EveryParameterCheckStopsWithItsMessageBeforeAnyFileChanges) {
  MakeBases(3);
  std::string data = data_.string();
  std::string missing = (bbs_.path() / "NOPE").string();
  std::string empty = bbs_.Make("EMPTY").string();
  std::filesystem::create_directories(bbs_.path() / "ODD" / "FBASES.DAT");
  std::string odd = (bbs_.path() / "ODD").string();
  WriteFile(bbs_.path() / "PLAIN", "not a directory");
  std::string plain = (bbs_.path() / "PLAIN").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string shown;
  } cases[] = {
      {{"1"}, Stop("\\FBASES.DAT - File Not Found.")},
      {{"1", missing}, Stop(missing + "/ - Path Not Found.")},
      {{"1", missing + "\\"}, Stop(missing + "\\ - Path Not Found.")},
      {{"1", empty}, Stop(empty + "/FBASES.DAT - File Not Found.")},
      {{"1", odd}, Stop(odd + "/FBASES.DAT - File Not Found.")},  // a directory is no file
      {{"1", plain}, Stop(plain + "/ - Path Not Found.")},
      {{"4", data}, Stop("There aren't that many file bases!!")},
      {{"1-4", data, "ACS"}, Stop("There aren't that many file bases!!")},
      {{"0-9", data}, Stop("There aren't that many file bases!!")},  // checked before the first
      {{"0", data}, Stop("You can't have specify a file base less than 1!!")},
      {{"abc", data, "ACS"}, Stop("You can't have specify a file base less than 1!!")},
      {{"-2", data}, Stop("You can't have specify a file base less than 1!!")},
      {{"", data}, Stop("You can't have specify a file base less than 1!!")},
      {{"9", data, "A", "B"},
       "Too many parameters\r\n\r\n" + Stop("There aren't that many file bases!!")},
  };
  auto before = Snapshot(bbs_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    ProcessResult run = Run(c.arguments);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console, std::string(kBanner) + c.shown + std::string(kReset));
    EXPECT_EQ(run.standard_output, "");
    // Nothing was created or changed.
    EXPECT_EQ(Snapshot(bbs_.path()), before);
  }
}

TEST_F(ShelverTest, BaseNumbersAreNotCutTo8Bits) {
  MakeBases(250, 1);
  auto before = Snapshot(bbs_.path());
  ProcessResult run = Run({"300", data_.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, std::string(kBanner) + Stop("There aren't that many file bases!!") +
                             std::string(kReset));
  EXPECT_EQ(Snapshot(bbs_.path()), before);  // base 44 untouched

  run = Run({"249-250", data_.string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, std::string(kBanner) + Area(249, "Base 249") + Area(250, "Base 250") +
                             std::string(kReset));
  EXPECT_TRUE(SameBytes(Dir(250), Toggled(before["DATA/AREA250.DIR"])));
  EXPECT_TRUE(SameBytes(Dir(44), before["DATA/AREA44.DIR"]));
}

TEST_F(ShelverTest, ANormalRunTogglesEveryEntryOfTheRangeAndNothingElse) {
  MakeBases(3);
  auto before = Snapshot(bbs_.path());
  ProcessResult run = Run({"1-2", data_.string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console,
            std::string(kBanner) + Area(1, "Base 1") + Area(2, "Base 2") + std::string(kReset));
  EXPECT_EQ(run.standard_output, "");
  auto after = Snapshot(bbs_.path());
  EXPECT_TRUE(SameBytes(after["DATA/AREA1.DIR"], Toggled(before["DATA/AREA1.DIR"])));
  EXPECT_TRUE(SameBytes(after["DATA/AREA2.DIR"], Toggled(before["DATA/AREA2.DIR"])));
  EXPECT_TRUE(SameBytes(after["DATA/AREA3.DIR"], before["DATA/AREA3.DIR"]));
  // Without a third parameter FBASES.DAT is not written.
  EXPECT_TRUE(SameBytes(after["DATA/FBASES.DAT"], before["DATA/FBASES.DAT"]));
  EXPECT_EQ(after.size(), before.size());
}

TEST_F(ShelverTest, OneToggleFlipsOnlyTheOfflineBit) {
  MakeBases(1);
  ASSERT_EQ(Run({"1", data_.string()}).exit_code, 0);
  auto entries = ReadRecords<FileEntryRecord>(data_ / "AREA1.DIR");
  std::vector<int> statuses;
  for (const FileEntryRecord& entry : entries) statuses.push_back(entry.status());
  // 0 -> 2, 1 -> 3, 2 -> 0, 3 -> 1, and the other bits stay.
  EXPECT_EQ(statuses, (std::vector<int>{2, 3, 0, 1, 0xFD, 0xFF, 0x82}));
}

TEST_F(ShelverTest, RunningTwiceRestoresEveryByte) {
  MakeBases(3);
  auto before = Snapshot(bbs_.path());
  ASSERT_EQ(Run({"1-3", data_.string()}).exit_code, 0);  // the last base is the count
  EXPECT_NE(Snapshot(bbs_.path()), before);
  ASSERT_EQ(Run({"1-3", data_.string()}).exit_code, 0);
  EXPECT_EQ(Snapshot(bbs_.path()), before);
}

TEST_F(ShelverTest, ARangeBackwardsProcessesNothing) {
  MakeBases(5);
  auto before = Snapshot(bbs_.path());
  ProcessResult run = Run({"5-3", data_.string(), "NEWACS"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, std::string(kBanner) + std::string(kReset));
  EXPECT_EQ(Snapshot(bbs_.path()), before);
}

TEST_F(ShelverTest, AThirdParameterSetsTheAcsOfEveryBaseInTheRange) {
  MakeBases(3);
  auto before = Snapshot(bbs_.path());
  ProcessResult run = Run({"2-3", data_.string(), "s255"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console,
            std::string(kBanner) + Area(2, "Base 2") + Area(3, "Base 3") + std::string(kReset));
  EXPECT_TRUE(SameBytes(ReadFile(data_ / "FBASES.DAT"),
                        WithAcs(before["DATA/FBASES.DAT"], {2, 3}, "s255")));
  EXPECT_TRUE(SameBytes(Dir(1), before["DATA/AREA1.DIR"]));
  EXPECT_TRUE(SameBytes(Dir(3), Toggled(before["DATA/AREA3.DIR"])));

  // An ACS of 25 characters is stored as its first 20.
  ASSERT_EQ(Run({"1", data_.string(), "ABCDEFGHIJKLMNOPQRSTUVWXY"}).exit_code, 0);
  EXPECT_TRUE(SameBytes(
      ReadFile(data_ / "FBASES.DAT"),
      WithAcs(WithAcs(before["DATA/FBASES.DAT"], {2, 3}, "s255"), {1}, "ABCDEFGHIJKLMNOPQRST")));
}

TEST_F(ShelverTest, FourParametersWarnAndSetNoAcs) {
  MakeBases(2);
  auto before = Snapshot(bbs_.path());
  ProcessResult run = Run({"1", data_.string(), "NEWACS", "MORE"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, std::string(kBanner) + "Too many parameters\r\n\r\n" + Area(1, "Base 1") +
                             std::string(kReset));
  EXPECT_TRUE(SameBytes(ReadFile(data_ / "FBASES.DAT"), before["DATA/FBASES.DAT"]));
  EXPECT_TRUE(SameBytes(Dir(1), Toggled(before["DATA/AREA1.DIR"])));
}

TEST_F(ShelverTest, AMissingDirFileIsCreatedEmpty) {
  MakeBases(3);
  std::filesystem::remove(data_ / "AREA2.DIR");
  auto before = Snapshot(bbs_.path());
  ProcessResult run = Run({"1-3", data_.string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, std::string(kBanner) + Area(1, "Base 1") + Area(2, "Base 2") +
                             Area(3, "Base 3") + std::string(kReset));
  EXPECT_TRUE(std::filesystem::exists(data_ / "AREA2.DIR"));
  EXPECT_EQ(std::filesystem::file_size(data_ / "AREA2.DIR"), 0u);
  EXPECT_TRUE(SameBytes(Dir(3), Toggled(before["DATA/AREA3.DIR"])));
}

// A base whose records and ACS stay as they are writes no journal and makes no sync, in every
// mode: its .DIR file empty (toggled, its ACS set to the one it holds) or its entries already as
// the option sets them; a run of only such bases syncs nothing at all. Between them, a base that
// changes is journaled and synced as ever.
TEST_F(ShelverTest, ABaseThatStaysAsItIsWritesAndSyncsNothing) {
  MakeBases(3, 0);  // every .DIR file empty; every base's ACS "s10"
  WriteEntries(data_ / "AREA2.DIR", 2, 7);
  ProcessOptions counting;
  counting.count_calls = true;
  auto run = [&](const std::vector<std::string>& arguments) {
    ProcessResult result = RunProcess(HeldProgramPath("shelver"), arguments, counting);
    EXPECT_EQ(result.exit_code, 0) << result.console;
    return result;
  };
  ASSERT_EQ(run({"--offline", "2", data_.string()}).exit_code, 0);
  struct Case {
    std::vector<std::string> arguments;
  } cases[] = {
      {{"1", data_.string()}},
      {{"1", data_.string(), "s10"}},
      {{"--online", "1", data_.string(), "s10"}},
      {{"--offline", "1-3", data_.string()}},
      {{"--offline", "1-3", data_.string(), "s10"}},
      {{"--by-presence", "1", data_.string(), "s10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1] + " " + c.arguments.back());
    auto before = Snapshot(bbs_.path());
    ProcessResult result = run(c.arguments);
    EXPECT_EQ(result.calls["write"], 0);
    EXPECT_EQ(result.calls["truncate"], 0);
    EXPECT_EQ(result.calls["sync"], 0);
    EXPECT_EQ(result.calls["syncdir"], 0);
    EXPECT_EQ(Snapshot(bbs_.path()), before);
  }
  // Toggling base 2 between two empty bases: only base 2 is journaled, written and synced (its
  // journal, its .DIR file, the journal emptied; the journal's folder when made and removed).
  auto before = Snapshot(bbs_.path());
  ProcessResult toggled = run({"1-3", data_.string()});
  EXPECT_EQ(toggled.console, std::string(kBanner) + Area(1, "Base 1") + Area(2, "Base 2") +
                                 Area(3, "Base 3") + std::string(kReset));
  EXPECT_TRUE(SameBytes(Dir(2), Toggled(before["DATA/AREA2.DIR"])));
  EXPECT_EQ(toggled.calls["sync"], 3);
  EXPECT_EQ(toggled.calls["syncdir"], 2);
}

TEST_F(ShelverTest, NamesMatchWithoutCase) {
  MakeBases(2);
  std::filesystem::rename(data_ / "FBASES.DAT", data_ / "fbases.Dat");
  std::filesystem::rename(data_ / "AREA2.DIR", data_ / "area2.dir");
  auto before = Snapshot(bbs_.path());
  ProcessResult run = Run({"1-2", data_.string(), "X"});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_TRUE(SameBytes(ReadFile(data_ / "area2.dir"), Toggled(before["DATA/area2.dir"])));
  EXPECT_TRUE(
      SameBytes(ReadFile(data_ / "fbases.Dat"), WithAcs(before["DATA/fbases.Dat"], {1, 2}, "X")));
  EXPECT_EQ(Snapshot(bbs_.path()).size(), before.size());  // no second spelling created
}

TEST_F(ShelverTest, Flag4KeepsTheDirFileInTheDownloadPath) {
  auto files = bbs_.Make("FILES");
  auto other = bbs_.Make("OTHER");
  AddBase("Uploads", "UPLOADS", files.string() + "/", 0x45);
  AddBase("New", "NEWAREA", other.string() + "/", 0x04);
  AddBase("Plain", "PLAIN", other.string() + "/", 0x20);  // a CD-ROM base without flag 4
  WriteBases();
  WriteEntries(files / "UPLOADS.DIR", 1, 5);
  WriteEntries(data_ / "PLAIN.DIR", 3, 2);
  auto before = Snapshot(bbs_.path());
  ProcessResult run = Run({"1-3", data_.string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, std::string(kBanner) + Area(1, "Uploads") + Area(2, "New") +
                             Area(3, "Plain") + std::string(kReset));
  EXPECT_TRUE(SameBytes(ReadFile(files / "UPLOADS.DIR"), Toggled(before["FILES/UPLOADS.DIR"])));
  EXPECT_TRUE(SameBytes(ReadFile(data_ / "PLAIN.DIR"), Toggled(before["DATA/PLAIN.DIR"])));
  // The missing .DIR of base 2 is made where it belongs, and no stray one in DATA.
  EXPECT_EQ(ReadFile(other / "NEWAREA.DIR"), "");
  EXPECT_FALSE(std::filesystem::exists(data_ / "UPLOADS.DIR"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "NEWAREA.DIR"));
  EXPECT_FALSE(std::filesystem::exists(other / "PLAIN.DIR"));
}

TEST_F(ShelverTest, DrivesAreFoldersNamedInTheEnvironment) {
  auto cdrom = bbs_.Make("cdrom/area1");
  auto bbs_c = bbs_.Make("c");
  AddBase("CD One", "AREA1", "D:\\AREA1\\", 0x24);
  AddBase("Local", "LOCAL", "", 0);
  std::filesystem::remove_all(data_);
  data_ = bbs_.Make("c/Bbs/Data");
  WriteBases();
  WriteEntries(cdrom / "area1.dir", 1, 4);
  WriteEntries(data_ / "LOCAL.DIR", 2, 3);
  auto before = Snapshot(bbs_.path());
  ProcessOptions options;
  options.env = {{"DOS_DRIVE_C", bbs_c.string()},
                 {"DOS_DRIVE_D", (bbs_.path() / "cdrom").string()}};
  ProcessResult run = Run({"1-2", "C:\\BBS\\DATA", "s50"}, options);
  EXPECT_EQ(run.exit_code, 0) << run.console << run.standard_output;
  EXPECT_EQ(run.console,
            std::string(kBanner) + Area(1, "CD One") + Area(2, "Local") + std::string(kReset));
  EXPECT_TRUE(SameBytes(ReadFile(cdrom / "area1.dir"), Toggled(before["cdrom/area1/area1.dir"])));
  EXPECT_TRUE(SameBytes(ReadFile(data_ / "LOCAL.DIR"), Toggled(before["c/Bbs/Data/LOCAL.DIR"])));
  EXPECT_TRUE(SameBytes(ReadFile(data_ / "FBASES.DAT"),
                        WithAcs(before["c/Bbs/Data/FBASES.DAT"], {1, 2}, "s50")));

  // Without the variable, drive C does not exist.
  run = Run({"1-2", "C:\\BBS\\DATA"});
  EXPECT_EQ(run.exit_code, 1);
  // The missing variable is named after the message.
  EXPECT_EQ(run.console, std::string(kBanner) +
                             Stop("C:\\BBS\\DATA\\ - Path Not Found.\r\n"
                                  "DOS_DRIVE_C is not set, so drive C: does not exist here.") +
                             std::string(kReset));
  // Without DOS_DRIVE_D the .DIR of base 1 is on a missing directory: failure 3, named before
  // its report with the variable after it.
  options.env.erase("DOS_DRIVE_D");
  run = Run({"1-2", "C:\\BBS\\DATA"}, options);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(WithoutEndLines(run.console),
            std::string(kBanner) + AreaStart(1, "CD One") +
                "\r\n\x1b[91mCould not open D:\\AREA1\\AREA1.DIR: No such file or "
                "directory\r\nDOS_DRIVE_D is not set, so drive D: does not exist "
                "here.\r\n" +
                std::string(kReset));
  EXPECT_EQ(ReportedFailure(run.standard_output), 3) << run.standard_output;
}

TEST_F(ShelverTest, LongPathsAreNeverCut) {
  // A data path of 70 characters: cut to 79, "AREA1.DIR" would become "AREA1.DI" and
  // "FBASES.DAT" "FBASES.D", files of their own here.
  std::size_t room = 70 - bbs_.str().size() - 1;
  ASSERT_LT(room, 70u);
  data_ = bbs_.Make(std::string(room, 'd'));
  ASSERT_EQ(data_.string().size(), 70u);
  MakeBases(1);
  WriteFile(data_ / "AREA1.DI", "not a .DIR file");
  WriteFile(data_ / "FBASES.D", "not FBASES.DAT");
  auto before = Snapshot(bbs_.path());
  ProcessResult run = Run({"1", data_.string(), "X"});
  EXPECT_EQ(run.exit_code, 0) << run.console << run.standard_output;
  EXPECT_TRUE(SameBytes(Dir(1), Toggled(before[data_.filename().string() + "/AREA1.DIR"])));
  EXPECT_EQ(ReadFile(data_ / "AREA1.DI"), "not a .DIR file");
  EXPECT_EQ(ReadFile(data_ / "FBASES.D"), "not FBASES.DAT");

  // A data path of more than 255 characters, past the capacity of the data path too.
  std::string deep;
  for (int i = 0; i < 5; ++i) deep += std::string(60, static_cast<char>('e' + i)) + "/";
  data_ = bbs_.Make(deep);
  bases_.clear();
  MakeBases(2);
  ASSERT_GT(data_.string().size(), 300u);
  std::string area2 = Dir(2);
  run = Run({"2", data_.string()});
  EXPECT_EQ(run.exit_code, 0) << run.console << run.standard_output;
  EXPECT_EQ(run.console, std::string(kBanner) + Area(2, "Base 2") + std::string(kReset));
  EXPECT_TRUE(SameBytes(Dir(2), Toggled(area2)));
}

TEST_F(ShelverTest, APartialRecordAtTheEndIsLeftAloneAndTheRunGoesOn) {
  MakeBases(3);
  WriteEntries(data_ / "AREA1.DIR", 1, 3, Pattern(50, 9));
  auto before = Snapshot(bbs_.path());
  ProcessResult run = Run({"1-2", data_.string(), "NEW"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console,
            std::string(kBanner) + Area(1, "Base 1") + Area(2, "Base 2") + std::string(kReset));
  EXPECT_EQ(run.standard_output, "");
  std::string dir1 = Dir(1);
  EXPECT_TRUE(SameBytes(dir1, Toggled(before["DATA/AREA1.DIR"])));
  EXPECT_EQ(dir1.substr(3 * 146), Pattern(50, 9));
  EXPECT_TRUE(SameBytes(Dir(2), Toggled(before["DATA/AREA2.DIR"])));
  EXPECT_TRUE(
      SameBytes(ReadFile(data_ / "FBASES.DAT"), WithAcs(before["DATA/FBASES.DAT"], {1, 2}, "NEW")));
}

TEST_F(ShelverTest, APartialRecordAtTheEndOfFbasesIsNoBase) {
  MakeBases(2);
  std::string fbases = ReadFile(data_ / "FBASES.DAT") + Pattern(100, 3);
  WriteFile(data_ / "FBASES.DAT", fbases);
  ProcessResult run = Run({"3", data_.string(), "X"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, std::string(kBanner) + Stop("There aren't that many file bases!!") +
                             std::string(kReset));
  ASSERT_EQ(Run({"1-2", data_.string(), "X"}).exit_code, 0);
  EXPECT_TRUE(SameBytes(ReadFile(data_ / "FBASES.DAT"), WithAcs(fbases, {1, 2}, "X")));
}

// The console's line before the failure report, after a line that the failure broke off, for
// a file made read-only: by its mode ("Permission denied") or, for root, as immutable
// ("Operation not permitted").
bool ShowsReadOnly(const std::string& console, const std::string& before,
                   const std::filesystem::path& file) {
  std::string lead = before + "\x1b[91mCould not open " + file.string() + ": ";
  return console == lead + "Permission denied\r\n" + std::string(kReset) ||
         console == lead + "Operation not permitted\r\n" + std::string(kReset);
}

TEST_F(ShelverTest, AReadOnlyDirFileEndsTheRunWithFailure5) {
  MakeBases(3);
  BBS_MAKE_READ_ONLY_OR_SKIP(data_ / "AREA2.DIR");
  auto before = Snapshot(bbs_.path());
  ProcessResult run = Run({"1-3", data_.string(), "NEW"});
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_EQ(ReportedFailure(run.standard_output), 5) << run.standard_output;
  EXPECT_TRUE(
      ShowsReadOnly(WithoutEndLines(run.console),
                    std::string(kBanner) + Area(1, "Base 1") + AreaStart(2, "Base 2") + "\r\n",
                    data_ / "AREA2.DIR"))
      << run.console;
  // Base 1 stays done, ACS and all; base 2 and 3 are untouched.
  EXPECT_TRUE(SameBytes(Dir(1), Toggled(before["DATA/AREA1.DIR"])));
  EXPECT_TRUE(SameBytes(Dir(2), before["DATA/AREA2.DIR"]));
  EXPECT_TRUE(SameBytes(Dir(3), before["DATA/AREA3.DIR"]));
  EXPECT_TRUE(
      SameBytes(ReadFile(data_ / "FBASES.DAT"), WithAcs(before["DATA/FBASES.DAT"], {1}, "NEW")));
}

TEST_F(ShelverTest, FailuresAtDifferentPlacesShowDifferentLocations) {
  MakeBases(2);
  BBS_MAKE_READ_ONLY_OR_SKIP(data_ / "AREA2.DIR");
  ProcessResult dir_failure = Run({"2", data_.string()});
  BBS_MAKE_READ_ONLY_OR_SKIP(data_ / "FBASES.DAT");
  ProcessResult fbases_failure = Run({"2", data_.string(), "X"});
  ProcessResult again = Run({"1", data_.string(), "Y"});
  EXPECT_EQ(dir_failure.exit_code, 5);
  EXPECT_EQ(fbases_failure.exit_code, 5);
  EXPECT_TRUE(ShowsReadOnly(WithoutEndLines(fbases_failure.console), std::string(kBanner),
                            data_ / "FBASES.DAT"))
      << WithoutEndLines(fbases_failure.console);
  EXPECT_NE(dir_failure.standard_output, fbases_failure.standard_output);
  EXPECT_EQ(again.standard_output, fbases_failure.standard_output);
  EXPECT_TRUE(fbases_failure.standard_output.starts_with("Runtime error 005 at "));
}

// FBASES.DAT is written only to set an ACS: without one, a read-only FBASES.DAT is only read.
TEST_F(ShelverTest, AReadOnlyFbasesIsEnoughWithoutAnAcs) {
  MakeBases(2);
  BBS_MAKE_READ_ONLY_OR_SKIP(data_ / "FBASES.DAT");
  auto before = Snapshot(bbs_.path());
  ProcessResult toggled = Run({"1-2", data_.string()});
  EXPECT_EQ(toggled.exit_code, 0) << toggled.standard_output;
  EXPECT_EQ(toggled.console,
            std::string(kBanner) + Area(1, "Base 1") + Area(2, "Base 2") + std::string(kReset));
  EXPECT_TRUE(SameBytes(Dir(1), Toggled(before["DATA/AREA1.DIR"])));
  EXPECT_TRUE(SameBytes(Dir(2), Toggled(before["DATA/AREA2.DIR"])));
  ProcessResult with_acs = Run({"1-2", data_.string(), "s255"});
  EXPECT_EQ(with_acs.exit_code, 5);
  EXPECT_TRUE(SameBytes(ReadFile(data_ / "FBASES.DAT"), before["DATA/FBASES.DAT"]));
  EXPECT_TRUE(SameBytes(Dir(1), Toggled(before["DATA/AREA1.DIR"])));
}

TEST_F(ShelverTest, ADirFileThatIsADirectoryIsFailure5) {
  MakeBases(2);
  std::filesystem::remove(data_ / "AREA2.DIR");
  std::filesystem::create_directories(data_ / "AREA2.DIR");
  ProcessResult run = Run({"1-2", data_.string()});
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_TRUE(run.standard_output.starts_with("Runtime error 005 at "));
  EXPECT_TRUE(std::filesystem::is_directory(data_ / "AREA2.DIR"));
}

TEST_F(ShelverTest, WithoutATerminalTheConsoleIsPlainTextOnStandardError) {
  MakeBases(2);
  ProcessOptions options;
  options.terminal = false;
  ProcessResult run = Run({"1-2", data_.string(), "A", "B"}, options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.console,
            "SHELVER v1.01 : Toggles the offline status of files in Renegade file bases - "
            "Quillbrook Ltd.\n"
            "  Freeware for Renegade sysops, from the Quillbrook Ltd. toolbox\n"
            "\n"
            "Too many parameters\n"
            "\n"
            "Area 1: Base 1 Processing... Done.\n"
            "Area 2: Base 2 Processing... Done.\n");

  run = Run({}, options);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console.find('\x1b'), std::string::npos);
  EXPECT_TRUE(run.console.ends_with("no longer than 20 characters.\n ")) << run.console;
}

TEST_F(ShelverTest, NoColorAndDumbTerminalsGetNoEscapes) {
  MakeBases(1);
  std::string expected =
      "SHELVER v1.01 : Toggles the offline status of files in Renegade file bases - "
      "Quillbrook Ltd.\r\n"
      "  Freeware for Renegade sysops, from the Quillbrook Ltd. toolbox\r\n"
      "\r\n"
      "Area 1: Base 1 Processing... Done.\r\n";
  for (auto env :
       std::vector<std::map<std::string, std::string>>{{{"NO_COLOR", "1"}}, {{"TERM", "dumb"}}}) {
    SCOPED_TRACE(env.begin()->first);
    ProcessOptions options;
    options.env = env;
    ProcessResult run = Run({"1", data_.string()}, options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.console, expected);
  }
}

TEST_F(ShelverTest, StandardOutputCarriesOnlyTheFailureReport) {
  MakeBases(1);
  ProcessResult run = Run({"1", data_.string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_TRUE(run.console.ends_with(Area(1, "Base 1") + std::string(kReset)));
}

TEST_F(ShelverTest, BaseNamesLeaveOutControlCharactersAnd254And255) {
  AddBase(std::string("A\x01"
                      "B\x1b\xfe\xff\xfd\x80 C"),
          "ODD", "", 0);
  WriteBases();
  ProcessResult run = Run({"1", data_.string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, std::string(kBanner) + Area(1, "AB\xfd\x80 C") + std::string(kReset));
}

// Ctrl-C while the first base's entries are being toggled: that base is finished (its ACS
// written too), "^C" follows its "Done.", and no later base is touched. On a terminal the key is
// typed; without one the interrupt is sent as a signal. The run is held just before its first
// write to the first base's .DIR file, and the interrupt comes there.
void ExpectTheBaseInHandFinished(ShelverTest& test, bool terminal) {
  constexpr int kBases = 3;
  // More than one block of entries a base, so that the base is finished over several writes
  // after the interrupt.
  constexpr std::uintmax_t kEntries = 4000;
  for (int base = 1; base <= kBases; ++base) {
    test.AddBase(BaseName(base), "BIG" + std::to_string(base), "", 0);
    // All-zero entries, written as holes.
    auto path = test.data_ / ("BIG" + std::to_string(base) + ".DIR");
    WriteFile(path, "");
    std::filesystem::resize_file(path, kEntries * file_entry::kSize);
  }
  test.WriteBases();
  std::string fbases = ReadFile(test.data_ / "FBASES.DAT");

  ProcessOptions options;
  options.terminal = terminal;
  options.hold_at = "write 1 BIG1.DIR";
  options.on_hold = [terminal](int master, int pid) {
    if (!terminal) return ::kill(pid, SIGINT) != 0;
    // Keep the terminal from echoing the key or dropping output when it raises the signal,
    // so that every byte the program wrote can be checked.
    termios modes;
    if (::tcgetattr(master, &modes) == 0) {
      modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      modes.c_lflag |= NOFLSH;
      ::tcsetattr(master, TCSANOW, &modes);
    }
    EXPECT_EQ(::write(master, "\x03", 1), 1);
    return false;  // the run goes on once the key's signal has reached it
  };
  ProcessResult run =
      RunProcess(HeldProgramPath("shelver"),
                 {"1-" + std::to_string(kBases), test.data_.string(), "OFF"}, options);
  EXPECT_TRUE(run.held);
  EXPECT_EQ(run.exit_code, 255) << run.console;
  EXPECT_EQ(run.standard_output, "");

  // Base 1 whole, the others untouched.
  for (int base = 1; base <= kBases; ++base) {
    SCOPED_TRACE(base);
    std::string dir = ReadFile(test.data_ / ("BIG" + std::to_string(base) + ".DIR"));
    std::string expected(kEntries * file_entry::kSize, '\0');
    EXPECT_TRUE(SameBytes(dir, base == 1 ? Toggled(expected) : expected));
  }
  EXPECT_TRUE(SameBytes(ReadFile(test.data_ / "FBASES.DAT"), WithAcs(fbases, {1}, "OFF")));
  std::string shown = std::string(kBanner) + Area(1, BaseName(1)) + "^C\r\n" + std::string(kReset);
  if (!terminal) {
    shown = PlainText(shown);
    EXPECT_EQ(run.console.find('\x1b'), std::string::npos);
  }
  EXPECT_EQ(WithoutEndLines(run.console), shown);
  EXPECT_FALSE(std::filesystem::exists(test.data_ / "BBSTOOLS.JNL"));
}

TEST_F(ShelverTest, CtrlCOnTheTerminalFinishesTheBaseInHandAndStops) {
  ExpectTheBaseInHandFinished(*this, /*terminal=*/true);
}

TEST_F(ShelverTest, AnInterruptWithoutATerminalFinishesTheBaseInHandAndStops) {
  ExpectTheBaseInHandFinished(*this, /*terminal=*/false);
}

// ---- --offline, --online and --by-presence: the offline bit set, not toggled.

// The bytes of a .DIR file with the status byte of every whole record made by rule.
std::string WithStatuses(std::string bytes,
                         const std::function<std::uint8_t(std::size_t, std::uint8_t)>& rule) {
  for (std::size_t at = 0, r = 0; at + file_entry::kSize <= bytes.size();
       at += file_entry::kSize, ++r) {
    char& status = bytes[at + file_entry::kStatusOffset];
    status = static_cast<char>(rule(r, static_cast<std::uint8_t>(status)));
  }
  return bytes;
}

std::vector<int> Statuses(const std::filesystem::path& dir) {
  std::vector<int> statuses;
  for (const FileEntryRecord& entry : ReadRecords<FileEntryRecord>(dir)) {
    statuses.push_back(entry.status());
  }
  return statuses;
}

TEST_F(ShelverTest, TheSettingOptionsSetOrClearOnlyTheOfflineBit) {
  struct Case {
    std::string option;
    std::vector<int> statuses;  // of the entries whose statuses were 0, 1, 2, 3, FF, FD, 80
    std::string sets;           // the line after the banner
  } cases[] = {
      {"--offline",
       {2, 3, 2, 3, 0xFF, 0xFF, 0x82},
       "\x1b[37mThis run sets every entry offline (--offline).\r\n"},
      {"--online",
       {0, 1, 0, 1, 0xFD, 0xFD, 0x80},
       "\x1b[37mThis run sets every entry online (--online).\r\n"},
      {"--", {2, 3, 0, 1, 0xFD, 0xFF, 0x82}, ""},  // no option: toggled, as always
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    bases_.clear();
    MakeBases(3, 9);  // the seven statuses, then 0 and 1 again
    WriteEntries(data_ / "AREA3.DIR", 3, 4, Pattern(50, 9));  // a partial record at the end
    auto before = Snapshot(bbs_.path());
    ProcessResult run = Run({c.option, "1-3", data_.string(), "s255"});
    EXPECT_EQ(run.exit_code, 0) << run.console;
    // The console's lines are those of a toggling run, the system's banner and all, but for
    // the line that says what the run sets instead.
    EXPECT_EQ(run.console, std::string(kBanner) + c.sets + Area(1, "Base 1") + Area(2, "Base 2") +
                               Area(3, "Base 3") + std::string(kReset));
    std::vector<int> expected = c.statuses;
    expected.push_back(c.statuses[0]);
    expected.push_back(c.statuses[1]);
    EXPECT_EQ(Statuses(data_ / "AREA1.DIR"), expected);
    // Every other byte as it was: the records' and the partial record's at the end of base 3.
    for (int base : {1, 2, 3}) {
      SCOPED_TRACE(base);
      std::string name = "DATA/AREA" + std::to_string(base) + ".DIR";
      std::vector<int> statuses = Statuses(data_ / ("AREA" + std::to_string(base) + ".DIR"));
      EXPECT_TRUE(SameBytes(Dir(base), WithStatuses(before[name], [&](std::size_t r, std::uint8_t) {
                              return static_cast<std::uint8_t>(statuses[r]);
                            })));
      EXPECT_EQ(Statuses(data_ / ("AREA" + std::to_string(base) + ".DIR")),
                std::vector<int>(expected.begin(),
                                 expected.begin() + static_cast<long>(statuses.size())));
    }
    EXPECT_EQ(Dir(3).substr(4 * file_entry::kSize), Pattern(50, 9));
    // The ACS works as before.
    EXPECT_TRUE(SameBytes(ReadFile(data_ / "FBASES.DAT"),
                          WithAcs(before["DATA/FBASES.DAT"], {1, 2, 3}, "s255")));
  }
}

// A download folder whose names differ in case from the entries', with a directory, a FIFO and
// links of entries' names: only a regular file (or a link to one) is present.
class PresenceTest : public ShelverTest {
 public:
  PresenceTest() : files_(bbs_.Make("FILES")) {
    AddBase("CD", "CD", files_.string() + "/", 0x20);
    WriteBases();
    // Each entry's name as the BBS lays it out or as written plainly, in either case.
    struct Entry {
      std::string name;
      std::uint8_t status;
    };
    const Entry entries[] = {
        {"GAME    .ZIP", 0x02},  // game.zip, a regular file: online
        {"tool.zip", 0xFF},      // TOOL.ZIP: online
        {"README", 0x80},        // ReadMe: online
        {"DOCS    .TXT", 0x00},  // a directory named docs.txt: offline
        {"PIPE.ZIP", 0x01},      // a FIFO: offline
        {"LINK    .ZIP", 0x03},  // a link to a regular file in a subfolder: online
        {"DIRLINK.ZIP", 0x00},   // a link to a directory: offline
        {"GONE    .ZIP", 0x00},  // no such file: offline
        {"README  .   ", 0x02},  // the BBS's layout of README: online
        {"", 0x00},              // an empty name: offline
    };
    std::vector<FileEntryRecord> records;
    for (const Entry& entry : entries) {
      FileEntryRecord record;
      record.set_file_name(entry.name);
      record.set_description("Entry " + entry.name);
      record.set_status(entry.status);
      records.push_back(record);
    }
    WriteRecords(data_ / "CD.DIR", records);
    WriteFile(files_ / "game.zip", "g");
    WriteFile(files_ / "TOOL.ZIP", "t");
    WriteFile(files_ / "ReadMe", "r");
    std::filesystem::create_directories(files_ / "docs.txt");
    EXPECT_EQ(::mkfifo((files_ / "Pipe.Zip").c_str(), 0644), 0);
    // A link counts for a regular file inside the folder, a subfolder of it too.
    std::filesystem::create_directories(files_ / "store");
    WriteFile(files_ / "store" / "ELSEWHERE.ZIP", "e");
    std::filesystem::create_symlink(files_ / "store" / "ELSEWHERE.ZIP", files_ / "link.zip");
    std::filesystem::create_symlink(files_ / "docs.txt", files_ / "DIRLINK.ZIP");
    WriteFile(files_ / "UNLISTED.ZIP", "u");  // no entry names it
  }

  // What --by-presence makes of the entries' statuses.
  static std::vector<int> Expected() {
    return {0x00, 0xFD, 0x80, 0x02, 0x03, 0x01, 0x02, 0x02, 0x00, 0x02};
  }

  std::filesystem::path files_;
};

TEST_F(PresenceTest, AnEntryIsOnlineExactlyWhenItsFileIsARegularFileInTheFolder) {
  // The installed program reads what each name is from the folder; the tests' build, through
  // its host that forwards every call, looks at each name it matches instead.
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "installed");
    std::string dir_before = ReadFile(data_ / "CD.DIR");
    ProcessOptions options;
    options.count_calls = held;
    ProcessResult run = RunProcess(held ? HeldProgramPath("shelver") : ProgramPath("shelver"),
                                   {"--by-presence", "1", data_.string()}, options);
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(run.console, std::string(kBanner) +
                               "\x1b[37mThis run sets each entry offline, or online where its "
                               "file is present (--by-presence).\r\n" +
                               Area(1, "CD") + std::string(kReset));
    EXPECT_EQ(Statuses(data_ / "CD.DIR"), Expected());
    std::vector<int> expected = Expected();
    EXPECT_TRUE(SameBytes(ReadFile(data_ / "CD.DIR"),
                          WithStatuses(dir_before, [&](std::size_t r, std::uint8_t) {
                            return static_cast<std::uint8_t>(expected[r]);
                          })));
    WriteFile(data_ / "CD.DIR", dir_before);
  }
}

TEST_F(PresenceTest, AMissingFolderTakesEveryEntryOffline) {
  std::filesystem::remove_all(files_);
  ProcessResult run = Run({"--by-presence", "1", data_.string()});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_EQ(Statuses(data_ / "CD.DIR"),
            (std::vector<int>{0x02, 0xFF, 0x82, 0x02, 0x03, 0x03, 0x02, 0x02, 0x02, 0x02}));
}

// A run repeated (by cron, or by a sysop who forgot it ran) writes nothing: no record, no
// journal, no ACS; the host's counts show it.
TEST_F(PresenceTest, ARunRepeatedWritesNothing) {
  MakeBases(1);  // base 2, its entries in AREA1.DIR, its folder missing
  bases_[1].set_download_path((bbs_.path() / "GONE").string() + "/");
  bases_[1].set_acs("s255");
  WriteBases();
  struct Case {
    std::vector<std::string> arguments;
  } cases[] = {
      {{"--by-presence", "1-2", data_.string(), "s255"}},
      {{"--offline", "1-2", data_.string(), "s255"}},
      {{"--online", "1-2", data_.string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    ProcessOptions counting;
    counting.count_calls = true;
    ProcessResult first = RunProcess(HeldProgramPath("shelver"), c.arguments, counting);
    ASSERT_EQ(first.exit_code, 0) << first.console;
    EXPECT_GT(first.calls["write"], 0);
    auto done = Snapshot(bbs_.path());
    ProcessResult again = RunProcess(HeldProgramPath("shelver"), c.arguments, counting);
    EXPECT_EQ(again.exit_code, 0) << again.console;
    EXPECT_EQ(again.console, first.console);
    EXPECT_EQ(again.calls["write"], 0);
    EXPECT_EQ(again.calls["truncate"], 0);
    EXPECT_EQ(Snapshot(bbs_.path()), done);
  }
  // Only the ACS differs: FBASES.DAT is written, the .DIR files are not.
  ProcessOptions counting;
  counting.count_calls = true;
  auto before = Snapshot(bbs_.path());
  ProcessResult acs =
      RunProcess(HeldProgramPath("shelver"), {"--online", "1-2", data_.string(), "s200"}, counting);
  EXPECT_EQ(acs.exit_code, 0) << acs.console;
  auto after = Snapshot(bbs_.path());
  EXPECT_EQ(after["DATA/CD.DIR"], before["DATA/CD.DIR"]);
  EXPECT_EQ(after["DATA/AREA1.DIR"], before["DATA/AREA1.DIR"]);
  EXPECT_TRUE(
      SameBytes(after["DATA/FBASES.DAT"], WithAcs(before["DATA/FBASES.DAT"], {1, 2}, "s200")));
  // Per base, its journal's frame and header and its FBASES.DAT record, and base 1's frame
  // again with its section's length once base 2 begins; no journal block, no entry.
  EXPECT_EQ(acs.calls["write"], 5);
}

TEST_F(ShelverTest, TheSettingOptionsGoOneAtATime) {
  MakeBases(2);
  auto before = Snapshot(bbs_.path());
  struct Case {
    std::vector<std::string> arguments;
    std::string first, second;
  } cases[] = {
      {{"--offline", "--online", "1", data_.string()}, "--offline", "--online"},
      {{"--online", "--by-presence", "1", data_.string()}, "--online", "--by-presence"},
      {{"--by-presence", "--dry-run", "--offline", "1-2", data_.string(), "s255"},
       "--offline",
       "--by-presence"},
      {{"--offline", "--online", "--by-presence", "1", data_.string()}, "--offline", "--online"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    ProcessResult run = Run(c.arguments);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(PlainText(run.console),
              "shelver: \"" + c.first + "\" and \"" + c.second +
                  "\" cannot go together; give one of --offline, --online and --by-presence\n");
    EXPECT_EQ(Snapshot(bbs_.path()), before);
  }
  // The same option twice is that option.
  ProcessResult run = Run({"--offline", "--offline", "1", data_.string()});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_EQ(Statuses(data_ / "AREA1.DIR"), (std::vector<int>{2, 3, 2, 3, 0xFF, 0xFF, 0x82}));
}

// The dry run's summary tells per base how many entries a real run would set offline and how
// many online; a base that would not change has no line.
TEST_F(PresenceTest, ADryRunTellsHowManyEntriesGoOfflineAndHowManyOnline) {
  MakeBases(1);  // base 2: the seven statuses, and a folder that is missing: all go offline
  bases_[1].set_download_path((bbs_.path() / "GONE").string() + "/");
  WriteBases();
  auto before = Snapshot(bbs_.path());
  ProcessOptions options;
  options.terminal = false;
  struct Case {
    std::vector<std::string> arguments;
    std::string summary;
  } cases[] = {
      {{"--dry-run", "--by-presence", "1-2", data_.string()},
       "   base 1 (CD): set 5 entries offline and 4 online in CD.DIR\n"
       "   base 2 (Base 1): set 4 entries offline and 0 online in AREA1.DIR\n"},
      {{"--dry-run", "--online", "1-2", data_.string(), "s10"},
       "   base 1 (CD): set 0 entries offline and 4 online in CD.DIR\n"
       "   base 2 (Base 1): set 0 entries offline and 3 online in AREA1.DIR\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    ProcessResult run = Run(c.arguments, options);
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_TRUE(
        run.console.ends_with("\n-- Dry run: nothing on disk was changed. A real run "
                              "would have:\n" +
                              c.summary))
        << run.console;
    EXPECT_EQ(Snapshot(bbs_.path()), before);
  }
  ASSERT_EQ(Run({"--by-presence", "1-2", data_.string()}).exit_code, 0);
  ProcessResult again = Run({"--dry-run", "--by-presence", "1-2", data_.string()}, options);
  EXPECT_TRUE(again.console.ends_with(
      "-- Dry run: nothing on disk was changed, and a real run changes nothing.\n"))
      << again.console;
}

}  // namespace
}  // namespace bbs::testing
