#pragma once

// What a run did, for --summary on the console and --report in a file of JSON lines (one
// object per base that did anything, then one for the run).

#include <string>

#include "common/host/failure.h"
#include "common/host/host_file.h"
#include "common/run/program.h"
#include "common/run/run_end_lines.h"

namespace bbs {

// One line per base that did anything or was not done, each name passed over under it with
// its reason, and a total for the run. A base put back counts none of its changes.
void ShowRunSummary(Session& session, TallyKind kind, const RunEnding& ending);

// The report's lines, each ending in a line feed; program is the command's name.
std::string RunReportText(Session& session, TallyKind kind, std::string_view program, int exit_code,
                          const RunEnding& ending);

}  // namespace bbs
