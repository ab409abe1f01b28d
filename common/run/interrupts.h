#pragma once

// What interrupts a run, in one place: Ctrl-C, which ends the run after the next console write
// (Interruptions::Moment::kAfterWrite) once the console has shown it, and SIGTERM or SIGHUP,
// which end it at the next moment the DOS file system or the console gives (kBeforeCall,
// kBetweenSteps, kBetweenBlocks); while the run waits on the child reading an archive, both end
// it (kWaiting). Between the file system's slow steps the console lets out what it has held long
// enough.
//
// A run may read or check for long without a line (a CRC-32 over a large file, a journal put
// back, a folder of TIC files, a listing of files that are not there). There a Ctrl-C that has
// waited kBreakWaitMilliseconds since the run first saw it, with no console write meanwhile,
// ends the run between two steps or blocks, and the console shows it as after a write: "^C" and
// a line break. The wait, rather than ending the run at the first such moment, keeps the DOS
// rule wherever a line comes soon: the run ends after that line, as it always has.

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "common/host/interruptions.h"
#include "common/run/console.h"

namespace bbs {

class Interrupts final : public Interruptions {
 public:
  // now_ms gives a monotonic time in milliseconds (the host's clock); null means the steady
  // clock.
  explicit Interrupts(Console& console, std::function<std::int64_t()> now_ms = nullptr)
      : console_(console), now_ms_(std::move(now_ms)) {}
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // How long a Ctrl-C waits for a console write before a step or block without one ends the
  // run: with a step or block of a few milliseconds, the run ends well within half a second.
  static constexpr std::int64_t kBreakWaitMilliseconds = 200;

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
  // A stop signal, then a Ctrl-C that has waited kBreakWaitMilliseconds. The clock is read only
  // while a Ctrl-C is pending, so the check costs a long loop nothing until then.
  void CheckBetweenBlocks();
  std::int64_t Now() const;

  Console& console_;
  std::function<std::int64_t()> now_ms_;
  const volatile std::sig_atomic_t* break_flag_ = nullptr;
  const volatile std::sig_atomic_t* stop_signal_ = nullptr;
  std::optional<std::int64_t> break_seen_;  // when a step or block first saw the Ctrl-C
};

}  // namespace bbs
