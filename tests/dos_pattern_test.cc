// A TIC's Replaces patterns against the names of a base's files: "*" any characters, "?" any one,
// letters in either case, the whole name matched.

#include "importers/dos_pattern.h"

#include <gtest/gtest.h>

namespace bbs {
namespace {

TEST(DosPatternTest, MatchesAsAFileEchoMeansIt) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  for (const Case& c : {
           Case{"NODEDIFF.A*", "NODEDIFF.A05", true},
           Case{"nodediff.a*", "NODEDIFF.A05", true},  // any letter case
           Case{"NODEDIFF.A*", "NODEDIFF.Z05", false},
           Case{"NODEDIFF.A*", "NODEDIFF", false},
           Case{"FSX?INFO.ZIP", "FSXAINFO.ZIP", true},
           Case{"FSX?INFO.ZIP", "FSXINFO.ZIP", false},  // "?" is one character, not none
           Case{"*.ZIP", "GAME.ZIP", true},
           Case{"*.ZIP", "GAME.ZIPX", false},  // the whole name
           Case{"*", "ANYTHING.TXT", true},
           Case{"A*B*C", "AXXBYYBZZC", true},  // a "*" takes more after a false start
           Case{"A*B*C", "AXXBYYBZZ", false},
           Case{"GAME.ZIP", "GAME.ZIP", true},
           Case{"GAME.ZIP", "GAME.ZI", false},
       }) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.name);
    EXPECT_EQ(MatchesDosPattern(c.pattern, c.name), c.matches);
  }
}

}  // namespace
}  // namespace bbs
