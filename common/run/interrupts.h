#pragma once

// What interrupts a run, in one place: Ctrl-C, which ends the run after the next console write
// (Interruptions::Moment::kAfterWrite) once the console has shown it, and SIGTERM or SIGHUP,
// which end it at the next moment the DOS file system or the console gives (kBeforeCall); while
// the run waits on the child reading an archive, both end it (kWaiting).
// Between the file system's slow steps the console lets out what it has held long enough.

#include <csignal>

#include "common/host/interruptions.h"
#include "common/run/console.h"

namespace bbs {

class Interrupts final : public Interruptions {
 public:
  explicit Interrupts(Console& console) : console_(console) {}
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // Set by the handler when Ctrl-C is pressed; null: Ctrl-C is not seen.
  void set_break_flag(const volatile std::sig_atomic_t* break_flag) { break_flag_ = break_flag; }
  // The signal number, set by the handler when SIGTERM or SIGHUP arrives; null: none is seen.
  void set_stop_signal(const volatile std::sig_atomic_t* stop_signal) {
    stop_signal_ = stop_signal;
  }

  void At(Moment moment) override;
  // Ends the run when Ctrl-C was pressed: the console shows it, and the exit code is 255.
  void CheckBreak();
  // Ends the run when a stop signal has arrived (RunEnded with the signal and its exit code).
  void CheckStop();
  // Ctrl-C, then a stop signal: for a run that waits without writing (the installation's lock).
  void Check();
  // The run is ending: neither Ctrl-C nor a stop signal interrupts it any more.
  void Ignore();

 private:
  Console& console_;
  const volatile std::sig_atomic_t* break_flag_ = nullptr;
  const volatile std::sig_atomic_t* stop_signal_ = nullptr;
};

}  // namespace bbs
