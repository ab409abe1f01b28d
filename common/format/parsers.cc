/*
 * Turns command-line words into values without ever reporting an error: text that is no number
 * becomes 0, which callers cannot tell from a typed 0. ParseBaseRange leaves both its halves to
 * ParseNumber.
 */
#include "common/format/parsers.h"

namespace bbs {

std::int32_t ParseNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i < text.size() && text[i] == '$') {
    ++i;
    if (i == text.size()) return 0;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
      char c = text[i];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return 0;
      }
      value = value * 16 + static_cast<std::uint64_t>(digit);
      // Tested after each digit, so value stays far below 64 bits however long the text is.
      if (value > 0xFFFFFFFFu) return 0;
    }
    auto bits = static_cast<std::uint32_t>(value);
    // Negated as unsigned, which wraps: "-$1" becomes $FFFFFFFF, that is -1.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }
  if (i == text.size()) return 0;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // 2147483648 passes here only for the sake of "-2147483648"; without the minus, the test after
    // the loop gives 0.
    if (value > 2147483648LL) return 0;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return 0;
  return static_cast<std::int32_t>(value);
}

std::string NormaliseDataPath(std::string_view text) {
  if (text.empty()) return "\\";
  std::string path(text);
  char last = path.back();
  if (last == '\\' || last == '/') return path;
  // "C:/BBS" gets "/", while "C:" and "C:\BBS/X" get "\".
  bool slashes_only = path.find('/') != std::string::npos && path.find('\\') == std::string::npos;
  path += slashes_only ? '/' : '\\';
  return path;
}

BaseRange ParseBaseRange(std::string_view text) {
  // The first dash always splits: "-5" gives 0 and 5, "3-" gives 3 and 0, "3--1" gives 3 and -1.
  std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) {
    std::int32_t both = ParseNumber(text);
    return {both, both};
  }
  return {ParseNumber(text.substr(0, dash)), ParseNumber(text.substr(dash + 1))};
}

}  // namespace bbs
