#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "common/host/host.h"
#include "common/run/console.h"

namespace bbs {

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
};

using Arguments = std::vector<std::string>;

}  // namespace bbs
