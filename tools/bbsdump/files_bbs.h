#pragma once

// --files-bbs: a .DIR file's entries as a FILES.BBS listing on standard output
// (listing_lines.h), or for FBASES.DAT every base's, each under a line naming the base.

#include "common/run/platform.h"
#include "tools/bbsdump/dump_options.h"

namespace bbs {

// Gives the exit code: kExitOk when the listing holds every entry whole; kDumpExitUnreadable,
// after the console has said why, when a file could not be read or the output written, or
// something an entry names is not there (a partial record at a .DIR file's end, an
// EXTENDED.DAT that is missing or cannot be read, an extended pointer that names no record):
// every entry that can be is still written.
int WriteFilesBbs(Platform& platform, const DumpOptions& options);

}  // namespace bbs
