#pragma once

// The BBS's own files: each name spelled once, which of them a name is, and where a base's .DIR
// file is.
//
// A name is in capitals, as DOS lists it. On the host a DOS name finds its file in any letter
// case (path_mapping.h), but a spelling still shows: a failure line names a file as the program
// spelled it ("Could not open C:\BBS\DATA\Extended.DAT (...)"), and a spelling the folder holds
// exactly is found without reading the folder. Where the system opens or looks for a file by
// another spelling, that spelling is named here too, as the screens show it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/format/records.h"

namespace bbs {

// The data directory's files.
inline constexpr std::string_view kFileBasesName = "FBASES.DAT";
inline constexpr std::string_view kUsersName = "USERS.DAT";
inline constexpr std::string_view kExtendedName = "EXTENDED.DAT";
// The rollback journal (journal.h), beside FBASES.DAT.
inline constexpr std::string_view kJournalName = "BBSTOOLS.JNL";
// A base's .DIR file is its directory file name and this.
inline constexpr std::string_view kDirSuffix = ".DIR";

// The listings of a base's download folder (listing_file.h).
inline constexpr std::string_view kFilesBbsName = "FILES.BBS";
inline constexpr std::string_view kDescriptIonName = "DESCRIPT.ION";
// Each file echo's TIC file is a name and this.
inline constexpr std::string_view kTicSuffix = ".TIC";

// Spellings the screens show. ROMFILER and ECHOFILER open FBASES.DAT and EXTENDED.DAT by these
// (SHELVER opens FBASES.DAT by its name): a failure to open, read, write, lock or close either
// file names it so.
inline constexpr std::string_view kFileBasesAsImportersOpen = "Fbases.DAT";
inline constexpr std::string_view kExtendedAsImportersOpen = "Extended.DAT";
// SHELVER looks for FBASES.DAT by this spelling before it opens it by its name (and says
// "FBASES.DAT - File Not Found." when it is missing).
inline constexpr std::string_view kFileBasesAsShelverChecks = "Fbases.dat";
// A FILES.BBS listing is opened, read and erased by this spelling, and named by it in a failure;
// the line of a listing that is missing names it by kFilesBbsName.
inline constexpr std::string_view kFilesBbsAsOpened = "Files.BBS";

// Which of the BBS's files a file name is, in any letter case.
enum class BbsFileKind : std::uint8_t {
  kOther,
  kFileBases,  // FBASES.DAT
  kUsers,      // USERS.DAT
  kExtended,   // EXTENDED.DAT
  kJournal,    // BBSTOOLS.JNL
  kDir,        // a name before ".DIR": a base's .DIR file, when FBASES.DAT names it
  kListing,    // a listing: FILES.BBS, DESCRIPT.ION, a name before ".TIC" (IsListingFileName)
};
// name is a file's name alone, without its folder.
BbsFileKind KindOfFileName(std::string_view name);
// The bytes of one record of a file of records (FBASES.DAT, USERS.DAT, EXTENDED.DAT, a .DIR
// file); 0 for a file of another kind.
std::size_t RecordSizeOf(BbsFileKind kind);

// The name of a base's .DIR file: its directory file name and ".DIR".
std::string DirFileName(const FileBaseRecord& record);

// Where a program keeps a base's .DIR file: in the place the base says (flag 4:
// FileBaseRecord::dir_place()), or, with always set, there for every base. ECHOFILER and SHELVER
// keep it where the base says; ROMFILER keeps every base's in the data path; putting a base back
// finds it where the journal says the run kept it.
struct DirRule {
  std::optional<FileBaseRecord::DirPlace> always;
};
inline constexpr DirRule kDirWhereBaseSays{};
inline constexpr DirRule kDirInDataPath{FileBaseRecord::DirPlace::kDataPath};

// A base's .DIR file: its DOS path, and the place that is in, which its journal holds.
struct BaseDir {
  std::string dos_path;
  FileBaseRecord::DirPlace place = FileBaseRecord::DirPlace::kDataPath;
};

// Where the base of record keeps its .DIR file under rule, on the installation of data_path (a
// DOS path ending in its separator). The one place a .DIR file's place is decided.
BaseDir BaseDirOf(const FileBaseRecord& record, std::string_view data_path, DirRule rule);

}  // namespace bbs
