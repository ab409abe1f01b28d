#pragma once

// What the programs print when a run ends by a failing file operation, read back by the tests.

#include <string>
#include <string_view>

namespace bbs::testing {

// The failure number when `output` is exactly one report line, "Runtime error NNN at
// SSSS:OOOO." (three decimal digits, two groups of four upper-case hexadecimal digits) and its
// line end; -1 otherwise.
int ReportedFailure(std::string_view output);

// `text` with every "\n" written as "\r\n", as a terminal shows it.
std::string WithCrLf(std::string_view text);

}  // namespace bbs::testing
