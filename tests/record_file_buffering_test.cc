// Record files read many records per system call and write each as it is written; these tests
// hold the file with blocks to what a file that reads one record per call leaves behind and
// reports (record_file.h). The reference is the same class with one-record blocks.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/format/record_file.h"
#include "common/format/records.h"
#include "common/host/failure.h"
#include "common/run/console.h"
#include "common/run/interrupts.h"
#include "common/run/run_end.h"
#include "shelver/shelver.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/found.h"
#include "tests/support/in_process.h"
#include "tests/support/io_expect.h"

namespace bbs::testing {
namespace {

constexpr std::size_t kSize = 10;

std::string Record(int n, char kind = 'r') {
  std::string record(kSize, kind);
  record[1] = static_cast<char>('0' + n / 100 % 10);
  record[2] = static_cast<char>('0' + n / 10 % 10);
  record[3] = static_cast<char>('0' + n % 10);
  return record;
}

std::span<const std::byte> AsBytes(const std::string& text) {
  return std::as_bytes(std::span(text));
}

std::string Records(int from, int to, char kind = 'r') {
  std::string bytes;
  for (int n = from; n < to; ++n) bytes += Record(n, kind);
  return bytes;
}

// What a run leaves: how it ended and the bytes of every file.
struct Outcome {
  int number = 0;  // 0: it ran to its end
  CodeLocation where{0, 0};
  std::map<std::string, std::string> files;
};

using Scenario =
    std::function<void(DosFileSystem& files, std::size_t block_records, const std::string& dir)>;

// SHELVER's pattern: note the position, read, seek back, write the changed record.
void ToggleEveryRecord(DosFileSystem& files, std::size_t block_records, const std::string& dir) {
  RecordFile file(files, kSize, block_records);
  file.OpenExisting(dir + "/T.DIR");
  std::vector<std::byte> image(kSize);
  while (file.Position() < file.Count()) {
    std::int64_t position = file.Position();
    file.Read(image);
    image[0] = static_cast<std::byte>(static_cast<int>(image[0]) ^ 0x20);
    file.Seek(position);
    file.Write(image);
  }
  file.Close();
}

// ROMFILER's pattern: entries appended at the end, some rewritten in place from another line of
// the program, extended records appended to a second file in between.
void AppendRewriteAndExtend(DosFileSystem& files, std::size_t block_records,
                            const std::string& dir) {
  RecordFile entries(files, kSize, block_records);
  RecordFile extended(files, kSize, block_records);
  entries.OpenExisting(dir + "/T.DIR");
  extended.OpenExisting(dir + "/X.DAT");
  entries.Seek(entries.Count());
  extended.Seek(extended.Count());
  for (int n = 0; n < 30; ++n) {
    std::int64_t position = entries.Position();
    entries.Write(AsBytes(Record(n, 'e')));
    if (n % 3 == 1) {
      entries.Seek(position);
      entries.Write(AsBytes(Record(n, 'E')));  // the entry again, now with its pointer
    }
    if (n % 4 == 2) extended.Write(AsBytes(Record(n, 'x')));
  }
  entries.Close();
  extended.Close();
}

// ECHOFILER's pattern: EXTENDED.DAT opened first, then entries appended, every third with an
// extended record appended just before it; an entry names its record by number (bytes 4-6).
void EntriesPointingIntoExtended(DosFileSystem& files, std::size_t block_records,
                                 const std::string& dir) {
  RecordFile extended(files, kSize, block_records);
  RecordFile entries(files, kSize, block_records);
  extended.OpenExisting(dir + "/X.DAT");
  entries.OpenExisting(dir + "/T.DIR");
  extended.Seek(extended.Count());
  entries.Seek(entries.Count());
  for (int n = 0; n < 40; ++n) {
    std::string entry = Record(n, 'e');
    if (n % 3 != 1) {
      entry.replace(4, 3, "---");
    } else {
      std::string pointer = Record(static_cast<int>(extended.Count())).substr(1, 3);
      extended.Write(AsBytes(Record(n, 'x')));
      entry.replace(4, 3, pointer);
    }
    entries.Write(AsBytes(entry));
  }
  entries.Close();
  extended.Close();
}

bool IsPrefix(const std::string& prefix, const std::string& of) { return of.starts_with(prefix); }

class BufferingTest : public ::testing::Test {
 protected:
  // Runs scenario over fresh copies of the starting files, with host failures from rule.
  Outcome Run(const Scenario& scenario, std::size_t block_records,
              const std::optional<FaultRule>& rule) {
    TempDir dir;
    for (const auto& [name, bytes] : start_) WriteFile(dir.path() / name, bytes);
    FaultHost host(real_);
    if (rule) host.AddRule(*rule);
    Outcome outcome;
    {
      DosFileSystem files(host);
      try {
        scenario(files, block_records, dir.str());
      } catch (const IoFailure& failure) {
        outcome.number = failure.number;
        outcome.where = failure.where;
      }
    }
    for (const auto& [name, bytes] : start_) outcome.files[name] = ReadFile(dir.path() / name);
    return outcome;
  }

  // Every fault, at every place, gives the buffered files the reference's outcome: the same
  // failure, the failing file's bytes, and each other file what the reference left with more of
  // the run's records after it when it was opened before the failing file (its records went out
  // first), a part of it from the start when it was opened after. opened lists the
  // scenario's files in the order it opens them.
  void ExpectSameAsUnbuffered(const Scenario& scenario, std::uint64_t file_bytes,
                              const std::string& path_contains,
                              const std::vector<std::string>& opened) {
    const Outcome complete = Run(scenario, 1, std::nullopt);
    auto expect_like = [&](const Outcome& got, const Outcome& reference) {
      EXPECT_EQ(got.number, reference.number);
      EXPECT_EQ(got.where.segment, reference.where.segment);
      EXPECT_EQ(got.where.offset, reference.where.offset);
      bool before_failing = true;
      for (const std::string& name : opened) {
        SCOPED_TRACE(name);
        const std::string& bytes = got.files.at(name);
        const std::string& wanted = reference.files.at(name);
        if (reference.number == 0 || name == path_contains) {
          EXPECT_EQ(bytes, wanted);
          before_failing = false;
        } else if (before_failing) {
          EXPECT_TRUE(IsPrefix(wanted, bytes) && bytes.size() <= complete.files.at(name).size())
              << bytes << " against " << wanted;
        } else {
          EXPECT_TRUE(IsPrefix(bytes, wanted)) << bytes << " against " << wanted;
        }
      }
    };
    std::vector<std::optional<FaultRule>> rules = {std::nullopt};
    for (HostOp op : {HostOp::kRead, HostOp::kWrite}) {
      for (int err : {EIO, ENOSPC}) {
        if (op == HostOp::kRead && err == ENOSPC) continue;
        for (std::uint64_t at = 0; at <= file_bytes + kSize; at += kSize / 2 + (at % 3)) {
          rules.push_back(FaultRule{.op = op,
                                    .err = err,
                                    .from_then_on = true,
                                    .path_contains = path_contains,
                                    .from_byte = static_cast<long long>(at)});
        }
      }
    }
    int failures = 0;
    for (const auto& rule : rules) {
      SCOPED_TRACE(rule ? "op " + std::to_string(static_cast<int>(rule->op)) + " errno " +
                              std::to_string(rule->err) + " from byte " +
                              std::to_string(rule->from_byte)
                        : std::string("no failure"));
      Outcome reference = Run(scenario, 1, rule);
      if (reference.number != 0) ++failures;
      for (std::size_t block_records : {std::size_t{0}, std::size_t{4}}) {
        SCOPED_TRACE("block of " + std::to_string(block_records) + " records");
        expect_like(Run(scenario, block_records, rule), reference);
      }
    }
    EXPECT_GT(failures, 10);  // the faults did reach the scenario
  }

  PosixHost real_;
  std::map<std::string, std::string> start_;
};

TEST_F(BufferingTest, InterleavedReadSeekWriteEndsAsUnbufferedAtEveryFailingByte) {
  start_ = {{"T.DIR", Records(0, 23)}};
  ExpectSameAsUnbuffered(ToggleEveryRecord, 23 * kSize, "T.DIR", {"T.DIR"});
}

TEST_F(BufferingTest, ToggleOverAPartialTailEndsAsUnbuffered) {
  start_ = {{"T.DIR", Records(0, 9) + "tail"}};
  ExpectSameAsUnbuffered(ToggleEveryRecord, 9 * kSize + 4, "T.DIR", {"T.DIR"});
}

TEST_F(BufferingTest, AppendsAndInPlaceRewritesEndAsUnbufferedAtEveryFailingByte) {
  start_ = {{"T.DIR", Records(0, 3, 'o')}, {"X.DAT", Records(0, 2, 'o')}};
  ExpectSameAsUnbuffered(AppendRewriteAndExtend, 33 * kSize, "T.DIR", {"T.DIR", "X.DAT"});
}

TEST_F(BufferingTest, AppendsToAFileWithAPartialTailEndAsUnbuffered) {
  start_ = {{"T.DIR", Records(0, 3, 'o') + "part"}, {"X.DAT", ""}};
  ExpectSameAsUnbuffered(AppendRewriteAndExtend, 33 * kSize, "T.DIR", {"T.DIR", "X.DAT"});
}

TEST_F(BufferingTest, TheSecondFileFailingEndsAsUnbuffered) {
  start_ = {{"T.DIR", ""}, {"X.DAT", Records(0, 2, 'o')}};
  ExpectSameAsUnbuffered(AppendRewriteAndExtend, 10 * kSize, "X.DAT", {"T.DIR", "X.DAT"});
}

// At every moment of the run, whatever fails, no entry on disk names an extended record that is
// not on disk yet, and an entry once on disk is never changed.
TEST_F(BufferingTest, AnEntryNeverReachesTheDiskBeforeTheRecordItNames) {
  start_ = {{"X.DAT", Records(0, 2, 'o')}, {"T.DIR", Records(0, 1, 'o')}};
  for (const std::string failing : {"", "X.DAT", "T.DIR"}) {
    for (long long at = 0; at <= 42 * static_cast<long long>(kSize); at += 7) {
      if (failing.empty() && at > 0) break;
      SCOPED_TRACE(failing + " failing from byte " + std::to_string(at));
      TempDir dir;
      for (const auto& [name, bytes] : start_) WriteFile(dir.path() / name, bytes);
      FaultHost host(real_);
      if (!failing.empty()) {
        host.AddRule({.op = HostOp::kWrite,
                      .err = ENOSPC,
                      .from_then_on = true,
                      .path_contains = failing,
                      .from_byte = at});
      }
      std::string seen_entries;
      int problems = 0;
      host.SetHook([&](HostOp, int, const std::string&) {
        std::string entries = ReadFile(dir.path() / "T.DIR");
        std::string extended = ReadFile(dir.path() / "X.DAT");
        if (!IsPrefix(seen_entries.substr(0, entries.size()), entries)) ++problems;
        seen_entries = entries;
        for (std::size_t r = kSize; r + kSize <= entries.size(); r += kSize) {
          std::string pointer = entries.substr(r + 4, 3);
          if (pointer == "---") continue;
          if ((std::stoul(pointer) + 1) * kSize > extended.size()) ++problems;
        }
      });
      {
        DosFileSystem files(host);
        try {
          EntriesPointingIntoExtended(files, 0, dir.str());
        } catch (const IoFailure&) {
        }
      }
      host.SetHook(nullptr);
      EXPECT_EQ(problems, 0);
      if (failing.empty()) {
        EXPECT_EQ(ReadFile(dir.path() / "T.DIR").size(), 41 * kSize);
      }
    }
  }
}

TEST_F(BufferingTest, RecordsAreReadInBlocks) {
  start_ = {{"T.DIR", Records(0, 2000)}};
  TempDir dir;
  WriteFile(dir.path() / "T.DIR", Records(0, 2000));
  FaultHost host(real_);
  DosFileSystem files(host);
  ToggleEveryRecord(files, 0, dir.str());
  EXPECT_LE(host.calls(HostOp::kRead), 2);
  std::string toggled = Records(0, 2000);
  for (std::size_t at = 0; at < toggled.size(); at += kSize) toggled[at] = 'R';
  EXPECT_EQ(ReadFile(dir.path() / "T.DIR"), toggled);
}

// The console, wired to the file system as every program has it (program.cc): a console write
// looks at the stop signal.
class ConsoleAndFilesTest : public ::testing::Test {
 protected:
  ConsoleAndFilesTest() {
    WriteFile(dir_.path() / "T.DIR", "");
    WriteFile(dir_.path() / "X.DAT", "");
    interrupts_.set_break_flag(&break_flag_);
    files_.set_interruptions(&interrupts_);
    console_.set_interruptions(&interrupts_);
  }
  std::string PathOf(const std::string& name) const { return (dir_.path() / name).string(); }
  std::string OnDisk(const std::string& name) const { return ReadFile(dir_.path() / name); }

  TempDir dir_;
  PosixHost real_;
  FaultHost host_{real_};
  DosFileSystem files_{host_};
  MemoryConsole sink_;
  volatile std::sig_atomic_t break_flag_ = 0;
  Console console_{sink_, false};
  Interrupts interrupts_{console_};
};

TEST_F(ConsoleAndFilesTest, AStopSignalEndsTheRunAtTheNextConsoleWrite) {
  volatile std::sig_atomic_t stop = 0;
  interrupts_.set_stop_signal(&stop);
  console_.WriteLine("one");
  stop = SIGTERM;
  try {
    console_.WriteLine("two");
    ADD_FAILURE() << "the stop did not end the run";
  } catch (const RunEnded& end) {
    EXPECT_EQ(end.signal, SIGTERM);
  }
  EXPECT_EQ(sink_.text, "one\n");
}

// A record goes to the file as it is written: a write that fails is reported at its own line,
// the torn record cut off, the records before it whole on disk.
TEST_F(ConsoleAndFilesTest, AWriteThatFailsIsReportedAtItsOwnLine) {
  host_.AddRule({.op = HostOp::kWrite,
                 .err = ENOSPC,
                 .from_then_on = true,
                 .path_contains = "T.DIR",
                 .from_byte = 3 * kSize + 4});
  RecordFile file(files_, kSize);
  file.OpenExisting(PathOf("T.DIR"));
  std::source_location write_place;
  IoFailure failure{0, {0, 0}};
  int written = 0;
  try {
    for (; written < 6; ++written) {
      write_place = std::source_location::current();
      file.Write(AsBytes(Record(written)), write_place);
    }
  } catch (const IoFailure& caught) {
    failure = caught;
  }
  EXPECT_EQ(written, 3);
  EXPECT_EQ(failure.number, kErrIncompleteWrite);
  EXPECT_EQ(failure.where.segment, LocationOf(write_place).segment);
  EXPECT_EQ(failure.where.offset, LocationOf(write_place).offset);
  EXPECT_EQ(OnDisk("T.DIR"), Records(0, 3));
}

TEST_F(ConsoleAndFilesTest, AnExceptionUnwindingThroughTheFileLeavesItsRecordsOnDisk) {
  try {
    RecordFile file(files_, kSize);
    file.OpenExisting(PathOf("T.DIR"));
    for (int n = 0; n < 4; ++n) file.Write(AsBytes(Record(n)));
    throw RunEnded{kExitStop};
  } catch (const RunEnded&) {
  }
  EXPECT_EQ(OnDisk("T.DIR"), Records(0, 4));
}

TEST_F(ConsoleAndFilesTest, TheExistenceCheckOfTheOpenFileSeesItsRecords) {
  RecordFile file(files_, kSize);
  file.OpenExisting(PathOf("T.DIR"));
  for (int n = 0; n < 3; ++n) file.Write(AsBytes(Record(n)));
  DosResult<Found> answer = files_.Check(PathOf("t.dir"));
  EXPECT_EQ(What(answer), Existence::kPresent);
  EXPECT_EQ(answer.value().size, 3 * kSize);
  file.Close();
}

// SHELVER end to end over a .DIR of several blocks: a write and a read failing part way, at a
// bad spot that stays bad. The blocks before it were toggled; putting the base back writes them
// again, and of the failing block only the records before the spot.
TEST(ShelverBufferingTest, AFailureInTheMiddleOfABigDirPutsTheWholeBaseBack) {
  constexpr int kEntries = 5000;
  constexpr int kFailing = 3777;  // in the third block
  for (HostOp op : {HostOp::kWrite, HostOp::kRead}) {
    SCOPED_TRACE(static_cast<int>(op));
    TempDir bbs;
    auto data = bbs.Make("DATA");
    WriteRecords(data / "FBASES.DAT", std::vector{MakeBase("Big", "BIG", "")});
    std::vector<FileEntryRecord> entries;
    for (int n = 0; n < kEntries; ++n) entries.push_back(MakeEntry("F" + std::to_string(n)));
    WriteRecords(data / "BIG.DIR", entries);
    const std::string before = ReadFile(data / "BIG.DIR");
    PosixHost real;
    FaultHost host(real);
    host.AddRule({.op = op,
                  .err = EIO,
                  .from_then_on = true,
                  .path_contains = "BIG.DIR",
                  .from_byte = static_cast<long long>(kFailing * file_entry::kSize + 20)});
    InProcessResult run = RunInProcess(RunShelver, host, {"1", data.string(), "s50"});
    EXPECT_EQ(run.exit_code, 162);
    EXPECT_TRUE(run.standard_output.starts_with("Runtime error 162 at ")) << run.standard_output;
    EXPECT_EQ(run.console.find("Done."), std::string::npos) << run.console;
    auto after = ReadRecords<FileEntryRecord>(data / "BIG.DIR");
    ASSERT_EQ(after.size(), static_cast<std::size_t>(kEntries));
    EXPECT_EQ(ReadFile(data / "BIG.DIR"), before);
    EXPECT_EQ(run.console.find("Could not put back"), std::string::npos) << run.console;
    // The base's ACS is not written when its .DIR file fails.
    EXPECT_EQ(ReadRecords<FileBaseRecord>(data / "FBASES.DAT")[0].acs(), "");
    EXPECT_FALSE(std::filesystem::exists(data / "BBSTOOLS.JNL"));
    EXPECT_LT(host.calls(HostOp::kWrite), 20);
  }
}

}  // namespace
}  // namespace bbs::testing
