// Runs that overlap on one installation. Each program holds a lock on FBASES.DAT for its whole
// run; a run that finds it held says so once and waits. Two runs at once leave exactly the files
// of the same two runs one after the other.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/consistency.h"
#include "tests/support/process_run.h"
#include "tests/support/reports.h"
#include "tests/support/sample_installation.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWaiting = "Waiting for another run on this installation to finish...";

struct Command {
  const char* program;
  std::vector<std::string> arguments;  // "DATA" stands for the data path
};

// held: the tests' build of the program, which options.hold_at can hold.
ProcessResult RunOn(const fs::path& root, const Command& command, ProcessOptions options = {},
                    bool held = false) {
  options.env["DOS_DRIVE_C"] = root.string();
  return RunProcess(held ? HeldProgramPath(command.program) : ProgramPath(command.program),
                    WithData(command.arguments, (root / "DATA").string()), options);
}

// A lock held by the test itself, as another run would hold it.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& file) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { Release(); }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

InstallationShape SmallShape() { return {}; }

TEST(OverlapTest, ARunWaitsForTheLockThenGoesOn) {
  TempDir work;
  BuildInstallation(work.path(), SmallShape());
  fs::path fbases = work.path() / "DATA" / "FBASES.DAT";
  HeldLock lock(fbases);
  // The run is held at its third wait for the lock, when it has found it held three times; then
  // the other run ends.
  ProcessOptions options;
  options.hold_at = "pause 3";
  options.on_hold = [&](int, int) {
    lock.Release();
    return true;
  };
  ProcessResult run = RunOn(work.path(), {"shelver", {"1-4", "DATA"}}, options, /*held=*/true);
  EXPECT_TRUE(run.held);
  EXPECT_EQ(run.exit_code, 0) << run.console;
  std::string plain = PlainText(run.console);
  std::size_t waiting = plain.find(kWaiting);
  ASSERT_NE(waiting, std::string::npos) << plain;
  EXPECT_EQ(plain.find(kWaiting, waiting + 1), std::string::npos) << "said more than once";
  EXPECT_NE(plain.find("Area 4: "), std::string::npos) << plain;
  EXPECT_FALSE(fs::exists(work.path() / "DATA" / "BBSTOOLS.JNL"));
}

// Ctrl-C while waiting ends the run as Ctrl-C ends any run, with nothing changed.
TEST(OverlapTest, CtrlCWhileWaitingEndsTheRunWithNothingChanged) {
  for (bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "typed" : "SIGINT");
    TempDir work;
    BuildInstallation(work.path(), SmallShape());
    DiskState before = ReadDiskState(work.path());
    HeldLock lock(work.path() / "DATA" / "FBASES.DAT");
    ProcessOptions options;
    options.on_output = [typed](const std::string& console, int master, int pid) {
      if (PlainText(console).find(kWaiting) == std::string::npos) return false;
      if (!typed) return ::kill(pid, SIGINT) == 0;
      // The terminal's own echo of the key is left out, so the program's bytes can be checked.
      termios modes;
      if (::tcgetattr(master, &modes) == 0) {
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(master, TCSANOW, &modes);
      }
      return ::write(master, "\x03", 1) == 1;
    };
    ProcessResult run = RunOn(work.path(), {"romfiler", {"1", "2", "DATA"}}, options);
    EXPECT_EQ(run.exit_code, 255) << run.console;
    EXPECT_TRUE(WithoutEndLines(PlainText(run.console)).ends_with(std::string(kWaiting) + "\n^C\n"))
        << PlainText(run.console);
    EXPECT_TRUE(ReadDiskState(work.path()).files == before.files);
  }
}

// Two runs at once: the first is held at its first write (it holds the lock by then), the
// second is started and shows that it waits, then the first goes on.
struct Pair {
  const char* label;
  Command first;
  Command second;
};

TEST(OverlapTest, TwoRunsAtOnceLeaveTheFilesOfTheTwoOneAfterTheOther) {
  InstallationShape shape;
  shape.bases = 8;
  shape.listed_files = 200;
  shape.entries_before = 400;
  const std::vector<Pair> pairs = {
      {"two ECHOFILER runs", {"echofiler", {"2", "1", "DATA"}}, {"echofiler", {"2", "1", "DATA"}}},
      {"ROMFILER and ECHOFILER on other bases",
       {"romfiler", {"1", "2", "DATA"}},
       {"echofiler", {"2", "1", "DATA"}}},
      {"ECHOFILER and ROMFILER on other bases",
       {"echofiler", {"2", "1", "DATA"}},
       {"romfiler", {"1", "2", "DATA"}}},
      {"two SHELVER runs", {"shelver", {"1-8", "DATA", "s40"}}, {"shelver", {"1-8", "DATA"}}},
  };
  TempDir work;
  fs::path model = work.path() / "model";
  BuildInstallation(model, shape);
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.label);
    fs::path serial = work.path() / "serial";
    fs::copy(model, serial, fs::copy_options::recursive);
    EXPECT_EQ(RunOn(serial, pair.first).exit_code, 0);
    EXPECT_EQ(RunOn(serial, pair.second).exit_code, 0);
    DiskState one_after_the_other = ReadDiskState(serial);
    fs::remove_all(serial);

    fs::path both = work.path() / "both";
    fs::copy(model, both, fs::copy_options::recursive);
    std::mutex mutex;
    std::condition_variable changed;
    bool second_waiting = false;  // or over
    ProcessResult second_run;
    std::thread second;
    ProcessOptions first_options;
    first_options.hold_at = "write 1";
    first_options.on_hold = [&](int, int) {
      second = std::thread([&] {
        ProcessOptions options;
        options.on_output = [&](const std::string& console, int, int) {
          if (PlainText(console).find(kWaiting) == std::string::npos) return false;
          std::lock_guard lock(mutex);
          second_waiting = true;
          changed.notify_all();
          return true;
        };
        second_run = RunOn(both, pair.second, options);
        std::lock_guard lock(mutex);
        second_waiting = true;
        changed.notify_all();
      });
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return second_waiting; });
      return true;
    };
    ProcessResult first_run = RunOn(both, pair.first, first_options, /*held=*/true);
    if (second.joinable()) second.join();
    EXPECT_TRUE(first_run.held);
    EXPECT_EQ(first_run.exit_code, 0) << first_run.console;
    EXPECT_EQ(second_run.exit_code, 0) << second_run.console;
    EXPECT_EQ(PlainText(first_run.console).find(kWaiting), std::string::npos);
    std::string waited = PlainText(second_run.console);
    std::size_t waiting = waited.find(kWaiting);
    EXPECT_NE(waiting, std::string::npos) << waited;
    EXPECT_EQ(waited.find(kWaiting, waiting + 1), std::string::npos) << "said more than once";
    EXPECT_TRUE(ReadDiskState(both).files == one_after_the_other.files)
        << "not the files of the two runs one after the other";
    fs::remove_all(both);
  }
}

}  // namespace
}  // namespace bbs::testing
