/*
 * Text passes through three stages: it is made showable, gets a colour escape if the colour has
 * changed, and reaches Emit, which either writes it to the sink or appends it to one shared
 * buffer. That buffer serves two independent purposes, limiting how often the sink is written and
 * keeping back text whose base is not yet on disk. Fences mark offsets in the buffer, so code that
 * removes bytes from its front must shift them too. HoldFromHere sets a fence and EndHolds settles
 * all of them, rolling the console's state back where text is dropped.
 */
#include "common/run/console.h"

#include <algorithm>
#include <chrono>

#include "common/host/failure.h"
#include "common/host/showable_text.h"

namespace bbs {

int SgrForColour(int colour) {
  // The PC numbers its colours blue-green-red, ANSI red-green-blue.
  static constexpr int kSgr[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  // The mask keeps the index inside the table: 17 becomes 1, which gives 34.
  return kSgr[colour & 15];
}

// terminal_ must stay declared before escapes_, whose initializer reads it. Since escapes_ implies
// a terminal, later code tests escapes_ alone.
Console::Console(ConsoleSink& sink, bool escapes)
    : sink_(sink), terminal_(sink.IsTerminal()), escapes_(escapes && terminal_) {}

void Console::SetColour(int colour) { colour_ = colour & 15; }

void Console::Emit(std::string_view bytes, const std::source_location& where) {
  // Without buffering, an open fence still forces text into the buffer; it stays there until
  // EndHolds, as no size or delay is checked here.
  if (!fences_.empty() && !buffering_) {
    if (held_.empty()) held_where_ = where;
    held_.append(bytes);
    return;
  }
  if (!buffering_) {
    if (int err = sink_.Write(bytes); err != 0) FailIo(DosErrorFromErrno(err), where);
    return;
  }
  if (held_.empty()) held_where_ = where;
  held_.append(bytes);
  if (held_.size() >= kHeldBytes || Now() - last_flush_ >= delay_ms_) Flush();
}

std::int64_t Console::Now() const {
  if (now_ms_) return now_ms_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Console::EnableBuffering(std::function<std::int64_t()> now_ms) {
  buffering_ = true;
  now_ms_ = std::move(now_ms);
  delay_ms_ = terminal_ ? kTerminalDelayMs : kOtherDelayMs;
}

void Console::Flush() {
  if (!fences_.empty()) {
    // Only what came before the first hold.
    const std::size_t out = fences_.front().at;
    // last_flush_ stays untouched, since nothing went out; the delay keeps running from the last
    // real write.
    if (out == 0) return;
    last_flush_ = Now();
    int err = sink_.Write(std::string_view(held_).substr(0, out));
    held_.erase(0, out);
    // Offsets count from the start of held_: with fences at 10 and 25, writing 10 bytes leaves
    // them at 0 and 15.
    for (Fence& fence : fences_) fence.at -= out;
    if (err != 0) FailIo(DosErrorFromErrno(err), held_where_);
    return;
  }
  if (held_.empty()) return;
  last_flush_ = Now();
  int err = sink_.Write(held_);
  held_.clear();  // keeps the buffer's memory; bytes that failed to go out are dropped
  if (err != 0) FailIo(DosErrorFromErrno(err), held_where_);
}

void Console::HoldFromHere(std::uint32_t key) {
  fences_.push_back({key, held_.size(), at_line_start_, shown_colour_, progress_width_, colour_});
}

void Console::EndHolds(const std::vector<std::uint32_t>& durable) {
  std::size_t lifted = 0;
  // Stops at the first key not found, so with holds 1, 2, 3 and durable bases 1 and 3, only the
  // text of 1 is kept.
  while (lifted < fences_.size() &&
         std::find(durable.begin(), durable.end(), fences_[lifted].key) != durable.end()) {
    ++lifted;
  }
  if (lifted < fences_.size()) {
    const Fence& dropped = fences_[lifted];
    held_.resize(dropped.at);
    at_line_start_ = dropped.line_start;
    // The dropped bytes may have contained a colour escape the terminal never received; without
    // this, the next text could appear in the wrong colour.
    shown_colour_ = dropped.colour;
    progress_width_ = dropped.progress_width;
    colour_ = dropped.wanted_colour;
  }
  fences_.clear();
  if (!buffering_) {
    Flush();
  } else {
    FlushIfDue();
  }
}

void Console::FlushIfDue() {
  if (!held_.empty() && Now() - last_flush_ >= delay_ms_) Flush();
}

void Console::FlushQuietly() {
  if (!held_.empty()) sink_.Write(held_);
  held_.clear();
  fences_.clear();
}

void Console::ShowBreak() {
  Flush();
  sink_.DiscardInput();
  if (!fences_.empty()) {
    held_.append("^C\n");  // after what is held, as it was written
    return;
  }
  sink_.Write("^C\n");
}

void Console::WriteShown(std::string_view text, const std::source_location& where) {
  if (interruptions_ != nullptr) interruptions_->At(Interruptions::Moment::kBeforeCall);
  if (!text.empty()) {
    // The escape is sent only along with text, so a colour set and replaced before anything is
    // written costs no output.
    if (escapes_ && shown_colour_ != colour_) {
      std::string sequence = "\x1b[" + std::to_string(SgrForColour(colour_)) + "m";
      sequence += text;
      Emit(sequence, where);
      shown_colour_ = colour_;
    } else {
      Emit(text, where);
    }
    at_line_start_ = text.back() == '\n';
  }
  if (interruptions_ != nullptr) interruptions_->At(Interruptions::Moment::kAfterWrite);
}

void Console::Write(std::string_view raw_text, const std::source_location& where) {
  // No byte from a file acts on the terminal.
  std::string text = ShowableConsoleText(raw_text, code_page_);
  if (!text.empty()) progress_width_ = 0;
  WriteShown(text, where);
}

void Console::WriteLine(std::string_view text, const std::source_location& where) {
  std::string line(text);
  line += '\n';
  Write(line, where);
}

void Console::WriteHost(std::string_view raw_text, const std::source_location& where) {
  std::string text = ShowableConsoleText(raw_text);
  if (!text.empty()) progress_width_ = 0;
  WriteShown(text, where);
}

void Console::WriteHostLine(std::string_view text, const std::source_location& where) {
  std::string line(text);
  line += '\n';
  WriteHost(line, where);
}

void Console::ClearScreen(const std::source_location& where) {
  if (interruptions_ != nullptr) interruptions_->At(Interruptions::Moment::kBeforeCall);
  if (escapes_) {
    Emit("\x1b[2J\x1b[H", where);
    at_line_start_ = true;
    progress_width_ = 0;
  }
  if (interruptions_ != nullptr) interruptions_->At(Interruptions::Moment::kAfterWrite);
}

void Console::WriteProgress(std::string_view text, const std::source_location& where) {
  std::string line = ShowableConsoleText(text, code_page_);
  if (terminal_) {
    // What a longer line before it showed past this one's end is blanked out.
    std::size_t width = 0;
    for (char c : line) {
      // In UTF-8 a character's continuation bytes take no column of their own.
      if (!code_page_ || (static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
    }
    if (width < progress_width_) line.append(progress_width_ - width, ' ');
    progress_width_ = std::max(progress_width_, width);
    line += '\r';
  } else {
    line += '\n';
  }
  // Calling Write here would reset progress_width_ to 0, and the next shorter line would leave old
  // characters standing.
  WriteShown(line, where);
}

void Console::Finish() {
  FlushQuietly();
  if (escapes_) sink_.Write("\x1b[0m");
}

}  // namespace bbs
