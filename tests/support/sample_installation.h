#pragma once

// A small BBS installation on disk for the whole-run tests: several file bases (CD-ROM and
// echo bases, one keeping its .DIR file in its download path), .DIR files that already hold
// entries (one with an extended description), listings in both formats with continuation lines,
// long echo descriptions and files that are missing.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/in_process.h"

namespace bbs::testing {

struct InstallationShape {
  int bases = 4;           // alternately CD-ROM and echo bases, from a CD-ROM base
  int listed_files = 6;    // per listing; every fourth listed file is missing
  int continuations = 3;   // continuation lines after each listed CD-ROM file
  int entries_before = 2;  // entries already in each .DIR file that exists (not base 2's)
  // Blank lines after the first continuation line of base 1's listing, so that a listing read
  // spans more than one buffer with an extended description still being collected.
  int blank_lines = 0;
  // Lines at the end of each listing naming files that do not exist (long runs cheaply).
  int missing_lines = 0;
  // Files in each download folder that no listing names ("LOOSE1.ZIP", ...), for --unlisted.
  int unlisted_files = 0;
  // Of the entries already in each .DIR file, how many name listed files (in lower case:
  // "file1   .zip", ...), for --skip-existing.
  int entries_of_listed = 0;
  // The folders of the bases from this number on hold their files but no listing (0: none).
  int without_listing_from = 0;
  // Each listing is a DESCRIPT.ION (read with --listing=descript) instead of a FILES.BBS.
  bool descript_listings = false;
  // The echo bases' folders hold a TIC file for each listed file (read with --listing=tic)
  // instead of a FILES.BBS, with its Size and, for every other file, its Crc.
  bool tic_listings = false;
};

struct Installation {
  std::filesystem::path root;  // the folder of drive C
  std::string data_path;       // host path of the data directory, as a parameter
  // DOS_DRIVE_C for the programs.
  std::string drive_variable() const { return root.string(); }
};

Installation BuildInstallation(const std::filesystem::path& root, const InstallationShape& shape);

// A program run in process over such an installation, with the parameters for a data path.
struct WholeRunTool {
  const char* name;
  RunFunction run;
  std::function<Arguments(const std::string&)> arguments;
};

// SHELVER over bases 1 to 4 with an ACS, ROMFILER and ECHOFILER over their default bases
// (ECHOFILER named 1-4, the same bases on the default installation).
extern const WholeRunTool kShelverRun;
// SHELVER again with --offline, and with --by-presence over kPresenceShape: the bases' entries
// name files of their folders (some missing) and files of no folder, offline and online by
// turns.
extern const WholeRunTool kShelverOfflineRun;
extern const WholeRunTool kShelverPresenceRun;
extern const InstallationShape kPresenceShape;
extern const WholeRunTool kRomfilerRun;
extern const WholeRunTool kEchofilerRun;
// The same two with --skip-existing and --unlisted, and a shape that gives both options work:
// listed files already in the .DIR files, files no listing names, bases 3 and 4 without a
// listing (base 4 keeps its .DIR file in its folder).
extern const WholeRunTool kRomfilerUnlistedRun;
extern const WholeRunTool kEchofilerUnlistedRun;
extern const InstallationShape kUnlistedShape;
// The same two with --update, ROMFILER over bases 1 to 4: the entries of listed files already in
// the .DIR files are updated in place.
extern const WholeRunTool kRomfilerUpdateRun;
extern const WholeRunTool kEchofilerUpdateRun;

}  // namespace bbs::testing
