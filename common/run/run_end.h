#pragma once

// How a run ends before its last step. Nothing deep in the programs decides how the process
// ends: a stop throws RunEnded after its message is on the screen, a failing file or console
// operation throws IoFailure (host/failure.h), and RunProgram (program.h) turns either into the
// exit code.

namespace bbs {

// The exit codes of the three programs. An I/O failure exits with its failure number.
inline constexpr int kExitOk = 0;    // normal end
inline constexpr int kExitStop = 1;  // usage screen shown, or a stop made by the tool's own checks
inline constexpr int kExitBreak = 255;  // run broken off with Ctrl-Break (Ctrl-C)
// A run ended by SIGTERM or SIGHUP ends the process by that signal; a caller that cannot be
// ended by it (a test) sees this plus the signal number, as a shell shows it.
inline constexpr int kExitSignalBase = 128;

// The run has ended after its message was shown.
struct RunEnded {
  int exit_code;
  int signal = 0;  // SIGTERM or SIGHUP when one ended the run, which then ends by it
};

}  // namespace bbs
