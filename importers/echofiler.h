#pragma once

#include "common/run/program.h"

namespace bbs {

// ECHOFILER <user#> <FPcompRatio> <path to data files> [bases]: imports the FILES.BBS listings
// that file echoes leave in the download paths of the non-CD-ROM bases, and erases each one.
int RunEchofiler(Platform& platform, const Arguments& arguments);

}  // namespace bbs
