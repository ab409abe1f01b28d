#pragma once

// The colour console the programs talk to the operator on. The PC's sixteen text colours are
// written as ANSI foreground codes when the console is a terminal and escapes are allowed (no
// NO_COLOR, TERM not "dumb"); otherwise only plain text is written. Ctrl-Break (Ctrl-C) only
// raises a flag: it takes effect right after the next console write, which discards pending
// keyboard input, writes "^C" and a line break, and ends the run with exit code 255.

#include <csignal>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace bbs {

// Where bytes go; Write gives 0 or an errno value.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual int Write(std::string_view bytes) = 0;
};

class ConsoleSink : public OutputSink {
 public:
  virtual bool IsTerminal() const = 0;
  virtual void DiscardInput() = 0;
};

// PC palette numbers.
enum Colour : int {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kCyan = 3,
  kRed = 4,
  kMagenta = 5,
  kBrown = 6,
  kLightGrey = 7,
  kDarkGrey = 8,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kLightMagenta = 13,
  kYellow = 14,
  kWhite = 15,
};

// The ANSI SGR foreground code for a PC colour (0 to 15).
int SgrForColour(int colour);

class Console {
 public:
  Console(ConsoleSink& sink, bool escapes, const volatile std::sig_atomic_t* break_flag);

  bool is_terminal() const { return terminal_; }
  // Called before every write (and before a Ctrl-C can take effect): the program's held-back
  // file writes go out first, so that whatever ends the run finds them on disk.
  void set_before_output(std::function<void()> hook) { before_output_ = std::move(hook); }
  int colour() const { return colour_; }

  // Changes the foreground colour of the text written after it.
  void SetColour(int colour);
  void Write(std::string_view text,
             const std::source_location& where = std::source_location::current());
  void WriteLine(std::string_view text = {},
                 const std::source_location& where = std::source_location::current());
  void ClearScreen(const std::source_location& where = std::source_location::current());
  // A line that the next one overwrites: ends with a carriage return on a terminal, with a line
  // feed elsewhere so that a log shows one line each.
  void WriteProgress(std::string_view text,
                     const std::source_location& where = std::source_location::current());
  // At the end of the run: the terminal's default attributes are restored.
  void Finish();
  // Ends the run when Ctrl-C was pressed: pending input discarded, "^C" written, exit 255.
  // Every write does this after writing.
  void CheckBreak();
  // The run is ending: Ctrl-C no longer ends it.
  void IgnoreBreak() { break_flag_ = nullptr; }

 private:
  void Emit(std::string_view bytes, const std::source_location& where);

  ConsoleSink& sink_;
  bool terminal_;
  bool escapes_;
  const volatile std::sig_atomic_t* break_flag_;
  int colour_ = kLightGrey;
  int shown_colour_ = -1;  // the colour last sent to the terminal; -1 for none yet
  std::function<void()> before_output_;
};

}  // namespace bbs
