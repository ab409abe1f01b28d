#pragma once

#include "common/run/program.h"

namespace bbs {

// ROMFILER <user#> <FPcompRatio> <path to data files> [bases]: imports the FILES.BBS listings
// of CD-ROM file bases into their .DIR files, continuation lines into EXTENDED.DAT.
int RunRomfiler(Platform& platform, const Arguments& arguments);

}  // namespace bbs
