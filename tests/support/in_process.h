#pragma once

// Runs a program's run function inside the test, on a given host, with the console and the
// standard output held in memory.

#include <csignal>
#include <string>

#include "common/run/program.h"

namespace bbs::testing {

class MemoryConsole final : public ConsoleSink {
 public:
  explicit MemoryConsole(bool terminal = false) : terminal_(terminal) {}
  bool IsTerminal() const override { return terminal_; }
  int Write(std::string_view bytes) override {
    text.append(bytes);
    return fail_with;
  }
  void DiscardInput() override { ++discards; }
  std::string text;
  int fail_with = 0;  // errno every write gives back
  int discards = 0;

 private:
  bool terminal_;
};

class MemoryOutput final : public OutputSink {
 public:
  int Write(std::string_view bytes) override {
    text.append(bytes);
    return 0;
  }
  std::string text;
};

struct InProcessResult {
  int exit_code = 0;
  std::string console;
  std::string standard_output;
};

using RunFunction = int (*)(Platform&, const Arguments&);

InProcessResult RunInProcess(RunFunction run, Host& host, const Arguments& arguments,
                             bool terminal = false,
                             const volatile std::sig_atomic_t* break_flag = nullptr);

}  // namespace bbs::testing
