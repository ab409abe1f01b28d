#pragma once

// A data file's records, one line each, on standard output.

#include "common/run/platform.h"
#include "tools/bbsdump/dump_options.h"

namespace bbs {

// Gives the exit code: kExitOk, or kDumpExitUnreadable when a file could not be read (after the
// records it could show) or the output could not be written.
int DumpRecords(Platform& platform, const DumpOptions& options);

}  // namespace bbs
