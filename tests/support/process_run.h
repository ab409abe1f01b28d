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
  // Called once, that long after the start (a pseudo-random moment of a run, whatever it shows),
  // or after the first console byte arrives (the program is running its own code by then).
  std::chrono::microseconds act_after{-1};
  bool act_from_first_output = false;
  std::function<void(int master_fd, int pid)> act;
  std::chrono::milliseconds timeout{20000};
};

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal or timed out
  int signal = 0;
  std::string console;  // the pseudo-terminal's bytes, or standard error without one
  // From the first console bytes read to the last: how long the program's own run took.
  long long console_span_us = 0;
  std::string standard_output;
};

// The path of a program built beside the tests (build/bin/NAME).
std::string ProgramPath(const std::string& name);

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// Arguments with each "DATA" replaced by data (a test installation's data path).
std::vector<std::string> WithData(const std::vector<std::string>& arguments,
                                  const std::string& data);

// The console bytes with the colour escapes left out, and each "\r\n" folded to "\n".
std::string PlainText(const std::string& console);

}  // namespace bbs::testing
