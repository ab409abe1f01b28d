#pragma once

// What a program's run is given, and the one place where a run's end becomes its exit code.

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/dos_file_system.h"
#include "common/host.h"

namespace bbs {

// The host as a program sees it. main() passes the real one (posix_platform.h); tests pass
// their own, with a faulty host or a console held in memory.
struct Platform {
  Host& host;
  ConsoleSink& console;
  OutputSink& standard_output;                   // carries only the I/O failure report
  const volatile std::sig_atomic_t* break_flag;  // set by Ctrl-C; may be null
};

// The state every run shares: the DOS file system and the console.
struct Session {
  Host& host;
  DosFileSystem files;
  Console console;
};

using Arguments = std::vector<std::string>;

// Runs body; a normal return ends with 0, a stop with its exit code, a failing operation with
// the I/O failure report on standard output and the failure number. The console's attributes
// are restored at the end.
int RunProgram(Platform& platform, const std::function<void(Session&)>& body);

// Escapes are written only to a terminal, and never with NO_COLOR set or TERM=dumb.
bool ConsoleAllowsEscapes(Host& host, const ConsoleSink& sink);

}  // namespace bbs
