#pragma once

// Letter case as DOS and the BBS see it: only the ASCII letters A-Z and a-z have a case; every
// other byte, 128-255 among them, is its own. Names are compared with their letters folded.

#include <string>
#include <string_view>

namespace bbs {

constexpr char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text with its letters in lower case.
std::string FoldCase(std::string_view text);

// Whether two texts are the same but for the case of their letters.
bool FoldedEqual(std::string_view a, std::string_view b);

// Negative, 0 or positive as a comes before, with or after b, letters folded, bytes compared
// unsigned.
int CompareFolded(std::string_view a, std::string_view b);

}  // namespace bbs
