#include "common/program.h"

#include "common/exit_codes.h"
#include "common/run_end.h"

namespace bbs {

bool ConsoleAllowsEscapes(Host& host, const ConsoleSink& sink) {
  if (!sink.IsTerminal()) return false;
  if (host.GetEnv("NO_COLOR")) return false;
  std::optional<std::string> term = host.GetEnv("TERM");
  return !(term && *term == "dumb");
}

int RunProgram(Platform& platform, const std::function<void(Session&)>& body) {
  Session session{platform.host, DosFileSystem(platform.host),
                  Console(platform.console, ConsoleAllowsEscapes(platform.host, platform.console),
                          platform.break_flag)};
  session.console.set_before_output([&files = session.files] { files.SettlePending(); });
  int exit_code = kExitOk;
  try {
    body(session);
  } catch (const RunEnded& end) {
    exit_code = end.exit_code;
  } catch (const IoFailure& failure) {
    platform.standard_output.Write(FailureReport(failure));
    exit_code = failure.number;
  }
  session.console.Finish();
  return exit_code;
}

}  // namespace bbs
