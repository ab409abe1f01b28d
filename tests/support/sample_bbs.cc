/*
 * Writes the sample installation by running mksample once in the constructor, then runs other
 * programs on it with the drive variables that Options sets.
 */
#include "tests/support/sample_bbs.h"

namespace bbs::testing {

SampleBbs::SampleBbs() {
  ProcessOptions options;
  options.terminal = false;
  ProcessResult made = RunProcess(ProgramPath("mksample"), {dir_.str()}, options);
  // A run killed or timed out has exit_code -1, so ok_ is false then too.
  ok_ = made.exit_code == 0;
}

ProcessOptions SampleBbs::Options() const {
  ProcessOptions options;
  options.terminal = false;
  options.env = {{"DOS_DRIVE_C", c().string()}, {"DOS_DRIVE_D", d().string()}};
  return options;
}

ProcessResult SampleBbs::Run(const std::string& program, const std::vector<std::string>& arguments,
                             const ProcessOptions& options) const {
  const std::string path =
      options.hold_at.empty() ? ProgramPath(program) : HeldProgramPath(program);
  return RunProcess(path, arguments, options);
}

}  // namespace bbs::testing
