// The journal of the base being changed: its bytes, torn journals, putting a base back, and a
// journal found at the start of a run.

#include "common/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/host.h"
#include "common/records.h"
#include "importers/echofiler.h"
#include "importers/romfiler.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/in_process.h"
#include "toggler/shelver.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

JournalEntry Appending() {
  JournalEntry entry;
  entry.kind = JournalEntry::Kind::kAppending;
  entry.base = 7;
  entry.files = {{"/bbs/DATA/GAMES.DIR", false, 292, ""},
                 {"/bbs/DATA/EXTENDED.DAT", false, 410, std::string("\x01\x02", 2)}};
  entry.listing = "/bbs/FILES/FILES.BBS";
  return entry;
}

JournalEntry Toggling() {
  JournalEntry entry;
  entry.kind = JournalEntry::Kind::kToggling;
  entry.base = 3;
  entry.dir = "/bbs/DATA/UTILS.DIR";
  entry.dir_created = true;
  entry.bases = "/bbs/DATA/FBASES.DAT";
  entry.base_record = 2;
  entry.base_image = Pattern(file_base::kSize);
  return entry;
}

OfflineBlock Block(std::uint64_t first, std::uint32_t count, std::uint8_t bits) {
  OfflineBlock block;
  block.first = first;
  block.count = count;
  block.bits.assign((count + 7) / 8, bits);
  return block;
}

TEST(JournalFormatTest, BothKindsReadBackAsWritten) {
  JournalEntry decoded;
  ASSERT_TRUE(DecodeJournal(EncodeJournal(Appending()), decoded));
  EXPECT_EQ(decoded.kind, JournalEntry::Kind::kAppending);
  EXPECT_EQ(decoded.base, 7u);
  ASSERT_EQ(decoded.files.size(), 2u);
  EXPECT_EQ(decoded.files[1].host_path, "/bbs/DATA/EXTENDED.DAT");
  EXPECT_EQ(decoded.files[1].length, 410u);
  EXPECT_EQ(decoded.files[1].tail, std::string("\x01\x02", 2));
  EXPECT_EQ(decoded.listing, "/bbs/FILES/FILES.BBS");

  std::string bytes = EncodeJournal(Toggling()) + EncodeOfflineBlock(Block(0, 1795, 0xA5)) +
                      EncodeOfflineBlock(Block(1795, 5, 0x11));
  ASSERT_TRUE(DecodeJournal(bytes, decoded));
  EXPECT_EQ(decoded.dir, "/bbs/DATA/UTILS.DIR");
  EXPECT_TRUE(decoded.dir_created);
  EXPECT_EQ(decoded.base_record, 2u);
  EXPECT_EQ(decoded.base_image, Pattern(file_base::kSize));
  ASSERT_EQ(decoded.blocks.size(), 2u);
  EXPECT_EQ(decoded.blocks[1].first, 1795u);
  EXPECT_EQ(decoded.blocks[1].count, 5u);
  EXPECT_EQ(decoded.blocks[1].bits, std::vector<std::uint8_t>{0x11});
}

// A run killed while writing its journal never changed what the journal was to cover: a torn
// or damaged header names nothing to put back, and a torn block is dropped with all after it.
TEST(JournalFormatTest, TornOrDamagedJournalsNameNothingToPutBack) {
  std::string header = EncodeJournal(Appending());
  JournalEntry decoded;
  for (std::size_t cut = 0; cut < header.size(); ++cut) {
    EXPECT_FALSE(DecodeJournal(header.substr(0, cut), decoded)) << cut;
  }
  for (std::size_t at = 0; at < header.size(); ++at) {
    std::string damaged = header;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
    EXPECT_FALSE(DecodeJournal(damaged, decoded)) << at;
  }
  std::string head = EncodeJournal(Toggling()) + EncodeOfflineBlock(Block(0, 64, 0xFF));
  std::string torn = EncodeOfflineBlock(Block(64, 64, 0x0F));
  for (std::size_t cut = 0; cut < torn.size(); ++cut) {
    ASSERT_TRUE(DecodeJournal(head + torn.substr(0, cut), decoded)) << cut;
    EXPECT_EQ(decoded.blocks.size(), 1u) << cut;
  }
}

class PutBackTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  TempDir dir_;
  PosixHost host_;
};

TEST_F(PutBackTest, AppendedRecordsAreCutOffAndAPartialTailWrittenBack) {
  const std::string old_dir = Pattern(2 * file_entry::kSize, 1);
  const std::string old_extended = Pattern(extended::kSize + 50, 2);  // a partial record at the end
  WriteFile(Path("GAMES.DIR"), old_dir + Pattern(3 * file_entry::kSize, 9));
  // An append starts at the partial record and writes over it.
  WriteFile(Path("EXTENDED.DAT"),
            old_extended.substr(0, extended::kSize) + Pattern(2 * extended::kSize, 7));
  JournalEntry entry;
  entry.files = {
      {Path("GAMES.DIR"), false, old_dir.size(), ""},
      {Path("EXTENDED.DAT"), false, old_extended.size(), old_extended.substr(extended::kSize)},
      {Path("NEW.DIR"), true, 0, ""}};
  WriteFile(Path("NEW.DIR"), Pattern(file_entry::kSize));
  bool removed = false;
  EXPECT_TRUE(PutBackBase(host_, entry, removed).empty());
  EXPECT_EQ(ReadFile(Path("GAMES.DIR")), old_dir);
  EXPECT_EQ(ReadFile(Path("EXTENDED.DAT")), old_extended);
  EXPECT_FALSE(fs::exists(Path("NEW.DIR")));
  EXPECT_TRUE(removed);
  // Putting back again changes nothing: a run killed while putting back is put right later.
  EXPECT_TRUE(PutBackBase(host_, entry, removed).empty());
  EXPECT_EQ(ReadFile(Path("GAMES.DIR")), old_dir);
  EXPECT_EQ(ReadFile(Path("EXTENDED.DAT")), old_extended);
}

TEST_F(PutBackTest, AListingAlreadyErasedMeansTheBaseWasComplete) {
  const std::string dir = Pattern(3 * file_entry::kSize);
  WriteFile(Path("ECHO.DIR"), dir);
  JournalEntry entry;
  entry.files = {{Path("ECHO.DIR"), false, file_entry::kSize, ""}};
  entry.listing = Path("FILES.BBS");  // not there
  bool removed = false;
  EXPECT_TRUE(PutBackBase(host_, entry, removed).empty());
  EXPECT_EQ(ReadFile(Path("ECHO.DIR")), dir);
}

TEST_F(PutBackTest, OfflineBitsAndTheAcsAreSetBackAsTheyWere) {
  std::vector<FileEntryRecord> entries;
  for (int n = 0; n < 20; ++n) {
    entries.push_back(MakeEntry("F" + std::to_string(n), n % 3 == 0 ? 2 : 0));
  }
  WriteRecords(Path("UTILS.DIR"), entries);
  const std::string before = ReadFile(Path("UTILS.DIR"));
  // The first block toggled, the second only up to record 14, the rest not reached.
  std::string now = before;
  for (int n = 0; n < 15; ++n) now[n * file_entry::kSize + file_entry::kStatusOffset] ^= 2;
  WriteFile(Path("UTILS.DIR"), now);
  FileBaseRecord base = MakeBase("Utils", "UTILS", "", 0, "s10");
  WriteRecords(Path("FBASES.DAT"), std::vector{MakeBase("A", "A", ""), base});
  const std::string bases_before = ReadFile(Path("FBASES.DAT"));
  FileBaseRecord changed = base;
  changed.set_acs("OFF");
  WriteRecords(Path("FBASES.DAT"), std::vector{MakeBase("A", "A", ""), changed});

  JournalEntry entry;
  entry.kind = JournalEntry::Kind::kToggling;
  entry.dir = Path("UTILS.DIR");
  entry.bases = Path("FBASES.DAT");
  entry.base_record = 1;
  entry.base_image = Bytes(base.bytes());
  for (int first : {0, 10}) {
    OfflineBlock block;
    block.first = static_cast<std::uint64_t>(first);
    block.count = 10;
    block.bits.assign(2, 0);
    for (int i = 0; i < 10; ++i) {
      if ((first + i) % 3 == 0) block.bits[i / 8] |= static_cast<std::uint8_t>(1 << (i % 8));
    }
    entry.blocks.push_back(block);
  }
  bool removed = false;
  EXPECT_TRUE(PutBackBase(host_, entry, removed).empty());
  EXPECT_EQ(ReadFile(Path("UTILS.DIR")), before);
  EXPECT_EQ(ReadFile(Path("FBASES.DAT")), bases_before);
}

// A journal is found in the BBS's data directory: it is obeyed only for the BBS's own record
// files, only to shorten them, and never through anything but a regular file.
TEST_F(PutBackTest, AJournalNamingOtherFilesIsNotObeyed) {
  WriteFile(Path("passwd"), "root:x:0:0\n");
  WriteFile(Path("NOTES.TXT"), "notes");
  fs::create_directory(Path("FOLDER.DIR"));
  WriteFile(Path("SHORT.DIR"), Pattern(file_entry::kSize));
  JournalEntry entry;
  entry.files = {{Path("passwd"), false, 0, ""},
                 {Path("NOTES.TXT"), false, 0, ""},
                 {"DATA/REL.DIR", false, 0, ""},  // not an absolute path
                 {Path("FOLDER.DIR"), true, 0, ""},
                 {Path("SHORT.DIR"), false, 5 * file_entry::kSize, ""}};
  bool removed = false;
  std::vector<std::string> failed = PutBackBase(host_, entry, removed);
  EXPECT_EQ(failed, (std::vector<std::string>{Path("passwd"), Path("NOTES.TXT"), "DATA/REL.DIR",
                                              Path("FOLDER.DIR")}));
  EXPECT_EQ(ReadFile(Path("passwd")), "root:x:0:0\n");
  EXPECT_EQ(ReadFile(Path("NOTES.TXT")), "notes");
  EXPECT_TRUE(fs::is_directory(Path("FOLDER.DIR")));
  EXPECT_EQ(ReadFile(Path("SHORT.DIR")), Pattern(file_entry::kSize));  // never grown
  EXPECT_FALSE(removed);
}

// A journal left by a killed run, found when any of the tools starts on the installation.
class UnfinishedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.Make("DATA");
    files_ = tmp_.Make("FILES");
    WriteRecords(data_ / "USERS.DAT", std::vector{MakeUser(""), MakeUser("Sysop")});
    WriteRecords(data_ / "FBASES.DAT",
                 std::vector{MakeBase("Games", "GAMES", files_.string() + "/"),
                             MakeBase("Tools", "TOOLS", files_.string() + "/")});
    games_ = ReadFile(data_ / "FBASES.DAT");
    WriteRecords(data_ / "GAMES.DIR", std::vector{MakeEntry("A.ZIP"), MakeEntry("B.ZIP")});
    WriteRecords(data_ / "EXTENDED.DAT", std::vector{ExtendedRecord()});
    dir_before_ = ReadFile(data_ / "GAMES.DIR");
    extended_before_ = ReadFile(data_ / "EXTENDED.DAT");
    // What the killed run had written of base 1.
    WriteFile(data_ / "GAMES.DIR", dir_before_ + Pattern(2 * file_entry::kSize, 3));
    WriteFile(data_ / "EXTENDED.DAT", extended_before_ + Pattern(extended::kSize, 4));
    JournalEntry entry;
    entry.base = 1;
    entry.files = {{(data_ / "GAMES.DIR").string(), false, dir_before_.size(), ""},
                   {(data_ / "EXTENDED.DAT").string(), false, extended_before_.size(), ""}};
    WriteFile(data_ / "BBSTOOLS.JNL", EncodeJournal(entry));
  }

  TempDir tmp_;
  fs::path data_, files_;
  std::string games_, dir_before_, extended_before_;
  PosixHost host_;
};

TEST_F(UnfinishedRunTest, EveryToolPutsTheBaseBackFirstAndSaysSo) {
  struct Case {
    const char* name;
    RunFunction run;
    Arguments arguments;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"shelver", RunShelver, {"9", data_.string()}, 1},  // stops at its range check
      {"romfiler", RunRomfiler, {"1", "1", data_.string(), "2"}, 0},
      {"echofiler", RunEchofiler, {"1", "1", data_.string(), "9"}, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SetUp();
    InProcessResult run = RunInProcess(test.run, host_, test.arguments);
    EXPECT_EQ(run.exit_code, test.exit_code) << run.console;
    EXPECT_NE(run.console.find("Put back file base 1, which a run that did not finish left half "
                               "changed.\n"),
              std::string::npos)
        << run.console;
    EXPECT_EQ(ReadFile(data_ / "GAMES.DIR"), dir_before_);
    EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT").substr(0, extended_before_.size()),
              extended_before_);
    EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));
    EXPECT_EQ(ReadFile(data_ / "FBASES.DAT"), games_);
  }
}

TEST_F(UnfinishedRunTest, ATornOrEmptyJournalIsRemovedWithoutAWord) {
  for (std::string bytes : {std::string(), EncodeJournal(Appending()).substr(0, 20)}) {
    WriteFile(data_ / "BBSTOOLS.JNL", bytes);
    InProcessResult run = RunInProcess(RunShelver, host_, {"9", data_.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console.find("Put back"), std::string::npos) << run.console;
    EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));
  }
}

// When a base cannot be put back, the run does nothing else and keeps the journal, so that a
// later run can try again once the sysop has seen to the file.
TEST_F(UnfinishedRunTest, ABaseThatCannotBePutBackStopsTheRunAndKeepsTheJournal) {
  fs::remove(data_ / "GAMES.DIR");
  fs::create_directory(data_ / "GAMES.DIR");
  const std::string journal = ReadFile(data_ / "BBSTOOLS.JNL");
  InProcessResult run = RunInProcess(RunShelver, host_, {"1-2", data_.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.console.find("Could not put back " + (data_ / "GAMES.DIR").string() + "\n"),
            std::string::npos)
      << run.console;
  EXPECT_EQ(run.console.find("Area 1"), std::string::npos) << run.console;
  EXPECT_EQ(ReadFile(data_ / "BBSTOOLS.JNL"), journal);
  EXPECT_EQ(ReadFile(data_ / "FBASES.DAT"), games_);
}

}  // namespace
}  // namespace bbs::testing
