/*
 * Turns the two flags that signal handlers set into a RunEnded exception, thrown from At() or from
 * the check it picks for the moment. The flags are read through pointers, and a null pointer
 * switches its check off.
 */
#include "common/run/interrupts.h"

#include <chrono>

#include "common/run/run_end.h"

namespace bbs {

void Interrupts::At(Moment moment) {
  switch (moment) {
    case Moment::kBetweenSteps:
      console_.FlushIfDue();
      CheckBetweenBlocks();
      return;
    case Moment::kBetweenBlocks:
      CheckBetweenBlocks();
      return;
    case Moment::kBeforeCall:
      CheckStop();
      return;
    case Moment::kAfterWrite:
      CheckBreak();
      return;
    case Moment::kWaiting:
      Check();
      return;
  }
}

void Interrupts::CheckBreak() {
  if (break_flag_ == nullptr || *break_flag_ == 0) return;
  console_.ShowBreak();
  throw RunEnded{kExitBreak};
}

void Interrupts::CheckStop() {
  if (stop_signal_ == nullptr || *stop_signal_ == 0) return;
  // Copied first, because the pointer is cleared before the throw needs the number.
  int signal = *stop_signal_;
  stop_signal_ = nullptr;  // what ends the run must not be stopped again
  throw RunEnded{kExitSignalBase + signal, signal};
}

void Interrupts::Check() {
  CheckBreak();
  CheckStop();
}

void Interrupts::CheckBetweenBlocks() {
  CheckStop();
  if (break_flag_ == nullptr || *break_flag_ == 0) return;
  const std::int64_t now = Now();
  // The first sighting only starts the wait: first seen at 1000, the break ends the run here from
  // 1200 on, unless CheckBreak is reached sooner.
  if (!break_seen_) {
    break_seen_ = now;
    return;
  }
  if (now - *break_seen_ >= kBreakWaitMilliseconds) CheckBreak();
}

std::int64_t Interrupts::Now() const {
  if (now_ms_) return now_ms_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Interrupts::Ignore() {
  stop_signal_ = nullptr;
  break_flag_ = nullptr;
}

}  // namespace bbs
