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

// The console of a run without the lines that end a run that did not finish (where its bases
// stand and what to do next), which follow its "^C" or failure lines.
std::string WithoutEndLines(std::string_view console);

// Those lines alone, each ending in "\n" (plain text).
std::string EndLinesOf(std::string_view console);

}  // namespace bbs::testing
