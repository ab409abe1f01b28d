#include "common/program.h"

#include <cerrno>
#include <new>
#include <optional>
#include <string>

#include "common/dry_run_host.h"
#include "common/dry_run_summary.h"
#include "common/exit_codes.h"
#include "common/run_end.h"
#include "common/screens.h"

namespace bbs {

bool ConsoleAllowsEscapes(Host& host, const ConsoleSink& sink) {
  if (!sink.IsTerminal()) return false;
  if (host.GetEnv("NO_COLOR")) return false;
  std::optional<std::string> term = host.GetEnv("TERM");
  return !(term && *term == "dumb");
}

void StartOnInstallation(Session& session, std::string_view data_path, std::string_view fbases_path,
                         const std::source_location& where) {
  constexpr int kPollMilliseconds = 100;
  bool told = false;
  for (;;) {
    int handle = -1;
    int err = session.files.TryLock(fbases_path, handle);
    if (err == 0) {
      session.lock_handle = handle;
      break;
    }
    if (err != EWOULDBLOCK) FailIo(err, where);
    if (!told) {
      session.console.SetColour(kYellow);
      session.console.WriteLine("Waiting for another run on this installation to finish...");
      session.console.SetColour(kLightGrey);
      session.console.Flush();  // shown before the wait
      told = true;
    }
    session.host.Pause(kPollMilliseconds);
    session.console.CheckBreak();
    session.files.CheckStop();
  }
  session.data_path = data_path;
  session.journal.Start(session.console, data_path, fbases_path, where);
}

int RunProgram(Platform& platform, const std::function<void(Session&)>& body) {
  std::optional<DryRunHost> dry;
  if (platform.dry_run) dry.emplace(platform.host);
  Session session(dry ? static_cast<Host&>(*dry) : platform.host,
                  Console(platform.console, ConsoleAllowsEscapes(platform.host, platform.console),
                          platform.break_flag));
  // A console write needs no record on disk (a run that ends early has its base put back), but
  // a stop signal ends the run there.
  session.console.set_before_output([&files = session.files] { files.CheckStop(); });
  // The console's output is held and written a few dozen times a second at most; between slow
  // steps what is due goes out, so that progress stays live.
  if (platform.console_buffering) session.console.EnableBuffering();
  session.files.set_between_steps([&console = session.console] { console.FlushIfDue(); });
  session.files.set_stop_signal(platform.stop_signal);
  int exit_code = kExitOk;
  std::optional<IoFailure> failure;
  bool complete = false;  // the run ended normally or by one of its own stops
  try {
    body(session);
    session.console.Flush();
    complete = true;
  } catch (const RunEnded& end) {
    exit_code = end.exit_code;
    complete = end.signal == 0 && end.exit_code != kExitBreak;
  } catch (const IoFailure& caught) {
    failure = caught;
    exit_code = caught.number;
  } catch (const std::bad_alloc&) {
    // Ended as a failure like any other: the base put back, the report, its exit code.
    failure = IoFailure{kErrHeapOverflow, LocationOf(std::source_location::current())};
    exit_code = failure->number;
  } catch (...) {
    failure = IoFailure{kErrUnexpected, LocationOf(std::source_location::current())};
    exit_code = failure->number;
  }
  // From here on the run is ending: nothing may interrupt putting a base back.
  session.files.set_stop_signal(nullptr);
  session.console.IgnoreBreak();
  if (complete) {
    try {
      session.journal.EndBase();
    } catch (const IoFailure& caught) {
      failure = caught;
      exit_code = caught.number;
    }
  }
  session.journal.PutBackInProgress(session.console);
  session.journal.Finish();
  if (dry) {
    try {
      ShowDryRunSummary(session, *dry);
    } catch (const RunEnded&) {
    } catch (const IoFailure&) {
      // The summary only reads; a file it cannot read is left out of it.
    }
  }
  if (session.lock_handle >= 0) session.host.Close(session.lock_handle);
  // The report follows everything the console showed.
  session.console.FlushQuietly();
  if (failure) platform.standard_output.Write(FailureReport(*failure));
  session.console.Finish();
  return exit_code;
}

}  // namespace bbs
