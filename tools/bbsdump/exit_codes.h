#pragma once

// bbsdump's exit codes. It only reads, and ends a failure with one of these rather than a
// failure number as the three programs do; the numbers are the ones its callers (scripts that
// test for 1 and 2) have always seen.

#include "common/run/run_end.h"  // kExitOk: the file was shown, damaged records and all

namespace bbs {

inline constexpr int kDumpExitUnreadable = 1;  // a file could not be read, or the output written
inline constexpr int kDumpExitUsage = 2;       // a usage error

}  // namespace bbs
