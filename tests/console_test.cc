/*
 * Checks the exact bytes a Console hands its sink, the moment it hands them over, and how a run
 * ends on a break or a failing sink. Most tests wrap a Console round an in-memory sink and compare
 * what the sink collected; a few send a whole program through RunProgram. Interrupts are built on
 * a console and then handed back to it or to the file system, so that a write or a file step can
 * act on them. Buffered tests supply the clock, so time passes only when a test moves it. The last
 * tests cover failure reports: the number and the location.
 */
#include "common/run/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/format/record_file.h"
#include "common/host/dos_file_system.h"
#include "common/host/failure.h"
#include "common/run/interrupts.h"
#include "common/run/run_end.h"
#include "common/run/screens.h"
#include "importers/romfiler.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/found.h"
#include "tests/support/in_process.h"
#include "tests/support/io_expect.h"
#include "tests/support/reports.h"

namespace bbs::testing {
namespace {

TEST(ConsoleTest, TheSixteenColoursAreAnsiHueForHue) {
  // Indexed by DOS colour. DOS has blue as 1 and red as 4, ANSI the other way round, so colour 1
  // gives 34 and colour 4 gives 31. The bright half is the same order plus 60: colour 12 is 4 + 8
  // and gives 91.
  const char* expected[16] = {"30", "34", "32", "36", "31", "35", "33", "37",
                              "90", "94", "92", "96", "91", "95", "93", "97"};
  for (int colour = 0; colour < 16; ++colour) {
    SCOPED_TRACE(colour);
    // A new sink and console for each colour, so that neither the text nor the colour in force
    // carries over from the one before.
    MemoryConsole sink(/*terminal=*/true);
    Console console(sink, /*escapes=*/true);
    console.SetColour(colour);
    console.Write("x");
    EXPECT_EQ(sink.text, std::string("\x1b[") + expected[colour] + "mx");
  }
}

TEST(ConsoleTest, AColourIsSentOnlyWhenItChangesAndTextFollows) {
  MemoryConsole sink(true);
  Console console(sink, true);
  console.SetColour(kCyan);
  console.Write("a");
  console.Write("b");
  // Yellow is replaced before any text is written, and cyan is still the colour last sent, so "c"
  // follows "ab" with no sequence between them.
  console.SetColour(kYellow);
  console.SetColour(kCyan);
  console.Write("c");
  // An empty write shows nothing, so white is not sent either; the next sequence is the light red
  // of "d".
  console.SetColour(kWhite);
  console.Write("");
  console.SetColour(kLightRed);
  console.WriteLine("d");
  console.ClearScreen();
  console.WriteProgress("e");
  console.Finish();
  // Clearing sends its own two sequences (erase, then cursor home) without touching the colour,
  // the progress text ends in CR so that the next one overwrites it, and Finish resets the
  // attributes last.
  EXPECT_EQ(sink.text, "\x1b[36mabc\x1b[91md\n\x1b[2J\x1b[He\r\x1b[0m");
}

TEST(ConsoleTest, WithoutEscapesOnlyPlainTextIsWritten) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    MemoryConsole sink(terminal);
    // On a terminal escapes may still be refused (NO_COLOR, TERM=dumb); off one never sent.
    Console console(sink, /*escapes=*/!terminal);
    // Colours and the clearing of the screen must vanish without a trace here, not even a line
    // break: "a" and "b" end up side by side.
    console.SetColour(kLightGreen);
    console.Write("a");
    console.ClearScreen();
    console.SetColour(kDarkGrey);
    console.WriteLine("b");
    console.WriteProgress("c");
    console.Finish();
    // A progress line ends with CR only on a terminal.
    EXPECT_EQ(sink.text, terminal ? "ab\nc\r" : "ab\nc\n");
  }
}

// NO_COLOR counts only when it holds something (no-color.org): set to the empty text it is as
// good as unset.
TEST(ConsoleTest, EscapesNeedATerminalAndNeitherNoColorNorTermDumb) {
  PosixHost real;
  struct Case {
    bool terminal;
    const char* no_color;  // null: unset
    const char* term;
    bool escapes;
  } cases[] = {
      {true, nullptr, "xterm", true},   {true, nullptr, nullptr, true},
      {false, nullptr, "xterm", false}, {true, "1", "xterm", false},
      {true, "", "xterm", true},        {true, nullptr, "dumb", false},
      {true, nullptr, "dumber", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.terminal << " NO_COLOR=" << (c.no_color ? c.no_color : "-")
                 << " TERM=" << (c.term ? c.term : "-"));
    FaultHost host(real);
    // Both variables are set or unset explicitly in every case, so the environment the tests
    // themselves run in cannot decide the result.
    if (c.no_color)
      host.SetEnv("NO_COLOR", c.no_color);
    else
      host.UnsetEnv("NO_COLOR");
    if (c.term)
      host.SetEnv("TERM", c.term);
    else
      host.UnsetEnv("TERM");
    MemoryConsole sink(c.terminal);
    EXPECT_EQ(ConsoleAllowsEscapes(host, sink), c.escapes);
    // And through a whole run: the usage screen, then the attributes reset at the end.
    InProcessResult run = RunInProcess(
        [](Platform& platform, const Arguments&) {
          return RunProgram(platform, [](Session& session) {
            ShowBanner(session.console, kRomfilerProfile.identity);
            // A colour set before the last text gives the run a sequence to send if it may, and a
            // reset to send after the "x".
            session.console.SetColour(kLightRed);
            session.console.Write("x");
          });
        },
        host, {}, c.terminal);
    EXPECT_EQ(run.console.find('\x1b') != std::string::npos, c.escapes);
    // Compared with c.escapes rather than expected true: where escapes are refused, the closing
    // reset must be missing too.
    EXPECT_EQ(run.console.ends_with("x\x1b[0m"), c.escapes);
    EXPECT_EQ(run.exit_code, 0);
  }
}

TEST(ConsoleTest, CtrlBreakTakesEffectAfterTheNextWrite) {
  // The type the language lets a signal handler write; the test sets it directly where a handler
  // would.
  volatile std::sig_atomic_t flag = 0;
  MemoryConsole sink(true);
  Console console(sink, true);
  Interrupts interrupts(console);
  interrupts.set_break_flag(&flag);
  console.set_interruptions(&interrupts);
  console.SetColour(kDarkGrey);
  console.Write("one ");
  flag = 1;  // pressed while the program works between two writes
  EXPECT_EQ(sink.discards, 0);
  // The write that notices the flag still delivers its whole text, line end included, and only
  // then shows ^C and throws. That is why "Done." comes before ^C in the text expected below.
  try {
    console.WriteLine("Done.");
    ADD_FAILURE() << "the write did not end the run";
  } catch (const RunEnded& end) {
    EXPECT_EQ(end.exit_code, kExitBreak);
  }
  EXPECT_EQ(sink.text, "\x1b[90mone Done.\n^C\n");
  EXPECT_EQ(sink.discards, 1);  // waiting keystrokes are thrown away
}

TEST(ConsoleTest, CtrlBreakEndsARunWith255AndNoFailureReport) {
  PosixHost real;
  FaultHost host(real);
  host.UnsetEnv("NO_COLOR");
  host.SetEnv("TERM", "xterm");
  volatile std::sig_atomic_t flag = 0;
  // A static can be named in a lambda without a capture, so the program inside the run reaches
  // this test's flag through it.
  static volatile std::sig_atomic_t* shared;
  // Assigned apart from the declaration because a static's initialiser runs only once, while flag
  // is a new local each time the test is repeated; the pointer would otherwise be left dangling.
  shared = &flag;
  InProcessResult run = RunInProcess(
      [](Platform& platform, const Arguments&) {
        return RunProgram(platform, [](Session& session) {
          session.console.Write("a");
          *shared = 1;
          session.console.Write("b");
          // Would show up in the console text if the break did not end the run at the write
          // before.
          session.console.Write("never");
        });
      },
      host, {}, /*terminal=*/true, &flag);
  EXPECT_EQ(run.exit_code, 255);
  // The 37 is the colour a console starts with, sent before the first text although none was set.
  // The reset comes after ^C, so the terminal is restored on this way out as well.
  EXPECT_EQ(WithoutEndLines(run.console), "\x1b[37mab^C\n\x1b[0m");
  EXPECT_EQ(run.standard_output, "");
}

TEST(ConsoleTest, AFailingConsoleWriteEndsWithTheFailureReport) {
  MemoryConsole sink(false);
  // Every write fails from the first one on, so the report cannot be shown on the console and is
  // looked for in the other output.
  sink.fail_with = EIO;
  MemoryOutput output;
  PosixHost host;
  Platform platform{host, sink, output, nullptr};
  int code = RunProgram(platform, [](Session& session) { session.console.Write("x"); });
  // The exit code is the number of the failure: EIO becomes 162.
  EXPECT_EQ(code, 162);
  EXPECT_TRUE(output.text.starts_with("Runtime error 162 at ")) << output.text;
}

// A console sink that remembers each write on its own.
class CountingConsole final : public ConsoleSink {
 public:
  explicit CountingConsole(bool terminal) : terminal_(terminal) {}
  bool IsTerminal() const override { return terminal_; }
  int Write(std::string_view bytes) override {
    // Kept even when the call then returns an error, so a test can see what was attempted.
    writes.emplace_back(bytes);
    return fail_with;
  }
  // A marker among the writes, so that a test can check the order of discarding and writing.
  void DiscardInput() override { writes.emplace_back("<discard>"); }
  // Joins the writes, which lets two consoles be compared by their bytes however differently these
  // were split.
  std::string Text() const {
    std::string text;
    for (const std::string& write : writes) text += write;
    return text;
  }
  std::vector<std::string> writes;
  int fail_with = 0;

 private:
  bool terminal_;
};

TEST(ConsoleBufferingTest, TheBytesAreThoseOfTheUnbufferedConsoleInFewerWrites) {
  auto show = [](Console& console) {
    console.SetColour(kCyan);
    console.Write("a");
    console.SetColour(kLightRed);
    console.WriteLine("d");
    console.ClearScreen();
    for (int i = 0; i < 1000; ++i) console.WriteProgress("file " + std::to_string(i));
    console.Finish();
  };
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    CountingConsole plain_sink(terminal), buffered_sink(terminal);
    Console plain(plain_sink, true);
    show(plain);
    Console buffered(buffered_sink, true);
    // The clock stands still, so no delay ever runs out: after the first write, only a full buffer
    // or Finish sends anything.
    buffered.EnableBuffering([] { return std::int64_t{0}; });
    show(buffered);
    EXPECT_EQ(buffered_sink.Text(), plain_sink.Text());
    // 1003 writes and the reset of the colours on a terminal; buffered, the first at once (the
    // console had been quiet), then only once the buffer fills and at the end.
    EXPECT_LE(buffered_sink.writes.size(), plain_sink.Text().size() / Console::kHeldBytes + 3);
  }
}

// Output after a quiet moment goes out at once; then at most once a delay, at a write or
// between two slow steps.
TEST(ConsoleBufferingTest, HeldOutputGoesOutAtMostOnceADelay) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal);
    const std::int64_t delay = terminal ? Console::kTerminalDelayMs : Console::kOtherDelayMs;
    CountingConsole sink(terminal);
    std::int64_t now = 1000;
    Console console(sink, false);
    console.EnableBuffering([&now] { return now; });
    console.Write("a");  // nothing shown yet: out at once
    EXPECT_EQ(sink.writes, std::vector<std::string>({"a"}));
    now += 1;
    console.Write("b");
    // "a" went out at 1000 and it is now 1000 + 1 + delay - 2, one millisecond short of the delay,
    // so "b" stays held.
    now += delay - 2;
    console.FlushIfDue();
    EXPECT_EQ(sink.writes, std::vector<std::string>({"a"}));
    // Exactly one delay since "a": the limit itself already counts as due.
    now += 1;
    console.FlushIfDue();  // the moment between two slow steps
    EXPECT_EQ(sink.writes, std::vector<std::string>({"a", "b"}));
    console.Write("c");  // just written out: held again
    // The delay is counted from the last output, not from "c": "d" comes one millisecond early and
    // is held, "e" arrives on the limit and takes all three out in one write.
    now += delay - 1;
    console.Write("d");
    now += 1;
    console.Write("e");  // a write finds the delay gone by
    EXPECT_EQ(sink.writes, std::vector<std::string>({"a", "b", "cde"}));
    console.Write("f");
    console.Flush();
    // With nothing held, a flush must not reach the sink, not even with an empty write.
    console.Flush();
    EXPECT_EQ(sink.writes, std::vector<std::string>({"a", "b", "cde", "f"}));
  }
}

TEST(ConsoleBufferingTest, TheFileSystemLetsHeldOutputOutBetweenSteps) {
  TempDir dir;
  WriteFile(dir.path() / "A.ZIP", "zip");
  PosixHost host;
  DosFileSystem files(host);
  CountingConsole sink(true);
  std::int64_t now = 0;
  Console console(sink, false);
  console.EnableBuffering([&now] { return now; });
  Interrupts interrupts(console);
  // Only the file system gets the interrupts, not the console, so held text that appears after a
  // Check was let out by that file step.
  files.set_interruptions(&interrupts);
  console.Write("Banner ");  // out at once
  console.Write("Importing...");
  // The clock has not moved since the banner, so this step finds nothing due. The file is on disk
  // as A.ZIP: names match whatever their case.
  EXPECT_EQ(What(files.Check(dir.str() + "/a.zip")), Existence::kPresent);
  EXPECT_EQ(sink.Text(), "Banner ");
  // One full delay after the banner went out at 0; the next step lets the text out even though the
  // file it looks for is missing.
  now = Console::kTerminalDelayMs;
  EXPECT_EQ(What(files.Check(dir.str() + "/B.ZIP")), Existence::kFileMissing);
  EXPECT_EQ(sink.Text(), "Banner Importing...");
}

TEST(ConsoleBufferingTest, CtrlCShowsWhatWasHeldThenTakesEffectAfterTheNextWrite) {
  CountingConsole sink(true);
  volatile std::sig_atomic_t flag = 0;
  Console console(sink, false);
  Interrupts interrupts(console);
  interrupts.set_break_flag(&flag);
  console.set_interruptions(&interrupts);
  console.EnableBuffering([] { return std::int64_t{0}; });
  console.Write("a");  // out at once
  console.Write("b");  // held
  flag = 1;
  try {
    console.Write("c");
    ADD_FAILURE() << "the break did not end the run";
  } catch (const RunEnded& end) {
    EXPECT_EQ(end.exit_code, 255);
  }
  // The break forces out "b" and "c" together though the clock never moved; waiting keys are
  // discarded before ^C is shown.
  EXPECT_EQ(sink.writes, std::vector<std::string>({"a", "bc", "<discard>", "^C\n"}));
}

// One shared place to write from: a failure's location is that of the call, so the buffered and
// unbuffered reports can be equal only if both name this line.
void WriteTheWord(Console& console) { console.Write("word"); }

TEST(ConsoleBufferingTest, AFailingConsoleFailsAtTheFirstWriteHeld) {
  CountingConsole plain_sink(false), buffered_sink(false);
  plain_sink.fail_with = buffered_sink.fail_with = EIO;
  Console plain(plain_sink, false);
  IoFailure unbuffered = FailureOf([&] { WriteTheWord(plain); });

  Console buffered(buffered_sink, false);
  buffered.EnableBuffering([] { return std::int64_t{0}; });
  buffered_sink.fail_with = 0;
  buffered.Write("first ");  // out at once, and the console works
  buffered_sink.fail_with = EIO;
  WriteTheWord(buffered);
  // Held behind "word" and written from another place; the failure must be reported for the first
  // text held, not for this one or for the Flush.
  buffered.Write("more");
  IoFailure at_flush = FailureOf([&] { buffered.Flush(); });
  EXPECT_EQ(FailureReport(at_flush), FailureReport(unbuffered));
  EXPECT_EQ(at_flush.number, 162);
  // What failed is dropped: the report that follows is not preceded by it again.
  buffered.FlushQuietly();
  buffered.Finish();
  EXPECT_EQ(buffered_sink.writes, std::vector<std::string>({"first ", "wordmore"}));
}

TEST(FailureReportTest, IsNumberAndLocationOnOneLine) {
  // The number is padded to three decimal digits, and each half of the location to four upper-case
  // hex digits.
  EXPECT_EQ(FailureReport({2, {0x1A2B, 0x00C3}}), "Runtime error 002 at 1A2B:00C3.\n");
  EXPECT_EQ(FailureReport({101, {0, 0xFFFF}}), "Runtime error 101 at 0000:FFFF.\n");
  EXPECT_EQ(FailureReport({162, {0xABCD, 0xEF01}}), "Runtime error 162 at ABCD:EF01.\n");
  EXPECT_EQ(FailureReport({5, {0xa, 0xb}}), "Runtime error 005 at 000A:000B.\n");
}

TEST(FailureReportTest, HostErrorsMapOntoDosNumbers) {
  struct Case {
    int err;
    int number;
  } cases[] = {
      {ENOENT, 2},   {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},   {EMFILE, 4},   {ENFILE, 4},
      {EACCES, 5},   {EPERM, 5},   {EROFS, 5},        {EISDIR, 5},  {EBADF, 6},    {ENOSPC, 101},
      {EDQUOT, 101}, {EFBIG, 101}, {EIO, 162},        {ENXIO, 162}, {ENODEV, 162},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // Several host errors share one number: a full disk, a spent quota and a file grown too large
    // all give 101.
    EXPECT_EQ(DosErrorFromErrno(c.err), c.number);
  }
}

// Both calls have the same file and line, so the location must depend on more than the line
// number. Splitting them over two lines would leave that unchecked.
TEST(FailureReportTest, TwoCallsOnOneLineAreTwoPlaces) {
  // clang-format off
  IoFailure first = FailureOf([] { FailIo(2, std::source_location::current()); }); IoFailure second = FailureOf([] { FailIo(2, std::source_location::current()); });
  // clang-format on
  EXPECT_NE(FailureReport(first), FailureReport(second));
}

IoFailure FailHere() {
  return FailureOf([] { FailIo(2, std::source_location::current()); });
}
// The same body as FailHere on purpose: only its place in the source sets the two reports apart.
IoFailure FailThere() {
  return FailureOf([] { FailIo(2, std::source_location::current()); });
}

TEST(FailureReportTest, TwoFailingPlacesGiveTwoLocationsAndOnePlaceAlwaysTheSame) {
  IoFailure here = FailHere();
  IoFailure there = FailThere();
  IoFailure again = FailHere();
  EXPECT_EQ(FailureReport(here), FailureReport(again));
  EXPECT_NE(FailureReport(here), FailureReport(there));

  // The location is the caller's, not a line inside the record file code.
  PosixHost host;
  DosFileSystem files(host);
  std::vector<std::string> reports;
  // Two rounds through the same two calls: reports 0 and 2 come from the first, 1 and 3 from the
  // second.
  for (int i = 0; i < 2; ++i) {
    RecordFile first(files, 10);
    reports.push_back(FailureReport(FailureOf([&] { first.OpenExisting("/nonexistent/A.DAT"); })));
    RecordFile second(files, 10);
    reports.push_back(FailureReport(FailureOf([&] { second.OpenExisting("/nonexistent/A.DAT"); })));
  }
  EXPECT_EQ(reports[0], reports[2]);
  EXPECT_EQ(reports[1], reports[3]);
  EXPECT_NE(reports[0], reports[1]);
  // It is the folder that is missing, which gives 3 (path not found), not the 2 of a missing file.
  EXPECT_TRUE(reports[0].starts_with("Runtime error 003 at ")) << reports[0];
}

}  // namespace
}  // namespace bbs::testing
