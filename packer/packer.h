#pragma once

#include <span>

#include "common/run/options.h"
#include "common/run/program.h"

namespace bbs {

// PACKER [--remove-missing] [--remove-duplicates] [--sort=name|date] <bases> <Path To Data
// Files>: removes from a range of file bases the entries whose file is gone, merges the entries
// of one name, orders the entries, and packs EXTENDED.DAT to the ExtendedRecords some entry of
// any base names, every pointer renumbered; all of it or nothing (pack_journal.h).
int RunPacker(Platform& platform, const Arguments& arguments);

// PACKER's option table (options.h).
std::span<const KnownOption> PackerOptions();

inline constexpr ProgramIdentity kPackerIdentity{
    .command_name = "packer",
    .version = "1.00",
    .banner_name = "PACKER ",
    .banner_description = "Removes, merges and sorts entries, and packs EXTENDED.DAT",
    .clears_screen = false};

}  // namespace bbs
