#pragma once

// What a dry run would have changed, shown after its usual output: each change the run kept in
// memory is told under the file base it belongs to (its .DIR file, its FBASES.DAT record, its
// listing), anything else after, by its host path.

#include "common/dry_run_host.h"
#include "common/program.h"

namespace bbs {

void ShowDryRunSummary(Session& session, DryRunHost& dry);

}  // namespace bbs
