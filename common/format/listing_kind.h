#pragma once

// The kinds of listing the importers read (--listing=): each is a dialect, the way its lines
// give a file's name and description, and the file in a base's download folder that holds it.
// A kind is one line of kListingKinds; its file is what the journal names, as one byte, for a
// base that erases its listing once complete.

#include <cstdint>
#include <span>
#include <string_view>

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
};

inline constexpr ListingFile kFilesBbs{"FILES.BBS", "Files.BBS", 1};
inline constexpr ListingFile kDescriptIon{"DESCRIPT.ION", "DESCRIPT.ION", 2};

enum class ListingDialect : std::uint8_t {
  kRenegade,  // the system's own (the default)
  kIndented,  // continuation lines indented, size, date and time skipped
  kDescript,  // 4DOS's DESCRIPT.ION, one line a file
};

struct ListingKind {
  ListingDialect dialect;
  std::string_view option;  // its --listing= value
  const ListingFile& file;
  // A Ctrl-Z is a byte of its line like any other, and only the file's end ends the listing
  // (Listing::ReadPastCtrlZ).
  bool reads_past_ctrl_z;
};

// Every kind, the default first, in the order --help names them.
inline constexpr ListingKind kListingKinds[] = {
    {ListingDialect::kRenegade, "renegade", kFilesBbs, false},
    {ListingDialect::kIndented, "indented", kFilesBbs, false},
    {ListingDialect::kDescript, "descript", kDescriptIon, true},
};

inline constexpr const ListingKind& kDefaultListingKind = kListingKinds[0];

// The kind whose --listing= value is option; null for none.
const ListingKind* ListingKindNamed(std::string_view option);

// The listing file the journal names by byte; null for 0 and for a byte that names none.
const ListingFile* ListingFileOfJournalByte(std::uint8_t byte);

// Whether name, in any letter case, is the name of a kind's listing file.
bool IsListingFileName(std::string_view name);

}  // namespace bbs
