#pragma once

// What a dry run would have changed, shown after its usual output: each change the run kept in
// memory is told under the file base it belongs to (its .DIR file, its FBASES.DAT record, its
// listing), anything else after, by its host path.

#include <string>
#include <utility>
#include <vector>

#include "common/host/dry_run_host.h"
#include "common/run/program.h"

namespace bbs {

// Each line of what the dry run changed: the BBS's text (a base's name), then the host's.
using DryRunLines = std::vector<std::pair<std::string, std::string>>;
// Each base's .DIR file is told where the program keeps it (Session::dir_rule); put_back, when
// the changes are what putting back a killed run's journal did, is what that found.
DryRunLines DescribeDryRun(Session& session, DryRunHost& dry,
                           const PutBackResult* put_back = nullptr);

// The summary; put_back is what the run put back of a killed run's base before its own work
// (DescribeDryRun before DryRunHost::Rebase), shown first.
// stopped: the run ended on a failure, a stop or an interrupt, which its last line says.
void ShowDryRunSummary(Session& session, DryRunHost& dry, const DryRunLines& put_back = {},
                       bool stopped = false);

}  // namespace bbs
