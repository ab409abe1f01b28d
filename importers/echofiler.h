#pragma once

// ECHOFILER: its profile, what sets it apart from ROMFILER, and its run, which the tests
// call in-process; echofiler_main.cc starts it as a process.

#include "importers/echo_import.h"
#include "importers/importer.h"
#include "importers/importer_profile.h"

namespace bbs {

// An echo's description, in every dialect of listing, is cut at 54 characters, the rest of its
// first line going to one ExtendedRecord line; an archive's own first line is cut at 54 too.
inline constexpr std::size_t kEchoDescriptionWidth = 54;
inline constexpr DescriptionCut kEchoDescriptionCut{.width = kEchoDescriptionWidth,
                                                    .overflow_lines = 1};

inline constexpr ImporterProfile kEchofilerProfile{
    .identity = {.command_name = "echofiler",
                 .version = "1.00",
                 .banner_name = "ECHOFILER ",
                 .banner_description = "Imports files from SDN echoes into Renegade file bases",
                 .clears_screen = true,
                 .help_note = "A base with the CD-ROM flag is never imported, with or without a "
                              "range of bases."},
    .usage_syntax = "      ECHOFILER <user#> <FPcompRatio> <path to data files> [bases]",
    .usage_user_line = "  This is the user number of the user that ECHOFILER will put in the",
    .usage_default_bases = {"      ECHOFILER defaults to doing all your Renegade file bases that "
                            "DO NOT",
                            "      have the CD-ROM flag turned on."},
    .date_separator = '/',
    .day_number_base = 2895,
    .origin = ListingOrigin::kFileEcho,
    .listing_cut = kEchoDescriptionCut,
    .archive_description_width = kEchoDescriptionWidth,
    .own_dialect_lines = OwnDialectLines::kOneLine,
    .missing_files = MissingFiles::kPassedOver,
    .progress = FileProgress::kEachFile,
    .imported_listing = ImportedListing::kErased,
    .bases_taken = BasesTaken::kNeverCdRoms,
    .dir_rule = kDirWhereBaseSays,
    .frame = RunFrame::kEmptyLineAndDone,
};

// ECHOFILER <user#> <FPcompRatio> <path to data files> [bases]: imports the FILES.BBS listings
// that file echoes leave in the download paths of the non-CD-ROM bases, and erases each one.
inline int RunEchofiler(Platform& platform, const Arguments& arguments) {
  return RunImporterProgram(platform, arguments, kEchofilerProfile, ImportEchoListing);
}

}  // namespace bbs
