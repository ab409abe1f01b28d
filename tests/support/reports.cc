/*
 * Reads the failure number out of a runtime error line of fixed layout, and turns newlines into
 * the CR LF pairs a console shows.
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
  // The length check leaves exactly 18 characters here, so the fixed positions below exist: number
  // at 0, " at " at 3, hex at 7, colon at 11, hex at 12.
  std::string_view rest = output.substr(kStart.size());
  std::string_view number = rest.substr(0, 3);
  if (!AllOf(number, IsDecimal) || rest.substr(3, 4) != " at " || rest[11] != ':' ||
      !AllOf(rest.substr(7, 4), IsUpperHex) || !AllOf(rest.substr(12, 4), IsUpperHex)) {
    return -1;
  }
  // "103" gives 103 and "000" gives 0, so -1 alone means no report.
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

}  // namespace bbs::testing
