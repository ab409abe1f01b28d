/*
 * Reads back and reshapes the text a run leaves on its output. The failure report is parsed by
 * fixed positions, while a console is split at one point, found by walking up from its last line.
 * WithoutEndLines returns what stands before that point and EndLinesOf what follows it.
 */
#include "tests/support/reports.h"

namespace bbs::testing {
namespace {

bool AllOf(std::string_view text, bool (*is)(char)) {
  for (char c : text) {
    if (!is(c)) return false;
  }
  return true;
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsUpperHex(char c) { return IsDecimal(c) || (c >= 'A' && c <= 'F'); }

}  // namespace

int ReportedFailure(std::string_view output) {
  constexpr std::string_view kStart = "Runtime error ";
  // "Runtime error " NNN " at " SSSS ":" OOOO ".\n"
  if (output.size() != kStart.size() + 3 + 4 + 4 + 1 + 4 + 2) return -1;
  if (!output.starts_with(kStart) || !output.ends_with(".\n")) return -1;
  // The length check has fixed the output at 32 bytes, so rest holds 18 and the indexes below stay
  // inside it. "Runtime error 103 at 0000:1A2B." with its line end gives 103.
  std::string_view rest = output.substr(kStart.size());
  std::string_view number = rest.substr(0, 3);
  if (!AllOf(number, IsDecimal) || rest.substr(3, 4) != " at " || rest[11] != ':' ||
      !AllOf(rest.substr(7, 4), IsUpperHex) || !AllOf(rest.substr(12, 4), IsUpperHex)) {
    return -1;
  }
  return (number[0] - '0') * 100 + (number[1] - '0') * 10 + (number[2] - '0');
}

std::string WithCrLf(std::string_view text) {
  std::string shown;
  shown.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

namespace {

bool IsEndLine(std::string_view line) {
  if (line.starts_with("\x1b[37m")) line.remove_prefix(5);
  for (std::string_view start : {"File base", "No file base", "Run again", "Make ", "Free some"}) {
    if (line.starts_with(start)) return true;
  }
  return false;
}

// Where the end lines start: after the last line that is not one.
std::size_t EndLinesStart(std::string_view console) {
  std::size_t end = console.size();
  // A closing attribute reset stays with the text before.
  while (end > 0) {
    // Byte end - 1 is this line's own line end, so the search starts before it. In "abc\nRun
    // again\n" it finds byte 3, and end moves from 14 to 4.
    const std::size_t start = console.rfind('\n', end >= 2 ? end - 2 : 0);
    const std::size_t from = start == std::string_view::npos || end < 2 ? 0 : start + 1;
    if (!IsEndLine(console.substr(from, end - from))) break;
    end = from;
    if (from == 0) break;
  }
  return end;
}

}  // namespace

std::string WithoutEndLines(std::string_view console) {
  // Set aside and put back at the end: after the last line end the reset would count as a line of
  // its own, and the walk would stop there.
  std::string_view reset;
  if (console.ends_with("\x1b[0m")) {
    reset = console.substr(console.size() - 4);
    console.remove_suffix(4);
  }
  std::string_view kept = console.substr(0, EndLinesStart(console));
  // The line end the end lines begin with after a stop's closing blank is theirs.
  if (kept.size() < console.size()) {
    for (std::string_view end : {" \r\n", " \n", " \r\n\x1b[37m", " \n\x1b[37m"}) {
      if (kept.ends_with(end)) {
        // The blank stays: "^C \r\n" becomes "^C ".
        kept.remove_suffix(end.size() - 1);
        break;
      }
    }
  }
  return std::string(kept) + std::string(reset);
}

std::string EndLinesOf(std::string_view console) {
  if (console.ends_with("\x1b[0m")) console.remove_suffix(4);
  std::string lines;
  for (char c : console.substr(EndLinesStart(console))) {
    if (c != '\r') lines += c;
  }
  if (lines.starts_with("\x1b[37m")) lines.erase(0, 5);
  return lines;
}

}  // namespace bbs::testing
