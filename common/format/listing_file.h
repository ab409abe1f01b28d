#pragma once

// The files a base's download folder holds its listing in: FILES.BBS, DESCRIPT.ION, or TIC
// files, one a file. Which dialect a listing is read in, and from which of these files, is the
// importers' (importers/listing_kinds.h); a file is what the journal names, as one byte, for a
// base that erases its listing once complete.

#include <cstdint>
#include <string_view>

#include "common/format/bbs_files.h"

namespace bbs {

// A listing's file, as a base's download folder holds it.
struct ListingFile {
  // The name as the console shows it ("File Not Found - D:\CD\FILES.BBS"), and in any letter
  // case the file an importer never enters; for TIC files, the end of each one's name (".TIC").
  std::string_view name;
  // The spelling the listing is opened, read and erased by, and named by in a failure.
  std::string_view opened_as;
  // The byte that names it in the journal of a base that erases it (0 names none).
  std::uint8_t journal_byte;
  // The TIC files of the folder: each file whose name ends in name is a listing of its own, and
  // the journal lists those that a complete base erases.
  bool tic_files = false;

  // Whether a folder's name, in any letter case, is this listing's.
  bool Names(std::string_view folder_name) const;
};

inline constexpr ListingFile kFilesBbs{kFilesBbsName, kFilesBbsAsOpened, 1};
inline constexpr ListingFile kDescriptIon{kDescriptIonName, kDescriptIonName, 2};
inline constexpr ListingFile kTicFiles{kTicSuffix, kTicSuffix, 3, true};

// Every listing file, each once.
inline constexpr const ListingFile* kListingFiles[] = {&kFilesBbs, &kDescriptIon, &kTicFiles};

// The listing file the journal names by byte; null for 0 and for a byte that names none.
const ListingFile* ListingFileOfJournalByte(std::uint8_t byte);

// Whether name, in any letter case, is the name of a listing file (a TIC's too).
bool IsListingFileName(std::string_view name);

// Whether name, in any letter case, is a listing that a run reading read never enters as a
// file: a listing that is one file (FILES.BBS, DESCRIPT.ION), whichever the run reads, and in a
// run that reads TIC files every TIC (a TIC is otherwise a file like any other).
bool IsListingNotEntered(const ListingFile& read, std::string_view name);

}  // namespace bbs
