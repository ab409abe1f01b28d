#pragma once

// Starts one of the real programs as a process, the way a user runs it: under a
// pseudo-terminal (console bytes read from its master side) or without any terminal (console on
// standard error), with standard output captured on its own.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bbs::testing {

struct ProcessOptions {
  bool terminal = true;                    // run under a pseudo-terminal
  std::string working_dir;                 // empty: the test's own
  std::map<std::string, std::string> env;  // added to a clean environment
  std::vector<std::string> unset_env;      // removed from it
  // Called with the console bytes seen so far, each time more arrive; may write to the
  // terminal (keys) or signal the child. Return true once done.
  std::function<bool(const std::string& console, int master_fd, int pid)> on_output;
  // A run held just before one of its file operations, for a test that needs a moment of a run
  // to be certain on any machine (the program must come from HeldProgramPath). hold_at names
  // the operation as "KIND NTH [TEXT]": the NTH call (from 1) of that kind (list, stat, open,
  // read, write, size, truncate, close, remove, opendir, any, or pause: a wait between two tries
  // of the installation's lock) whose path holds TEXT. on_hold is called once the run is held
  // there; it may signal the program, type a key or start another run. When it gives true the run
  // goes on at once; when false, at the first SIGINT, SIGTERM or SIGHUP the program catches (so a
  // signal sent at the hold has taken effect before the operation), or never when it was killed.
  std::string hold_at;
  std::function<bool(int master_fd, int pid)> on_hold;
  // Once the run goes on from its hold, each reading of its clock is this many milliseconds
  // later than the one before (FaultHost::SetClockStep): the run has waited long at every step
  // after the hold, on any machine, without a wait.
  int clock_step_after_hold_ms = 0;
  // Counts the run's file operations (a program from HeldProgramPath): ProcessResult::calls.
  bool count_calls = false;
  // A run still going then is killed: a test that waits for nothing ends.
  std::chrono::milliseconds timeout{20000};
};

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal or timed out
  int signal = 0;
  std::string console;  // the pseudo-terminal's bytes, or standard error without one
  std::string standard_output;
  bool held = false;  // the run reached hold_at
  // With count_calls, the run's file operations by kind (as hold_at names them), "any" for all.
  std::map<std::string, int> calls;
};

// The path of a program built beside the tests (build/bin/NAME).
std::string ProgramPath(const std::string& name);
// The same program built so that a run can be held at a chosen file operation (hold_at).
std::string HeldProgramPath(const std::string& name);

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// Arguments with each "DATA" replaced by data (a test installation's data path).
std::vector<std::string> WithData(const std::vector<std::string>& arguments,
                                  const std::string& data);

// The console bytes with the colour escapes left out, and each "\r\n" folded to "\n".
std::string PlainText(const std::string& console);

}  // namespace bbs::testing
