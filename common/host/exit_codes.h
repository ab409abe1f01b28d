#pragma once

// The exit codes of the three programs. An I/O failure exits with its failure number.
namespace bbs {

inline constexpr int kExitOk = 0;    // normal end
inline constexpr int kExitStop = 1;  // usage screen shown, or a stop made by the tool's own checks
inline constexpr int kExitBreak = 255;  // run broken off with Ctrl-Break (Ctrl-C)
// A run ended by SIGTERM or SIGHUP ends the process by that signal; a caller that cannot be
// ended by it (a test) sees this plus the signal number, as a shell shows it.
inline constexpr int kExitSignalBase = 128;

}  // namespace bbs
