#pragma once

// The colour console the programs talk to the operator on. The PC's sixteen text colours are
// written as ANSI foreground codes when the console is a terminal and escapes are allowed (no
// non-empty NO_COLOR, TERM not "dumb"); otherwise only plain text is written. Ctrl-Break (Ctrl-C)
// only raises a flag: it takes effect right after the next console write (Interruptions'
// kAfterWrite), which discards pending keyboard input, writes "^C" and a line break (ShowBreak),
// and ends the run with exit code 255.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/host/interruptions.h"
#include "common/host/showable_text.h"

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
  Console(ConsoleSink& sink, bool escapes);

  bool is_terminal() const { return terminal_; }
  // What may interrupt the run (null: nothing), given kBeforeCall before every write, where a
  // stop signal ends the run, and kAfterWrite after it, where Ctrl-C does. A console write needs
  // no record on disk, so held-back record writes stay held.
  void set_interruptions(Interruptions* interruptions) { interruptions_ = interruptions; }
  int colour() const { return colour_; }

  // Bytes 128-255 of the BBS's texts shown as the characters of this code page, in UTF-8; none
  // (the default) writes them as they are (showable_text.h).
  void set_code_page(std::optional<CodePage> code_page) { code_page_ = code_page; }
  // Changes the foreground colour of the text written after it.
  void SetColour(int colour);
  // A text of the BBS's own: the program's messages and what they show of its files (base names,
  // download paths, listed names), in the BBS's code page.
  void Write(std::string_view text,
             const std::source_location& where = std::source_location::current());
  void WriteLine(std::string_view text = {},
                 const std::source_location& where = std::source_location::current());
  // A text of the host's (a word from the command line, a host path, an environment variable's
  // value), already in the terminal's character set: bytes 128-255 are written as they are.
  void WriteHost(std::string_view text,
                 const std::source_location& where = std::source_location::current());
  void WriteHostLine(std::string_view text,
                     const std::source_location& where = std::source_location::current());
  void ClearScreen(const std::source_location& where = std::source_location::current());
  // A line that the next one overwrites: ends with a carriage return on a terminal, with a line
  // feed elsewhere so that a log shows one line each. On a terminal it is padded with blanks to
  // cover the longest progress line before it on the same line of the screen.
  void WriteProgress(std::string_view text,
                     const std::source_location& where = std::source_location::current());
  // True when nothing has been written yet or the last text written ended its line.
  bool at_line_start() const { return at_line_start_; }
  // At the end of the run: anything held is written out (a failure ignored) and the terminal's
  // default attributes are restored.
  void Finish();
  // Ctrl-C is ending the run: what is held goes out, pending input is discarded and "^C" and a
  // line break are written.
  void ShowBreak();

  // From now on output is held in a buffer instead of being written piece by piece. It goes out
  // at Flush and Finish, before the "^C" of Ctrl-C, once kHeldBytes have gathered, and whenever
  // kTerminalDelayMs (kOtherDelayMs off a terminal) have passed since it last went out, checked
  // at every console write and at FlushIfDue: so output after a quiet moment is shown at once,
  // a burst of it at most that often, and progress stays live. now_ms gives a monotonic time in
  // milliseconds; null means the steady clock.
  void EnableBuffering(std::function<std::int64_t()> now_ms = nullptr);
  // Writes out what is held. A console that fails ends the run (IoFailure) at the place of the
  // first write held, as it would have ended at that write without the buffer.
  void Flush();
  // As Flush, for the moments between slow steps (before a host call): only once the delay has
  // passed.
  void FlushIfDue();
  // As Flush with a failure ignored and what was held dropped: before the I/O failure report,
  // which must follow what the console showed.
  void FlushQuietly();

  // What is written from now on is held, whether the console buffers or not, until its base
  // (key) is on disk: a file base's line is shown complete only then. EndHolds is told the bases
  // that are: the holds of those go, in order, up to the first whose base is not among them,
  // from which on what is held is dropped, never shown. Then it goes out as any output.
  void HoldFromHere(std::uint32_t key);
  void EndHolds(const std::vector<std::uint32_t>& durable);

  static constexpr std::size_t kHeldBytes = 16 * 1024;
  static constexpr std::int64_t kTerminalDelayMs = 40;  // at most 25 writes a second
  static constexpr std::int64_t kOtherDelayMs = 1000;

 private:
  void Emit(std::string_view bytes, const std::source_location& where);
  // Writes a text made showable, in the current colour; a stop signal may end the run before
  // and Ctrl-C after it.
  void WriteShown(std::string_view text, const std::source_location& where);
  std::int64_t Now() const;

  ConsoleSink& sink_;
  bool terminal_;
  bool escapes_;
  std::optional<CodePage> code_page_;
  int colour_ = kLightGrey;
  int shown_colour_ = -1;  // the colour last sent to the terminal; -1 for none yet
  Interruptions* interruptions_ = nullptr;
  bool at_line_start_ = true;
  // Characters of the widest progress line on the screen's current line; 0 after any other text.
  std::size_t progress_width_ = 0;

  bool buffering_ = false;
  std::function<std::int64_t()> now_ms_;
  std::string held_;
  std::source_location held_where_;  // of the first write held
  // When held output last went out: output after a quiet moment goes out at once, and then at
  // most once a delay.
  std::int64_t last_flush_ = std::numeric_limits<std::int64_t>::min() / 2;
  std::int64_t delay_ms_ = kOtherDelayMs;
  // HoldFromHere: where in held_ each hold begins (only the bytes before the first may go out),
  // and the console's state there, should what follows be dropped.
  struct Fence {
    std::uint32_t key;
    std::size_t at;
    bool line_start;
    int colour;
    std::size_t progress_width;
    int wanted_colour;  // colour_ there: what is written next is in it, as if nothing followed
  };
  std::vector<Fence> fences_;
};

}  // namespace bbs
