#pragma once

// ROMFILER: its profile, what sets it apart from ECHOFILER, and its run, which the tests
// call in-process; romfiler_main.cc starts it as a process.

#include "importers/cd_import.h"
#include "importers/importer.h"
#include "importers/importer_profile.h"

namespace bbs {

inline constexpr ImporterProfile kRomfilerProfile{
    .identity = {.command_name = "romfiler",
                 .version = "1.10",
                 .banner_name = "ROMFILER ",
                 .banner_description = "Imports files from CD-ROM into Renegade file bases",
                 .clears_screen = true},
    .usage_syntax = "      ROMFILER <user#> <FPcompRatio> <path to data files> [bases]",
    .usage_user_line = "  This is the user number of the user that ROMFILER will put in the",
    .usage_default_bases = {"      ROMFILER defaults to doing all your Renegade file bases that "
                            "have the",
                            "      CD-ROM flag turned on."},
    .date_separator = '\\',
    .day_number_base = 2881,
    .origin = ListingOrigin::kCdRom,
    .listing_cut = std::nullopt,
    .archive_description_width = kWholeDescription,
    .own_dialect_lines = OwnDialectLines::kContinued,
    .missing_files = MissingFiles::kReported,
    .progress = FileProgress::kNone,
    .imported_listing = ImportedListing::kKept,
    .bases_taken = BasesTaken::kCdRomsUnlessRanged,
    .dir_rule = kDirInDataPath,
    .frame = RunFrame::kClosingBlank,
};

// ROMFILER <user#> <FPcompRatio> <path to data files> [bases]: imports the FILES.BBS listings
// of CD-ROM file bases into their .DIR files, continuation lines into EXTENDED.DAT.
inline int RunRomfiler(Platform& platform, const Arguments& arguments) {
  return RunImporterProgram(platform, arguments, kRomfilerProfile, ImportCdListing);
}

}  // namespace bbs
