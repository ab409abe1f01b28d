#include "common/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/exit_codes.h"
#include "common/record_file.h"
#include "common/run_end.h"
#include "common/screens.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/io_expect.h"

namespace bbs::testing {
namespace {

TEST(ConsoleTest, TheSixteenColoursAreAnsiHueForHue) {
  const char* expected[16] = {"30", "34", "32", "36", "31", "35", "33", "37",
                              "90", "94", "92", "96", "91", "95", "93", "97"};
  for (int colour = 0; colour < 16; ++colour) {
    SCOPED_TRACE(colour);
    MemoryConsole sink(/*terminal=*/true);
    Console console(sink, /*escapes=*/true, nullptr);
    console.SetColour(colour);
    console.Write("x");
    EXPECT_EQ(sink.text, std::string("\x1b[") + expected[colour] + "mx");
  }
}

TEST(ConsoleTest, AColourIsSentOnlyWhenItChangesAndTextFollows) {
  MemoryConsole sink(true);
  Console console(sink, true, nullptr);
  console.SetColour(kCyan);
  console.Write("a");
  console.Write("b");
  console.SetColour(kYellow);
  console.SetColour(kCyan);
  console.Write("c");
  console.SetColour(kWhite);
  console.Write("");
  console.SetColour(kLightRed);
  console.WriteLine("d");
  console.ClearScreen();
  console.WriteProgress("e");
  console.Finish();
  EXPECT_EQ(sink.text, "\x1b[36mabc\x1b[91md\n\x1b[2J\x1b[He\r\x1b[0m");
}

TEST(ConsoleTest, WithoutEscapesOnlyPlainTextIsWritten) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    MemoryConsole sink(terminal);
    // On a terminal escapes may still be refused (NO_COLOR, TERM=dumb); off one never sent.
    Console console(sink, /*escapes=*/!terminal, nullptr);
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
      {true, "", "xterm", false},       {true, nullptr, "dumb", false},
      {true, nullptr, "dumber", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.terminal << " NO_COLOR=" << (c.no_color ? c.no_color : "-")
                 << " TERM=" << (c.term ? c.term : "-"));
    FaultHost host(real);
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
            ShowBanner(session.console, Program::kRomfiler);
            session.console.SetColour(kLightRed);
            session.console.Write("x");
          });
        },
        host, {}, c.terminal);
    EXPECT_EQ(run.console.find('\x1b') != std::string::npos, c.escapes);
    EXPECT_EQ(run.console.ends_with("x\x1b[0m"), c.escapes);
    EXPECT_EQ(run.exit_code, 0);
  }
}

TEST(ConsoleTest, CtrlBreakTakesEffectAfterTheNextWrite) {
  volatile std::sig_atomic_t flag = 0;
  MemoryConsole sink(true);
  Console console(sink, true, &flag);
  console.SetColour(kDarkGrey);
  console.Write("one ");
  flag = 1;  // pressed while the program works between two writes
  EXPECT_EQ(sink.discards, 0);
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
  static volatile std::sig_atomic_t* shared;
  shared = &flag;
  InProcessResult run = RunInProcess(
      [](Platform& platform, const Arguments&) {
        return RunProgram(platform, [](Session& session) {
          session.console.Write("a");
          *shared = 1;
          session.console.Write("b");
          session.console.Write("never");
        });
      },
      host, {}, /*terminal=*/true, &flag);
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.console, "\x1b[37mab^C\n\x1b[0m");
  EXPECT_EQ(run.standard_output, "");
}

TEST(ConsoleTest, AFailingConsoleWriteEndsWithTheFailureReport) {
  MemoryConsole sink(false);
  sink.fail_with = EIO;
  MemoryOutput output;
  PosixHost host;
  Platform platform{host, sink, output, nullptr};
  int code = RunProgram(platform, [](Session& session) { session.console.Write("x"); });
  EXPECT_EQ(code, 162);
  EXPECT_TRUE(output.text.starts_with("Runtime error 162 at ")) << output.text;
}

TEST(FailureReportTest, IsNumberAndLocationOnOneLine) {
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
    EXPECT_EQ(DosErrorFromErrno(c.err), c.number);
  }
}

TEST(FailureReportTest, TwoCallsOnOneLineAreTwoPlaces) {
  // clang-format off
  IoFailure first = FailureOf([] { FailIo(2, std::source_location::current()); }); IoFailure second = FailureOf([] { FailIo(2, std::source_location::current()); });
  // clang-format on
  EXPECT_NE(FailureReport(first), FailureReport(second));
}

IoFailure FailHere() {
  return FailureOf([] { FailIo(2, std::source_location::current()); });
}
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
  for (int i = 0; i < 2; ++i) {
    RecordFile first(files, 10);
    reports.push_back(FailureReport(FailureOf([&] { first.OpenExisting("/nonexistent/A.DAT"); })));
    RecordFile second(files, 10);
    reports.push_back(FailureReport(FailureOf([&] { second.OpenExisting("/nonexistent/A.DAT"); })));
  }
  EXPECT_EQ(reports[0], reports[2]);
  EXPECT_EQ(reports[1], reports[3]);
  EXPECT_NE(reports[0], reports[1]);
  EXPECT_TRUE(reports[0].starts_with("Runtime error 003 at ")) << reports[0];
}

}  // namespace
}  // namespace bbs::testing
