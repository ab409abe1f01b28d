/*
 * Folds and compares text one byte at a time through LowerAscii, so the locale plays no part.
 */
#include "common/util/ascii.h"

#include <algorithm>

namespace bbs {

std::string FoldCase(std::string_view text) {
  std::string folded(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) folded[i] = LowerAscii(text[i]);
  return folded;
}

bool FoldedEqual(std::string_view a, std::string_view b) {
  // Folding keeps the length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

int CompareFolded(std::string_view a, std::string_view b) {
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Unsigned, so that bytes from 128 up sort after the ASCII ones.
    auto x = static_cast<unsigned char>(LowerAscii(a[i]));
    auto y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // The shorter text comes first when it begins the longer: "AB" against "abc" gives -1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace bbs
