#pragma once

// A DOS file name pattern, as a file echo's TIC names the files a new one replaces
// ("NODEDIFF.A*", "FSX?INFO.ZIP"): "*" stands for any characters, "?" for any one, and letters
// match in either case.

#include <string_view>

namespace bbs {

bool MatchesDosPattern(std::string_view pattern, std::string_view name);

}  // namespace bbs
