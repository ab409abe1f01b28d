#include "importers/dos_pattern.h"

#include <cstddef>

#include "common/util/ascii.h"

namespace bbs {

bool MatchesDosPattern(std::string_view pattern, std::string_view name) {
  // The last "*" seen and where the name stood then: a mismatch after it takes one character
  // more into that "*", so the match is linear in practice and never recursive.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace bbs
