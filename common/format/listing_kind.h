#pragma once

// The kinds of listing the importers read (--listing=): each is a dialect, the way its lines
// give a file's name and description, and the file in a base's download folder that holds it.
// A kind is one line of kListingKinds; its file is what the journal names, as one byte, for a
// base that erases its listing once complete.

#include <cstdint>
#include <span>
#include <string_view>

#include "common/format/bbs_files.h"

namespace bbs {

// A listing's file, as a base's download folder holds it.
struct ListingFile {
  // The name as the console shows it ("File Not Found - D:\CD\FILES.BBS"), and in any letter
  // case the file an importer never enters.
  std::string_view name;
  // The spelling the listing is opened, read and erased by, and named by in a failure.
  std::string_view opened_as;
  // The byte that names it in the journal of a base that erases it (0 names none).
  std::uint8_t journal_byte;
  // Each file whose name ends in name (".TIC") is a listing of its own, and the journal lists
  // those that a complete base erases.
  bool by_extension = false;

  // Whether a folder's name, in any letter case, is this listing's.
  bool Names(std::string_view folder_name) const;
};

inline constexpr ListingFile kFilesBbs{kFilesBbsName, kFilesBbsAsOpened, 1};
inline constexpr ListingFile kDescriptIon{kDescriptIonName, kDescriptIonName, 2};
inline constexpr ListingFile kTicFiles{kTicSuffix, kTicSuffix, 3, true};

enum class ListingDialect : std::uint8_t {
  kRenegade,  // the system's own (the default)
  kIndented,  // continuation lines indented, size, date and time skipped
  kDescript,  // 4DOS's DESCRIPT.ION, one line a file
  kTic,       // a file echo's TIC files, one a file (tic_file.h)
};

struct ListingKind {
  ListingDialect dialect;
  std::string_view option;  // its --listing= value
  const ListingFile& file;
  // A Ctrl-Z is a byte of its line like any other, and only the file's end ends the listing
  // (Listing::ReadPastCtrlZ).
  bool reads_past_ctrl_z;
  // Read only by an importer that erases what it imported (ECHOFILER): TIC files come with the
  // files of a file echo.
  bool echoes_only = false;
};

// Every kind, the default first, in the order --help names them.
inline constexpr ListingKind kListingKinds[] = {
    {ListingDialect::kRenegade, "renegade", kFilesBbs, false},
    {ListingDialect::kIndented, "indented", kFilesBbs, false},
    {ListingDialect::kDescript, "descript", kDescriptIon, true},
    {ListingDialect::kTic, "tic", kTicFiles, false, true},
};

inline constexpr const ListingKind& kDefaultListingKind = kListingKinds[0];

// The kind whose --listing= value is option; null for none.
const ListingKind* ListingKindNamed(std::string_view option);

// The listing file the journal names by byte; null for 0 and for a byte that names none.
const ListingFile* ListingFileOfJournalByte(std::uint8_t byte);

// Whether name, in any letter case, is the name of a kind's listing file (a TIC's too).
bool IsListingFileName(std::string_view name);

}  // namespace bbs
