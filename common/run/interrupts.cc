/*
 * Turns the flags that signal handlers set into a RunEnded exception, thrown from ordinary code
 * when a check finds one set.
 */
#include "common/run/interrupts.h"

#include "common/run/run_end.h"

namespace bbs {

void Interrupts::At(Moment moment) {
  switch (moment) {
    case Moment::kBetweenSteps:
      console_.FlushIfDue();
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
  // Copied before the pointer is cleared, because RunEnded needs the number twice: signal 15 gives
  // kExitSignalBase + 15.
  int signal = *stop_signal_;
  stop_signal_ = nullptr;  // what ends the run must not be stopped again
  throw RunEnded{kExitSignalBase + signal, signal};
}

void Interrupts::Check() {
  // With both pending, Ctrl-C wins, since CheckBreak throws first.
  CheckBreak();
  CheckStop();
}

void Interrupts::Ignore() {
  stop_signal_ = nullptr;
  break_flag_ = nullptr;
}

}  // namespace bbs
