#pragma once

// The small parsers that turn command-line words into numbers, a data path and a base range.

#include <cstdint>
#include <string>
#include <string_view>

namespace bbs {

// Leading blanks (spaces only) are skipped; an optional "+" or "-" follows; then decimal digits,
// or "$" and hexadecimal digits of either case. The whole text must be consumed. Anything else,
// a decimal value outside the signed 32-bit range, or hexadecimal digits worth more than 32 bits
// give 0: a number is never partly taken. Hexadecimal is a 32-bit two's complement pattern, so
// $FFFFFFFF is -1.
std::int32_t ParseNumber(std::string_view text);

// The BBS data directory with its closing separator: a text ending in "\" or "/" stays as it
// is; otherwise "/" is appended when the text holds "/" and no "\", else "\". An empty text
// becomes "\". Nothing is ever cut.
std::string NormaliseDataPath(std::string_view text);

struct BaseRange {
  std::int32_t first = 0;
  std::int32_t last = 0;
};

// "a-b" gives ParseNumber of the text before the first "-" and of the text after it; a text
// without "-" gives its number twice.
BaseRange ParseBaseRange(std::string_view text);

}  // namespace bbs
