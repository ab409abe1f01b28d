// The order in which ROMFILER and ECHOFILER open, write, close and erase their files, read
// together with what they show on the console: one trace of host calls and console writes per
// run, so that a file closed before a message instead of after it, or a record written before
// its listing is opened, shows up.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/records.h"
#include "common/host/host.h"
#include "common/run/program.h"
#include "importers/echofiler.h"
#include "importers/romfiler.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

// One run's events: "open NAME", "create NAME", "close NAME", "write NAME RECORD" (the byte
// offset over the record size; a write to the journal after its header is "note"), "erase NAME",
// "sync NAME" and "sync folder NAME", and "show TEXT" for each console write, its escapes
// included. NAME is the host file's (or folder's) own name.
using Trace = std::vector<std::string>;

class TracingHost final : public HostWrapper {
 public:
  TracingHost(Host& inner, Trace& trace) : HostWrapper(inner), trace_(trace) {}

  int Open(const std::string& path, OpenMode mode, int& handle) override {
    int err = inner().Open(path, mode, handle);
    std::string name = fs::path(path).filename().string();
    if (name == break_at_open) *break_flag = 1;
    trace_.push_back((mode == OpenMode::kCreateTruncate || mode == OpenMode::kCreate ||
                              mode == OpenMode::kCreateNew
                          ? "create "
                          : "open ") +
                     name + (err != 0 ? " failed" : ""));
    if (err == 0) names_[handle] = name;
    return err;
  }
  int Write(int handle, std::uint64_t offset, std::span<const std::byte> data,
            std::size_t& count) override {
    // The journal: its header at its start, then what the run writes next ("note").
    if (names_[handle] == "BBSTOOLS.JNL" && offset > 0) {
      trace_.push_back("note BBSTOOLS.JNL");
    } else {
      trace_.push_back("write " + names_[handle] + " " + std::to_string(offset / data.size()));
    }
    return inner().Write(handle, offset, data, count);
  }
  // A second handle on a file (a batch's own) is named as the first.
  int Duplicate(int handle, int& copy) override {
    int err = inner().Duplicate(handle, copy);
    if (err == 0) names_[copy] = names_[handle];
    return err;
  }
  int Truncate(int handle, std::uint64_t size) override {
    trace_.push_back("truncate " + names_[handle]);
    return inner().Truncate(handle, size);
  }
  int Sync(int handle) override {
    trace_.push_back("sync " + names_[handle]);
    return inner().Sync(handle);
  }
  int SyncDirectory(const std::string& dir) override {
    trace_.push_back("sync folder " + fs::path(dir).filename().string());
    return inner().SyncDirectory(dir);
  }
  int Close(int handle) override {
    trace_.push_back("close " + names_[handle]);
    names_.erase(handle);
    return inner().Close(handle);
  }
  int Remove(const std::string& path) override {
    trace_.push_back("erase " + fs::path(path).filename().string());
    return inner().Remove(path);
  }
  // A folder held open: its erase and sync are named as those by path are.
  int OpenDirectory(const std::string& dir, int& handle) override {
    int err = inner().OpenDirectory(dir, handle);
    if (err == 0) folders_[handle] = fs::path(dir).filename().string();
    return err;
  }
  int RemoveAt(int dir_handle, const std::string& name) override {
    trace_.push_back("erase " + name);
    return inner().RemoveAt(dir_handle, name);
  }
  int SyncDirectoryAt(int dir_handle) override {
    trace_.push_back("sync folder " + folders_[dir_handle]);
    return inner().SyncDirectoryAt(dir_handle);
  }
  int CloseDirectory(int handle) override {
    folders_.erase(handle);
    return inner().CloseDirectory(handle);
  }
  int TryLock(const std::string& path, int& handle) override {
    int err = inner().TryLock(path, handle);
    trace_.push_back("lock " + fs::path(path).filename().string() + (err != 0 ? " failed" : ""));
    if (err == 0) names_[handle] = fs::path(path).filename().string();
    return err;
  }
  // A colour terminal whatever the test's own environment says.
  std::optional<std::string> GetEnv(const std::string&) override { return std::nullopt; }
  HostDate Today() override { return {1994, 3, 15}; }

  // Ctrl-C is pressed when the file of this name is opened.
  std::string break_at_open;
  volatile std::sig_atomic_t* break_flag = nullptr;

 private:
  Trace& trace_;
  std::map<int, std::string> names_;
  std::map<int, std::string> folders_;  // of open directory handles
};

class TracingConsole final : public ConsoleSink {
 public:
  explicit TracingConsole(Trace& trace) : trace_(trace) {}
  bool IsTerminal() const override { return true; }
  int Write(std::string_view bytes) override {
    trace_.push_back("show " + std::string(bytes));
    return 0;
  }
  void DiscardInput() override { trace_.push_back("discard input"); }

 private:
  Trace& trace_;
};

class DiscardedOutput final : public OutputSink {
 public:
  int Write(std::string_view bytes) override {
    text.append(bytes);
    return 0;
  }
  std::string text;
};

struct TracedRun {
  int exit_code = 0;
  Trace trace;
  std::string standard_output;
};

TracedRun RunTraced(RunFunction run, const Arguments& arguments,
                    const std::string& break_at_open = "") {
  TracedRun result;
  PosixHost real;
  TracingHost host(real, result.trace);
  volatile std::sig_atomic_t break_flag = 0;
  host.break_at_open = break_at_open;
  host.break_flag = &break_flag;
  TracingConsole console(result.trace);
  DiscardedOutput output;
  Platform platform{host, console, output, &break_flag};
  platform.console_buffering = false;  // each console write in the trace where it happens
  result.exit_code = run(platform, arguments);
  result.standard_output = output.text;
  return result;
}

// Takes the lines that end a run that did not finish (where its bases stand, what to do next)
// off the end of got, a trace of "|"-ended events, and gives them as plain lines.
std::string TakeEndLines(std::string& got) {
  std::size_t at = std::string::npos;
  for (std::string_view start : {"show File base", "show \x1b[37mFile base"}) {
    at = std::min(at, got.find(start));
  }
  if (at == std::string::npos) return {};
  std::string events = got.substr(at);
  got.erase(at);
  if (got.ends_with("show \n|")) got.erase(got.size() - 7);  // the line end before them
  std::string lines;
  std::size_t from = 0;
  while (from < events.size()) {
    const std::size_t bar = events.find('|', from);
    std::string_view event = std::string_view(events).substr(from, bar - from);
    if (event.starts_with("show ")) event.remove_prefix(5);
    if (event.starts_with("\x1b[37m")) event.remove_prefix(5);
    lines += event;
    from = bar + 1;
  }
  return lines;
}

// The trace from its first event that starts with `from` (the banner and usage are checked
// byte for byte elsewhere).
Trace From(const Trace& trace, std::string_view from) {
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].starts_with(from)) return Trace(trace.begin() + static_cast<long>(i), trace.end());
  }
  return trace;
}

std::string Joined(const Trace& trace) {
  std::string text;
  for (const std::string& event : trace) text += event + "\n";
  return text;
}

class ImporterAuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.Make("DATA");
    WriteRecords(data_ / "USERS.DAT", std::vector{MakeUser(""), MakeUser("Sysop")});
    WriteFile(data_ / "EXTENDED.DAT", "");
  }
  std::string Download(const std::string& name) {
    tmp_.Make(name);
    return (tmp_.path() / name).string() + "/";
  }

  TempDir tmp_;
  fs::path data_;
};

// A ROMFILER run over a CD-ROM base with continuation lines and a base without a listing, the
// two one batch. The installation's lock is taken on FBASES.DAT and the journal made before
// EXTENDED.DAT is opened; the batch's journal is written and synced (its folder too, the first
// time) before the first .DIR file is created, whose folder is synced then, and the second
// base's join before its own; the records are held until the batch is committed after the last
// base, announced in one note of the journal, which is synced, then written, one write per file,
// EXTENDED.DAT's first, and synced; the journal is emptied before either " Done." is shown. The
// listing is opened once the .DIR file is; an entry is written after its ExtendedRecord, so no
// pointer ever names a record that is not there and no entry is rewritten. The .DIR file is closed
// before the listing, and FBASES.DAT and EXTENDED.DAT are closed before the final colour and space;
// the journal goes and the lock is released after.
TEST_F(ImporterAuditTest, RomfilerFileOperationsInTheirOrder) {
  std::string disc = Download("DISC");
  WriteRecords(data_ / "FBASES.DAT", std::vector{MakeBase("Disc", "DISC", disc, 32),
                                                 MakeBase("Bare", "BARE", Download("BARE"), 32)});
  WriteFile(tmp_.path() / "DISC" / "A.ZIP", "a");
  WriteFile(tmp_.path() / "DISC" / "B.ZIP", "b");
  WriteFile(
      tmp_.path() / "DISC" / "FILES.BBS",
      "A.ZIP        first\r\n >one\r\n >two\r\nGONE.ZIP     gone\r\n >x\r\nB.ZIP        b\r\n");

  TracedRun run = RunTraced(RunRomfiler, {"1", "1", data_.string()});

  EXPECT_EQ(run.exit_code, 0) << run.standard_output;
  EXPECT_EQ(Joined(From(run.trace, "open USERS.DAT")),
            Joined({"open USERS.DAT",
                    "close USERS.DAT",
                    "open FBASES.DAT",
                    "lock FBASES.DAT",
                    "create BBSTOOLS.JNL",
                    "open EXTENDED.DAT",
                    "show \x1b[93mArea ",
                    "show \x1b[91m1: ",
                    "show \x1b[35mDisc",
                    "show \x1b[94m --  Importing...",
                    "write BBSTOOLS.JNL 0",
                    "sync BBSTOOLS.JNL",
                    "sync folder DATA",
                    "create DISC.DIR",
                    "sync folder DATA",
                    "open FILES.BBS",
                    "show \x1b[37m\n",
                    "show File not found - " + disc + "GONE.ZIP\n",
                    "show   -- File not imported into Rengade  ",
                    "close DISC.DIR",
                    "close FILES.BBS",
                    "note BBSTOOLS.JNL",
                    "sync BBSTOOLS.JNL",
                    "create BARE.DIR",
                    "sync folder DATA",
                    "close BARE.DIR",
                    "note BBSTOOLS.JNL",
                    "sync BBSTOOLS.JNL",
                    "write EXTENDED.DAT 0",
                    "write DISC.DIR 0",
                    "sync EXTENDED.DAT",
                    "sync DISC.DIR",
                    "close EXTENDED.DAT",
                    "close DISC.DIR",
                    "close BARE.DIR",
                    "truncate BBSTOOLS.JNL",
                    "sync BBSTOOLS.JNL",
                    "show \x1b[90m Done.\n\x1b[93mArea \x1b[91m2: \x1b[35mBare\x1b[94m --  "
                    "Importing...\x1b[37mFile Not Found - " +
                        tmp_.str() + "/BARE/FILES.BBS\n",
                    "show \x1b[90m Done.\n",
                    "close FBASES.DAT",
                    "close EXTENDED.DAT",
                    "show \x1b[37m ",
                    "close BBSTOOLS.JNL",
                    "erase BBSTOOLS.JNL",
                    "sync folder DATA",
                    "close FBASES.DAT",
                    "show \x1b[0m"}));
}

// Two bases of one batch that name the same .DIR file: the batch is committed before the second
// opens it, which then appends after the first's entries (and its put-back would cut back to
// there), never over them.
TEST_F(ImporterAuditTest, RomfilerBasesSharingADirFileAppendOneAfterTheOther) {
  std::string disc = Download("DISC");
  WriteRecords(data_ / "FBASES.DAT",
               std::vector{MakeBase("Disc", "DISC", disc, 32), MakeBase("Twin", "DISC", disc, 32)});
  WriteFile(tmp_.path() / "DISC" / "A.ZIP", "a");
  WriteFile(tmp_.path() / "DISC" / "B.ZIP", "b");
  WriteFile(tmp_.path() / "DISC" / "FILES.BBS",
            "A.ZIP        first\r\n >one\r\nB.ZIP        b\r\n");

  TracedRun run = RunTraced(RunRomfiler, {"1", "1", data_.string()});

  EXPECT_EQ(run.exit_code, 0) << run.standard_output;
  EXPECT_EQ(fs::file_size(data_ / "DISC.DIR"), 4 * file_entry::kSize);
  EXPECT_EQ(fs::file_size(data_ / "EXTENDED.DAT"), 2 * extended::kSize);
  // The first base's batch is committed, its journal emptied, before the second base opens the
  // file the first made.
  const Trace events = From(run.trace, "open USERS.DAT");
  const auto truncated = std::find(events.begin(), events.end(), "truncate BBSTOOLS.JNL");
  EXPECT_LT(truncated - events.begin(),
            std::find(events.begin(), events.end(), "open DISC.DIR") - events.begin());
}

// An ECHOFILER run: the empty line once EXTENDED.DAT is open; per base the listing is opened
// before the .DIR file, each ExtendedRecord is appended before the entry that points at it, the
// names are shown while their records are held, and the base's journal is written before the
// .DIR file is created. The batch's commit (after the last base) announces the records, writes
// them (EXTENDED.DAT's first, one write per file), syncs them, then lists the listing it erases
// in the journal, erases it (its folder synced) and only then empties the journal; the second
// base's line, held until then, follows. "Done." comes before FBASES.DAT and EXTENDED.DAT are
// closed.
TEST_F(ImporterAuditTest, EchofilerFileOperationsInTheirOrder) {
  WriteRecords(data_ / "FBASES.DAT", std::vector{MakeBase("Echo", "ECHO", Download("ECHO")),
                                                 MakeBase("Bare", "BARE", Download("BARE"))});
  WriteFile(tmp_.path() / "ECHO" / "A.ZIP", "a");
  WriteFile(tmp_.path() / "ECHO" / "B.ZIP", "b");
  WriteFile(tmp_.path() / "ECHO" / "FILES.BBS",
            "A.ZIP         first " + std::string(60, 'x') + "\r\nB.ZIP b\r\n");

  TracedRun run = RunTraced(RunEchofiler, {"1", "1", data_.string()});

  EXPECT_EQ(run.exit_code, 0) << run.standard_output;
  EXPECT_EQ(Joined(From(run.trace, "open USERS.DAT")), Joined({"open USERS.DAT",
                                                               "close USERS.DAT",
                                                               "open FBASES.DAT",
                                                               "lock FBASES.DAT",
                                                               "create BBSTOOLS.JNL",
                                                               "open EXTENDED.DAT",
                                                               "show \n",
                                                               "show \x1b[93mArea ",
                                                               "show \x1b[91m1: ",
                                                               "show \x1b[35mEcho",
                                                               "show \x1b[94m --  Importing...",
                                                               "show \n",
                                                               "open FILES.BBS",
                                                               "write BBSTOOLS.JNL 0",
                                                               "sync BBSTOOLS.JNL",
                                                               "sync folder DATA",
                                                               "create ECHO.DIR",
                                                               "sync folder DATA",
                                                               "show \x1b[90m    A.ZIP     \r",
                                                               "show     B.ZIP     \r",
                                                               "show \n",
                                                               "close ECHO.DIR",
                                                               "close FILES.BBS",
                                                               "note BBSTOOLS.JNL",
                                                               "sync BBSTOOLS.JNL",
                                                               "write EXTENDED.DAT 0",
                                                               "write ECHO.DIR 0",
                                                               "sync EXTENDED.DAT",
                                                               "sync ECHO.DIR",
                                                               "note BBSTOOLS.JNL",
                                                               "sync BBSTOOLS.JNL",
                                                               "erase FILES.BBS",
                                                               "sync folder ECHO",
                                                               "close EXTENDED.DAT",
                                                               "close ECHO.DIR",
                                                               "truncate BBSTOOLS.JNL",
                                                               "sync BBSTOOLS.JNL",
                                                               "show \x1b[93mArea \x1b[91m2: "
                                                               "\x1b[35mBare\x1b[94m --  "
                                                               "Importing...\n",
                                                               "show Done",
                                                               "show \x1b[90m.",
                                                               "show \x1b[37m\n",
                                                               "close FBASES.DAT",
                                                               "close EXTENDED.DAT",
                                                               "close BBSTOOLS.JNL",
                                                               "erase BBSTOOLS.JNL",
                                                               "sync folder DATA",
                                                               "close FBASES.DAT",
                                                               "show \x1b[0m"}));
}

// Every stop after a file is open: its message, then the files it closes, then colour 7 and
// one space; ECHOFILER's stop at a missing download folder closes its files after the space.
// ROMFILER's stop there writes no space, and leaves its files to the end of the run; the base
// it stops in keeps its new .DIR file, as any base a stop ends. The lock on FBASES.DAT is
// released last.
TEST_F(ImporterAuditTest, StopsShowTheirMessageThenCloseTheirFiles) {
  const std::string gone = tmp_.str() + "/GONE/";
  WriteRecords(data_ / "FBASES.DAT", std::vector{MakeBase("Gone", "GONE", gone, 32 | 4),
                                                 MakeBase("Gone too", "GONE2", gone)});
  const std::string area_line =
      "show \x1b[93mArea |show \x1b[91m1: |show \x1b[35mGone|show \x1b[94m --  Importing...|";
  struct Case {
    RunFunction program;
    Arguments arguments;
    std::string trace;           // the events from the opening of USERS.DAT on, each ended by "|"
    std::string end_lines = {};  // after a stop in a base: where the bases stand
  };
  const std::vector<Case> cases = {
      {RunRomfiler,
       {"2", "1", data_.string()},
       "open USERS.DAT|show \x1b[91m-- There is no user 2!\n|close USERS.DAT|show \x1b[37m |"},
      {RunEchofiler,
       {"-1", "1", data_.string()},
       "open USERS.DAT|show \x1b[91m-- There is no user -1!\n|close USERS.DAT|show \x1b[37m |"},
      {RunRomfiler,
       {"1", "1", data_.string(), "1-3"},
       "open USERS.DAT|close USERS.DAT|open FBASES.DAT|lock FBASES.DAT|create BBSTOOLS.JNL|"
       "show \x1b[91m1-3|show  -- Illegal file base range specified.\n|close FBASES.DAT|"
       "show \x1b[37m |close BBSTOOLS.JNL|erase BBSTOOLS.JNL|close FBASES.DAT|"},
      {RunEchofiler,
       {"1", "1", data_.string(), "0-2"},
       "open USERS.DAT|close USERS.DAT|open FBASES.DAT|lock FBASES.DAT|create BBSTOOLS.JNL|"
       "show \x1b[91m0-2|show  -- Illegal file base range specified.\n|close FBASES.DAT|"
       "show \x1b[37m |close BBSTOOLS.JNL|erase BBSTOOLS.JNL|close FBASES.DAT|"},
      {RunEchofiler,
       {"1", "1", data_.string(), "2"},
       "open USERS.DAT|close USERS.DAT|open FBASES.DAT|lock FBASES.DAT|create BBSTOOLS.JNL|"
       "open EXTENDED.DAT|show \n|show \x1b[93mArea |show \x1b[91m2: |show \x1b[35mGone too|"
       "show \x1b[94m --  Importing...|show \n|show \x1b[91m" +
           gone +
           " - Directory Not Found.\n|show \x1b[37m |close EXTENDED.DAT|close FBASES.DAT|"
           "close BBSTOOLS.JNL|erase BBSTOOLS.JNL|close FBASES.DAT|",
       "File base 2 was left as it was before this run.\nRun again for file base 2.\n"},
      // The .DIR file of a CD-ROM base lives in the data folder whatever its flags say.
      {RunRomfiler,
       {"1", "1", data_.string()},
       "open USERS.DAT|close USERS.DAT|open FBASES.DAT|lock FBASES.DAT|create BBSTOOLS.JNL|"
       "open EXTENDED.DAT|" +
           area_line +
           "write BBSTOOLS.JNL 0|sync BBSTOOLS.JNL|sync folder DATA|create GONE.DIR|"
           "sync folder DATA|show \x1b[37mDirectory Not Found - " +
           gone +
           "\n|truncate BBSTOOLS.JNL|sync BBSTOOLS.JNL|close BBSTOOLS.JNL|erase BBSTOOLS.JNL|sync "
           "folder DATA|"
           "close FBASES.DAT|",
       "File base 1 was stopped before any entry was added.\nFile base 2 was not reached.\n"
       "Run again with --skip-existing, which adds no entry twice.\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.trace);
    TracedRun run = RunTraced(test.program, test.arguments);
    EXPECT_EQ(run.exit_code, 1) << run.standard_output;
    std::string got;
    for (const std::string& event : From(run.trace, "open USERS.DAT")) {
      if (event == "show \x1b[0m") break;  // the terminal's own attributes, at the very end
      if (event.starts_with("close") && got.ends_with("Directory Not Found - " + gone + "\n|")) {
        continue;  // files a stopped run leaves open are released as the run ends
      }
      got += event + "|";
    }
    const std::string end_lines = TakeEndLines(got);
    EXPECT_EQ(got, test.trace);
    EXPECT_EQ(end_lines, test.end_lines);
  }
  EXPECT_TRUE(fs::exists(data_ / "GONE.DIR"));
}

// Ctrl-C pressed while ROMFILER reads a listing takes effect at the next console write. When
// every listed file is there, that is the base's " Done.": the listing is imported to its end
// and its last ExtendedRecord written first, and no later base is begun. When a listed file is
// missing, it is the line break that starts the message: nothing after it is imported, and the
// base in progress is put back.
TEST_F(ImporterAuditTest, RomfilerCtrlCTakesEffectAtTheNextConsoleWrite) {
  WriteRecords(data_ / "FBASES.DAT", std::vector{MakeBase("Disc", "DISC", Download("DISC"), 32),
                                                 MakeBase("Next", "NEXT", Download("DISC"), 32)});
  WriteFile(tmp_.path() / "DISC" / "A.ZIP", "a");
  WriteFile(tmp_.path() / "DISC" / "B.ZIP", "b");
  struct Case {
    std::string listing;
    std::string trace;  // from the opening of the listing on, each event ended by "|"
    std::string end_lines;
  };
  const std::vector<Case> cases = {
      {"A.ZIP        a\r\n >one\r\nB.ZIP        b\r\n >two\r\n >three\r\n",
       "open FILES.BBS|close DISC.DIR|close FILES.BBS|discard input|close EXTENDED.DAT|"
       "close FBASES.DAT|note BBSTOOLS.JNL|sync BBSTOOLS.JNL|write EXTENDED.DAT 0|"
       "write DISC.DIR 0|sync EXTENDED.DAT|sync DISC.DIR|close EXTENDED.DAT|close DISC.DIR|"
       "truncate BBSTOOLS.JNL|sync BBSTOOLS.JNL|show \x1b[90m Done.\n^C\n|"
       "erase BBSTOOLS.JNL|sync folder DATA|close FBASES.DAT|",
       // Complete before its " Done.", which waits for its batch, the base is committed as the
       // run ends (through the batch's own handles), then shown done.
       "File base 1 is done; 2 was not reached.\n"
       "Run again with --skip-existing, which adds no entry twice.\n"},
      // The base in progress is put back: the journal written out as the run left it (the
      // created file's identity in it), the batch's handles closed, its record read,
      // EXTENDED.DAT found as it was, the .DIR file it created removed again.
      {"GONE.ZIP     g\r\nA.ZIP        a\r\n",
       "open FILES.BBS|show \x1b[37m\n|discard input|show ^C\n|note BBSTOOLS.JNL|"
       "close EXTENDED.DAT|close DISC.DIR|open FBASES.DAT|open EXTENDED.DAT|open DISC.DIR|"
       "close DISC.DIR|erase DISC.DIR|sync folder DATA|close EXTENDED.DAT|close FBASES.DAT|"
       "truncate BBSTOOLS.JNL|"
       "close BBSTOOLS.JNL|erase BBSTOOLS.JNL|sync folder DATA|close FBASES.DAT|",
       "File base 1 was put back as it was before this run.\nFile base 2 was not reached.\n"
       "Run again with --skip-existing, which adds no entry twice.\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.listing);
    WriteFile(tmp_.path() / "DISC" / "FILES.BBS", test.listing);
    WriteFile(data_ / "EXTENDED.DAT", "");
    fs::remove(data_ / "DISC.DIR");

    TracedRun run = RunTraced(RunRomfiler, {"1", "1", data_.string()}, "FILES.BBS");

    EXPECT_EQ(run.exit_code, 255) << run.standard_output;
    EXPECT_EQ(run.standard_output, "");
    std::string got;
    for (const std::string& event : From(run.trace, "open FILES.BBS")) {
      if (event.starts_with("close") && got.ends_with("^C\n|")) continue;  // released at the end
      if (event == "show \x1b[0m") break;
      got += event + "|";
    }
    const std::string end_lines = TakeEndLines(got);
    EXPECT_EQ(got, test.trace);
    EXPECT_EQ(end_lines, test.end_lines);
    EXPECT_FALSE(fs::exists(data_ / "NEXT.DIR"));
  }
}

// Each place in a program that asks for a file operation reports its own location when the
// operation fails: closing USERS.DAT at the user check and closing FBASES.DAT at the range
// check are two places, and a failure in either must say which.
TEST_F(ImporterAuditTest, AFailingCloseAtEachStopReportsItsOwnLocation) {
  WriteRecords(data_ / "FBASES.DAT", std::vector{MakeBase("One", "ONE", Download("ONE"))});
  struct Case {
    RunFunction program;
    Arguments arguments;
    std::string file;  // whose close fails
  };
  for (RunFunction program : {RunRomfiler, RunEchofiler}) {
    std::vector<std::string> reports;
    for (const Case& test : std::vector<Case>{
             {program, {"9", "1", data_.string()}, "USERS.DAT"},
             {program, {"1", "1", data_.string(), "2"}, "FBASES.DAT"},
             {program, {"1", "1", data_.string()}, "USERS.DAT"},
         }) {
      SCOPED_TRACE(test.file);
      PosixHost real;
      FaultHost host(real);
      host.AddRule({.op = HostOp::kClose, .nth = 1, .err = EIO, .path_contains = test.file});
      InProcessResult run = RunInProcess(test.program, host, test.arguments);
      EXPECT_EQ(run.exit_code, 162);
      ASSERT_TRUE(run.standard_output.starts_with("Runtime error 162 at ")) << run.standard_output;
      reports.push_back(run.standard_output);
    }
    EXPECT_NE(reports[0], reports[1]) << "the two stops' closes";
    EXPECT_NE(reports[0], reports[2]) << "the stop's close and the normal one";
    EXPECT_NE(reports[1], reports[2]);
  }
}

}  // namespace
}  // namespace bbs::testing
