// ROMFILER on a failing host: whatever operation fails, the run ends with the failure report
// and the files on disk stay consistent. Every .DIR record is whole, and every extended
// description pointer is -1 or names an ExtendedRecord that exists and holds that entry's lines.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "common/host/host.h"
#include "importers/romfiler.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

std::string Line(std::string_view name, std::string_view description) {
  std::string line(name);
  if (line.size() < 13) line.resize(13, ' ');
  line += description;
  return line + "\r\n";
}

class RomfilerFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.Make("DATA");
    cd_ = tmp_.Make("CD");
    WriteRecords(data_ / "USERS.DAT", std::vector{MakeUser(""), MakeUser("Sysop")});
    WriteRecords(data_ / "FBASES.DAT",
                 std::vector{MakeBase("Disc", "DISC", cd_.string() + "/", 32)});
    ExtendedRecord old;
    old.set_line(0, " an older description");
    WriteRecords(data_ / "EXTENDED.DAT", std::vector{old});
    host_.SetDate({1994, 3, 15});
  }

  InProcessResult Run() { return RunInProcess(RunRomfiler, host_, {"1", "1", data_.string()}); }

  // The lines each listed file's ExtendedRecord must hold, by the name stored in its entry.
  void ExpectConsistent(const std::map<std::string, std::vector<std::string>>& lines) {
    EXPECT_EQ(fs::file_size(data_ / "EXTENDED.DAT") % 204, 0u) << "a torn ExtendedRecord";
    if (!fs::exists(data_ / "DISC.DIR")) return;
    EXPECT_EQ(fs::file_size(data_ / "DISC.DIR") % 146, 0u) << "a torn .DIR record";
    auto extended = ReadRecords<ExtendedRecord>(data_ / "EXTENDED.DAT");
    EXPECT_EQ(extended[0].line(0), " an older description");
    for (const FileEntryRecord& entry : ReadRecords<FileEntryRecord>(data_ / "DISC.DIR")) {
      SCOPED_TRACE(entry.file_name());
      std::int32_t pointer = entry.extended();
      if (pointer == -1) continue;
      ASSERT_GE(pointer, 1);
      ASSERT_LT(static_cast<std::size_t>(pointer), extended.size()) << "a dangling pointer";
      const std::vector<std::string>& wanted = lines.at(entry.file_name());
      // The first line is always there; later ones may not have been written yet.
      EXPECT_EQ(extended[pointer].line(0), wanted[0]);
      for (std::size_t i = 1; i < 4; ++i) {
        std::string line = extended[pointer].line(i);
        if (!line.empty()) {
          EXPECT_EQ(line, i < wanted.size() ? wanted[i] : "");
        }
      }
    }
  }

  TempDir tmp_;
  fs::path data_;
  fs::path cd_;
  PosixHost real_;
  FaultHost host_{real_};
};

TEST_F(RomfilerFaultTest, AReadFailingBetweenContinuationLinesPutsTheBaseBack) {
  // The listing is read 64 KiB at a time: the first read ends right after A.ZIP's first
  // continuation line, and the second read, of the lines after it, fails.
  std::string head = Line("B.ZIP", "Before") + " >b1\r\n";
  std::string tail = " >first\r\n";
  std::string long_line = "A.ZIP        ";
  long_line += std::string(65536 - head.size() - tail.size() - long_line.size() - 2, 'x');
  long_line += "\r\n";
  std::string listing = head + long_line + tail;
  ASSERT_EQ(listing.size(), 65536u);
  listing += " >second\r\n >third\r\n" + Line("C.ZIP", "After");
  WriteFile(cd_ / "FILES.BBS", listing);
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) WriteFile(cd_ / name, "data");
  host_.AddRule({.op = HostOp::kRead, .nth = 2, .err = EIO, .path_contains = "FILES.BBS"});

  InProcessResult run = Run();

  EXPECT_EQ(run.exit_code, 162);
  EXPECT_TRUE(run.standard_output.starts_with("Runtime error 162 at ")) << run.standard_output;
  // B.ZIP and its description were written before the failure; the base is put back whole, so
  // neither A.ZIP's entry nor B.ZIP's is left, and EXTENDED.DAT holds only its older record.
  EXPECT_FALSE(fs::exists(data_ / "DISC.DIR"));
  auto extended = ReadRecords<ExtendedRecord>(data_ / "EXTENDED.DAT");
  ASSERT_EQ(extended.size(), 1u);
  EXPECT_EQ(extended[0].line(0), " an older description");
}

// Each write of the run fails in turn, as an I/O error and as a full disk that takes only part
// of the record, until the run gets through.
TEST_F(RomfilerFaultTest, EveryFailingWritePutsTheBaseBack) {
  WriteFile(cd_ / "FILES.BBS", Line("A.ZIP", "One") + " >a1\r\n >a2\r\n >a3\r\n >a4\r\n >a5\r\n" +
                                   Line("B.ZIP", "Two") + Line("C.ZIP", "Three") + " >c1\r\n" +
                                   Line("D.ZIP", "Four") + " >d1\r\n >d2\r\n");
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"}) WriteFile(cd_ / name, "data");
  const std::map<std::string, std::vector<std::string>> lines = {
      {"A       .ZIP", {" a1", " a2", " a3", " a4"}},
      {"C       .ZIP", {" c1"}},
      {"D       .ZIP", {" d1", " d2"}},
  };
  std::string listing = ReadFile(cd_ / "FILES.BBS");
  std::string users = ReadFile(data_ / "USERS.DAT");
  std::string bases = ReadFile(data_ / "FBASES.DAT");
  std::string old_extended = ReadFile(data_ / "EXTENDED.DAT");
  struct Kind {
    int err;
    int short_write;
    int exit_code;
  };
  for (Kind kind : {Kind{EIO, -1, 162}, Kind{ENOSPC, 100, 101}}) {
    bool completed = false;
    for (int nth = 1; !completed && nth < 40; ++nth) {
      SCOPED_TRACE("errno " + std::to_string(kind.err) + ", write " + std::to_string(nth));
      fs::remove(data_ / "DISC.DIR");
      WriteFile(data_ / "EXTENDED.DAT", old_extended);
      FaultHost host(real_);
      host.SetDate({1994, 3, 15});
      host.AddRule({.op = HostOp::kWrite,
                    .nth = nth,
                    .err = kind.err,
                    .path_contains = "",
                    .short_write = kind.short_write});
      InProcessResult run = RunInProcess(RunRomfiler, host, {"1", "1", data_.string()});
      if (host.failures() == 0) {
        completed = true;
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(host.calls(HostOp::kWrite), nth - 1);
        // The run without failures: A's four lines and the rewritten entries, as always.
        auto entries = ReadRecords<FileEntryRecord>(data_ / "DISC.DIR");
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entries[0].extended(), 1);
        EXPECT_EQ(entries[1].extended(), -1);
        EXPECT_EQ(entries[2].extended(), 2);
        EXPECT_EQ(entries[3].extended(), 3);
      } else {
        EXPECT_EQ(run.exit_code, kind.exit_code);
        EXPECT_TRUE(run.standard_output.starts_with("Runtime error ")) << run.standard_output;
        // The base is put back: the .DIR file it made is gone, EXTENDED.DAT as it was.
        EXPECT_FALSE(fs::exists(data_ / "DISC.DIR"));
        EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT"), old_extended);
      }
      ExpectConsistent(lines);
      EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT").substr(0, 204), old_extended);
      EXPECT_EQ(ReadFile(cd_ / "FILES.BBS"), listing);
      EXPECT_EQ(ReadFile(data_ / "USERS.DAT"), users);
      EXPECT_EQ(ReadFile(data_ / "FBASES.DAT"), bases);
    }
    EXPECT_TRUE(completed);
  }
}

TEST_F(RomfilerFaultTest, AnUnanswerableCheckOfAListedFileStillGivesAnEntryOfSizeZero) {
  WriteFile(cd_ / "FILES.BBS",
            Line("ODD.ZIP", "Cannot be looked at") + " >kept\r\n" + Line("A.ZIP", "Fine"));
  WriteFile(cd_ / "ODD.ZIP", std::string(5000, 'x'));
  WriteFile(cd_ / "A.ZIP", std::string(5000, 'x'));
  host_.AddRule({.op = HostOp::kStat, .err = EIO, .path_contains = "ODD.ZIP"});
  InProcessResult run = Run();
  EXPECT_EQ(run.exit_code, 0);
  auto entries = ReadRecords<FileEntryRecord>(data_ / "DISC.DIR");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].file_name(), "ODD     .ZIP");
  EXPECT_EQ(entries[0].blocks(), 0);
  EXPECT_EQ(entries[0].size_remainder(), 0);
  EXPECT_EQ(entries[0].points(), 1);
  EXPECT_EQ(entries[0].upload_date(), "03\\15\\94");
  EXPECT_EQ(entries[0].extended(), 1);
  EXPECT_EQ(entries[1].blocks(), 39);
  EXPECT_EQ(entries[1].points(), 5);
  EXPECT_EQ(ReadRecords<ExtendedRecord>(data_ / "EXTENDED.DAT").at(1).line(0), " kept");
}

TEST_F(RomfilerFaultTest, AnUnanswerableCheckOfTheListingSkipsTheBaseQuietly) {
  WriteFile(cd_ / "FILES.BBS", Line("A.ZIP", "Fine"));
  WriteFile(cd_ / "A.ZIP", "data");
  host_.AddRule({.op = HostOp::kStat, .err = EIO, .path_contains = "FILES.BBS"});
  InProcessResult run = Run();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.console.ends_with("Area 1: Disc --  Importing... Done.\n ")) << run.console;
  EXPECT_EQ(fs::file_size(data_ / "DISC.DIR"), 0u);
}

}  // namespace
}  // namespace bbs::testing
