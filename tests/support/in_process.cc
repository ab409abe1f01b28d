#include "tests/support/in_process.h"

namespace bbs::testing {

InProcessResult RunInProcess(RunFunction run, Host& host, const Arguments& arguments, bool terminal,
                             const volatile std::sig_atomic_t* break_flag) {
  MemoryConsole console(terminal);
  MemoryOutput output;
  Platform platform{host, console, output, break_flag};
  InProcessResult result;
  result.exit_code = run(platform, arguments);
  result.console = std::move(console.text);
  result.standard_output = std::move(output.text);
  return result;
}

}  // namespace bbs::testing
