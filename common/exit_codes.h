#pragma once

// The exit codes of the three programs. An I/O failure exits with its failure number.
namespace bbs {

inline constexpr int kExitOk = 0;    // normal end
inline constexpr int kExitStop = 1;  // usage screen shown, or a stop made by the tool's own checks
inline constexpr int kExitBreak = 255;  // run broken off with Ctrl-Break (Ctrl-C)

}  // namespace bbs
