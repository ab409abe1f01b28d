#pragma once

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/host.h"
#include "common/run/console.h"
#include "common/run/run_tally.h"

namespace bbs {

// What a run tells of what it did, beyond its screens.
struct RunReporting {
  std::string_view program;  // the command's name, for the report
  TallyKind kind = TallyKind::kImporter;
  bool summary = false;     // --summary: a run ends with what it did, base by base
  std::string report_path;  // --report=FILE: the same as JSON lines in this host file
};

// The host as a program sees it. main() passes the real one (posix_platform.h); tests pass
// their own, with a faulty host or a console held in memory.
struct Platform {
  Host& host;
  ConsoleSink& console;
  OutputSink& standard_output;                   // carries only the I/O failure report
  const volatile std::sig_atomic_t* break_flag;  // set by Ctrl-C; may be null
  // Set to SIGTERM or SIGHUP when one arrives; may be null.
  const volatile std::sig_atomic_t* stop_signal = nullptr;
  // The console's output is held and written in bursts (console.h); a test that follows each
  // write as it happens turns this off.
  bool console_buffering = true;
  // --dry-run: the run goes on a DryRunHost over host (dry_run_host.h), so nothing on disk
  // changes, and ends with a summary of what it would have changed.
  bool dry_run = false;
  // --summary and --report=FILE (options.h: TakeReportOptions).
  RunReporting reporting = {};
};

using Arguments = std::vector<std::string>;

}  // namespace bbs
