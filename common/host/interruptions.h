#pragma once

// What the DOS file system and the console ask of whatever may interrupt a run, at the moments
// a run can be interrupted. The run's own (Interrupts, run/interrupts.h) lets the console's held
// output out between steps, ends the run at a stop signal and, after a console write, at
// Ctrl-C; in long work that writes nothing, a Ctrl-C that has waited there a moment ends it too.
// With none, nothing interrupts.

namespace bbs {

class Interruptions {
 public:
  enum class Moment {
    // Before a slow step: an existence check, a look into a folder, an open, an erase. What
    // kBetweenBlocks does is done here too, since many such steps may follow without a line.
    kBetweenSteps,
    // Between the blocks or records of a long read that writes nothing to the console (a file's
    // CRC-32, a journal, a listing): a stop signal ends the run here, and so does a Ctrl-C that
    // has waited long enough here (Interrupts::kBreakWaitMilliseconds) with no console write to
    // take effect after.
    kBetweenBlocks,
    // Before a system call that could fail or be seen, and before every console write: a stop
    // signal (SIGTERM, SIGHUP) ends the run here.
    kBeforeCall,
    // After every console write: Ctrl-C ends the run here, once the console has shown it.
    kAfterWrite,
    // While the run waits on another process (the child reading an archive), between short
    // waits: Ctrl-C and a stop signal both end the run here.
    kWaiting,
  };

  // May end the run (by throwing); otherwise returns.
  virtual void At(Moment moment) = 0;

 protected:
  ~Interruptions() = default;
};

}  // namespace bbs
