#pragma once

// bbsdump's run, from its command line to its exit code, on what a program's run is given
// (platform.h): its console is standard error, and standard output carries the records or the
// listing. bbsdump_main.cc starts it as a process; the tests may call it in-process.

#include "common/run/platform.h"

namespace bbs {

// Ends as the programs' runs end (run_end.h): a stop, after its message, with its exit code;
// a failing operation or a fault (out of memory, anything unforeseen) with its words on the
// console and kDumpExitUnreadable, as any file bbsdump cannot read.
int RunBbsdump(Platform& platform, const Arguments& arguments);

}  // namespace bbs
