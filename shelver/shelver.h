#pragma once

#include <span>

#include "common/run/program.h"
#include "shelver/shelver_options.h"

namespace bbs {

// SHELVER <bases> <Path To Data Files> [ACS]: toggles the offline bit of every file entry in
// the .DIR files of a range of file bases, or with --offline, --online or --by-presence sets
// it (shelver_options.h), and gives those bases a new ACS when one is given.
int RunShelver(Platform& platform, const Arguments& arguments);

inline constexpr ProgramIdentity kShelverIdentity{
    .command_name = "shelver",
    .version = "1.01",
    .banner_name = "SHELVER ",
    .banner_description = "Toggles the offline status of files in Renegade file bases",
    .clears_screen = false};

}  // namespace bbs
