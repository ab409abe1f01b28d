// Ctrl-C and the stop signals in long work that writes nothing to the console: between the steps
// and blocks of such work, a Ctrl-C that has waited a moment for a console write ends the run as
// it would after one ("^C", exit code 255), and a stop signal ends it at once. First the rule, on
// a clock the test sets; then the programs, held in a CRC-32 over a large file and in the
// reading of a long journal, their clocks running fast from the hold on so that the wait has
// passed at the next block on any machine.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/host/dos_file_system.h"
#include "common/journal/journal_format.h"
#include "common/run/console.h"
#include "common/run/interrupts.h"
#include "common/run/run_end.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/found.h"
#include "tests/support/in_process.h"
#include "tests/support/process_run.h"
#include "tests/support/reports.h"
#include "tests/support/sample_installation.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;
using Moment = Interruptions::Moment;

constexpr std::int64_t kWait = Interrupts::kBreakWaitMilliseconds;

// One Interrupts on a console in memory and a clock the test moves, counting its readings.
struct RuleBench {
  RuleBench()
      : console(sink, false), interrupts(console, [this] {
          ++clock_readings;
          return now;
        }) {
    interrupts.set_break_flag(&break_flag);
    interrupts.set_stop_signal(&stop_signal);
    console.set_interruptions(&interrupts);
  }
  // The exit code the moment ended the run with, or -1 when it went on.
  int At(Moment moment) {
    try {
      interrupts.At(moment);
    } catch (const RunEnded& end) {
      return end.exit_code;
    }
    return -1;
  }

  MemoryConsole sink;
  Console console;
  std::int64_t now = 1000;
  int clock_readings = 0;
  volatile std::sig_atomic_t break_flag = 0;
  volatile std::sig_atomic_t stop_signal = 0;
  Interrupts interrupts;
};

TEST(LongWorkInterruptTest, ACtrlCThatWaitedEndsTheRunBetweenBlocks) {
  for (Moment moment : {Moment::kBetweenBlocks, Moment::kBetweenSteps}) {
    SCOPED_TRACE(moment == Moment::kBetweenBlocks ? "between blocks" : "between steps");
    RuleBench bench;
    bench.console.Write("Checking");
    // Nothing pending: the long loop's check does not even read the clock.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(bench.At(moment), -1);
    EXPECT_EQ(bench.clock_readings, 0);

    bench.break_flag = 1;
    EXPECT_EQ(bench.At(moment), -1);  // first seen here
    bench.now += kWait - 1;
    EXPECT_EQ(bench.At(moment), -1);
    bench.now += 1;
    EXPECT_EQ(bench.At(moment), kExitBreak);
    // Shown as at a console write.
    EXPECT_EQ(bench.sink.text, "Checking^C\n");
    EXPECT_EQ(bench.sink.discards, 1);
  }
}

// A console write within the wait keeps the DOS rule: the run ends after that write, as before.
TEST(LongWorkInterruptTest, AWriteWithinTheWaitEndsTheRunAfterIt) {
  RuleBench bench;
  bench.break_flag = 1;
  EXPECT_EQ(bench.At(Moment::kBetweenBlocks), -1);
  bench.now += kWait - 1;
  EXPECT_EQ(bench.At(Moment::kBetweenBlocks), -1);
  EXPECT_THROW(bench.console.WriteLine("FILE1.ZIP"), RunEnded);
  EXPECT_EQ(bench.sink.text, "FILE1.ZIP\n^C\n");
}

TEST(LongWorkInterruptTest, AStopSignalEndsTheRunAtOnce) {
  for (Moment moment : {Moment::kBetweenBlocks, Moment::kBetweenSteps}) {
    RuleBench bench;
    bench.stop_signal = SIGTERM;
    EXPECT_EQ(bench.At(moment), kExitSignalBase + SIGTERM);
    EXPECT_EQ(bench.sink.text, "");
  }
}

// A listing of files that are not there writes nothing for them: the existence checks end the
// run once the Ctrl-C has waited.
TEST(LongWorkInterruptTest, ExistenceChecksEndTheRunOnceTheCtrlCWaited) {
  TempDir dir;
  PosixHost host;
  DosFileSystem files(host);
  RuleBench bench;
  files.set_interruptions(&bench.interrupts);
  const std::string gone = dir.str() + "/GONE.ZIP";
  bench.break_flag = 1;
  EXPECT_EQ(What(files.Check(gone)), Existence::kFileMissing);
  bench.now += kWait;
  EXPECT_THROW((void)files.Check(gone), RunEnded);
  EXPECT_EQ(bench.sink.text, "^C\n");
}

// The programs, held in long work. Each case is run held at two reads of the long read, NTH
// apart: a run that ends a fixed number of reads after its hold, whenever that is, makes exactly
// NTH more reads in the second run than in the first.

struct HeldEnd {
  ProcessResult result;
  std::map<std::string, std::string> files;  // the installation after the run (but the large file)
};

// Ctrl-C ends the run with exit code 255; a stop signal ends it by that signal, once the base is
// put back.
struct Signal {
  const char* name;
  int number;
  int exit_code;  // -1: ended by the signal
};
const Signal kSignals[] = {{"SIGINT", SIGINT, kExitBreak}, {"SIGTERM", SIGTERM, -1}};

ProcessResult RunHeld(const std::string& program, const std::vector<std::string>& arguments,
                      const Installation& installation, const std::string& hold_at, int signal) {
  ProcessOptions options;
  options.env["DOS_DRIVE_C"] = installation.drive_variable();
  options.hold_at = hold_at;
  options.count_calls = true;
  options.clock_step_after_hold_ms = 1000;
  options.on_hold = [signal](int, int pid) {
    EXPECT_EQ(::kill(pid, signal), 0);
    return false;  // the run goes on once the signal has reached it
  };
  return RunProcess(HeldProgramPath(program), WithData(arguments, installation.data_path), options);
}

void ExpectEndedAtTheHold(const ProcessResult& run, const Signal& signal) {
  EXPECT_TRUE(run.held);
  EXPECT_EQ(run.exit_code, signal.exit_code) << PlainText(run.console);
  if (signal.exit_code == -1) {
    EXPECT_EQ(run.signal, signal.number);
  }
  const std::string plain = PlainText(run.console);
  EXPECT_EQ(WithoutEndLines(plain).ends_with("^C\n"), signal.number == SIGINT) << plain;
}

// A file echo's file of 4 GiB less a byte, the largest a file entry takes (a hole: nothing is
// written), and its TIC with a Crc: the CRC-32 would read 65,536 blocks.
TEST(LongWorkInterruptTest, CtrlCDuringTheCrcOfALargeFileEndsTheRun) {
  constexpr std::uint64_t kBigSize = (std::uint64_t{4} << 30) - 1;
  for (const Signal& signal : kSignals) {
    SCOPED_TRACE(signal.name);
    int reads[2] = {0, 0};
    const int kHolds[2] = {5, 45};
    for (int i = 0; i < 2; ++i) {
      TempDir dir;
      Installation installation = BuildInstallation(
          dir.path(), {.bases = 2, .listed_files = 0, .continuations = 0, .entries_before = 2});
      const fs::path folder = dir.path() / "FILES" / "B2";
      WriteFile(folder / "BIG.TIC", "Area SDN\r\nFile BIG.ZIP\r\nCrc 12345678\r\n");
      const std::map<std::string, std::string> before = Snapshot(dir.path());
      WriteFile(folder / "BIG.ZIP", "");
      fs::resize_file(folder / "BIG.ZIP", kBigSize);

      ProcessResult run =
          RunHeld("echofiler", {"--listing=tic", "2", "1", "DATA", "2"}, installation,
                  "read " + std::to_string(kHolds[i]) + " BIG.ZIP", signal.number);
      ExpectEndedAtTheHold(run, signal);
      reads[i] = run.calls["read"];
      EXPECT_EQ(fs::file_size(folder / "BIG.ZIP"), kBigSize);
      fs::remove(folder / "BIG.ZIP");
      EXPECT_EQ(Snapshot(dir.path()), before);  // the base put back, the TIC kept
    }
    EXPECT_EQ(reads[1] - reads[0], kHolds[1] - kHolds[0]);
  }
}

FileIdentity IdentityOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// A killed run's journal that appended 60,000 entries to base 1's .DIR file, announced a page at
// a time: putting it back reads some 2,100 announcements, two reads each, before it changes a
// thing.
// A journal of 40 announcements of a full hold each (512 KiB of records, as a run announces
// all but its last), over a .DIR file that holds them (a hole, nothing written: what a power cut
// may leave of pages that kept their size), so that put-back reads it to its end.
void PlantLongJournal(const fs::path& data) {
  constexpr std::uint32_t kNonce = 0x5EED;
  constexpr int kAnnouncements = 40;
  const fs::path dir_path = data / "BASE1.DIR";
  const std::uint64_t before = fs::file_size(dir_path);
  const std::uint64_t after = before + kAnnouncements * kJournalAnnouncementBytes;
  fs::resize_file(dir_path, after);

  JournalHeader header;
  header.nonce = kNonce;
  header.base = 1;
  const FileBaseRecord record = ReadRecords<FileBaseRecord>(data / "FBASES.DAT")[0];
  header.base_image.assign(reinterpret_cast<const char*>(record.bytes().data()),
                           record.bytes().size());
  header.fbases = IdentityOf(data / "FBASES.DAT");
  AppendingEntry& appending = header.entry.emplace<AppendingEntry>();
  JournalFile file;
  file.role = FileRole::kBaseDir;
  file.identity = IdentityOf(dir_path);
  file.length = before;
  appending.files.push_back(file);
  std::string journal = EncodeJournalHeader(header);
  const std::string records(kJournalAnnouncementBytes, '\x07');
  for (std::uint64_t start = before; start < after; start += kJournalAnnouncementBytes) {
    JournalWrites writes;
    writes.files.push_back(
        {start + kJournalAnnouncementBytes, JournalPageDigests(start, records, kNonce)});
    journal += EncodeJournalWrites(writes, kNonce);
  }
  WriteFile(data / "BBSTOOLS.JNL", journal);
}

TEST(LongWorkInterruptTest, CtrlCDuringALongJournalReadEndsTheRun) {
  for (const Signal& signal : kSignals) {
    SCOPED_TRACE(signal.name);
    int reads[2] = {0, 0};
    const int kHolds[2] = {10, 60};
    for (int i = 0; i < 2; ++i) {
      TempDir dir;
      Installation installation = BuildInstallation(dir.path(), {});
      PlantLongJournal(dir.path() / "DATA");
      const std::map<std::string, std::string> before = Snapshot(dir.path());
      ProcessResult run =
          RunHeld("shelver", {"1", "DATA", "s20"}, installation,
                  "read " + std::to_string(kHolds[i]) + " BBSTOOLS.JNL", signal.number);
      ExpectEndedAtTheHold(run, signal);
      reads[i] = run.calls["read"];
      // Nothing put back yet, nothing toggled: the journal is there for the next run.
      EXPECT_EQ(Snapshot(dir.path()), before);
    }
    EXPECT_EQ(reads[1] - reads[0], kHolds[1] - kHolds[0]);
  }
}

}  // namespace
}  // namespace bbs::testing
