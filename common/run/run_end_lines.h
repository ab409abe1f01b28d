#pragma once

// Where a run that did not finish leaves the installation, after its failure report or "^C":
//   File base 4 was put back as it was before this run.
//   File bases 1-3 are done; 5-10 were not reached.
//   Make C:\BBS\FILES\SDN\ writable, then run again for file bases 4-10.
// A PACKER run changes its bases all at once (PackTally): no base was changed, or the pack
// was committed and the next run of any tool puts the rest of it in place.

#include <optional>
#include <string>
#include <string_view>

#include "common/host/failure.h"
#include "common/run/program.h"

namespace bbs {

// How the run ended, for its end lines.
struct RunEnding {
  const IoFailure* failure = nullptr;  // the failure that ended it, if one did
  bool put_back_failed = false;        // the base in hand could not be put back
  bool interrupted = false;            // Ctrl-C or a stop signal
  bool after_break = false;            // Ctrl-C: the "^C" shown ended the line
  // The run stopped at one of its own checks while walking the bases.
  bool stopped = false;
};

// "File bases 1-3", "File base 4": a range of bases as the end lines name them.
std::string BasesText(std::int64_t first, std::int64_t last);

// The end lines on the console, for a run that failed, was interrupted, or stopped once it was
// walking the bases; nothing for one that did not.
void ShowEndLines(Session& session, const RunEnding& ending);

// A DOS path the run named: the data path as typed is the host's text; what follows it, the
// BBS's.
void ShowDataPath(Session& session, std::string_view path);

}  // namespace bbs
