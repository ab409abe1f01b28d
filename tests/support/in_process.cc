#include "tests/support/in_process.h"

#include <cstdlib>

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

namespace {

// The programs run in this process see its environment: the console's character set must not
// follow the locale of whoever runs the tests. A test that wants one sets it on its host.
const bool kLocaleCleared = [] {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "BBS_CODEPAGE"}) ::unsetenv(name);
  return true;
}();

}  // namespace
