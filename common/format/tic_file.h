#pragma once

// A TIC file, the control file that a file echo sends with each file it delivers: one keyword
// and its value a line, the keyword in any letter case, then a blank or a tab and the value;
// lines end in CR LF or LF, and a Ctrl-Z ends the TIC wherever it stands.
//
//   Area SDN_UTILS
//   File PKZ204G.EXE
//   Lfile pkz204g.exe
//   Desc PKZIP 2.04g
//   LDesc PKZIP 2.04g, the standard archiver
//   LDesc    Compresses and extracts .ZIP files.
//   Size 202574
//   Crc 2F2E1B3C
//   Pw secret
//
// Only File, Lfile, Fullname, Desc, LDesc, Size and Crc are read; every other keyword (Area,
// Origin, From, Path, Seenby, Replaces, Pw and the rest) is passed over, and nothing of a Pw is
// kept. A TIC comes from other systems: it is read only up to kTicFileMax bytes, a longer one is
// refused unread, its File names a file only when it is a plain DOS name (TicFile::listed_name),
// and its Desc and LDesc text is cleaned as an archive's FILE_ID.DIZ is.

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/dos_file_system.h"

namespace bbs {

inline constexpr std::size_t kTicFileMax = 64 * 1024;
// The most lines a TIC's description is given in: the description and the four lines of its
// ExtendedRecord.
inline constexpr std::size_t kTicDescriptionLines = 5;
// The Replaces lines kept.
inline constexpr std::size_t kTicReplacesKept = 16;

struct TicFile {
  std::string file;  // the first File line's value; empty for none
  bool has_size = false;
  bool size_valid = false;  // a decimal number of at most 10 digits
  std::uint64_t size = 0;
  bool has_crc = false;
  bool crc_valid = false;  // one to eight hexadecimal digits
  std::uint32_t crc = 0;
  std::string lfile;     // the first Lfile line's value: the file's long name, where it has one
  std::string fullname;  // the first Fullname line's value, another tosser's word for the same
  // Each Desc line's and each LDesc line's text, in order: the value after the one blank or tab
  // that follows the keyword, cleaned as a description file's line is (CleanDescriptionText), so
  // that the blanks that align a FILE_ID.DIZ's lines stay and no escape sequence, control byte
  // or trailing blank is left.
  std::vector<std::string> desc;
  std::vector<std::string> ldesc;
  // Each Replaces line's pattern (DOS wildcards), the first kTicReplacesKept of them.
  std::vector<std::string> replaces;

  // The name File gives, when it can name a file in the folder the TIC lies in: a DOS file name
  // (IsDosFileName), so never a path, "..", or a name with a separator; empty otherwise.
  std::string_view listed_name() const;
};

// Reads a TIC's bytes, which are at most kTicFileMax.
TicFile ParseTicFile(std::string_view bytes);

// The lines a TIC describes its file with, as a tosser means them: the description first, then
// the lines for the extended description. The description is the first Desc line with text, and
// the Desc lines after it and then the LDesc lines follow, less those LDesc lines that say the
// description again; without a Desc line with text, the first LDesc line with text is the
// description and the LDesc lines after it follow. At most kTicDescriptionLines are given, and
// empty lines after the last with text are dropped; the description has no blank at either
// end, the lines after it keep their leading blanks. No lines for a TIC that describes nothing.
std::vector<std::string> TicDescriptionLines(const TicFile& tic);

// What a file found in the folder does not match of its TIC: its size, its CRC-32; or that it
// cannot be read for its CRC-32 (which it then does not match either).
struct TicMismatch {
  bool size = false;
  bool crc = false;
  bool unreadable = false;
  bool any() const { return size || crc; }
};

// Which TIC file was read, so that it is erased later only while it is still that file with
// those bytes: the host's device and inode of the file read, its size, and the Digest
// (util/digest.h, seed 0) of the bytes read.
struct TicIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t digest = 0;
  bool operator==(const TicIdentity&) const = default;
};

// A TIC that gave an entry, to be erased once its base is complete: its name in the base's
// download folder and what it was when read.
struct TicToErase {
  std::string name;
  TicIdentity identity;
  bool operator==(const TicToErase&) const = default;
};

// Reads the TIC at dos_path into bytes: false, with nothing read past kTicFileMax + 1 bytes,
// when it is longer than kTicFileMax. A failure to open or read it ends the run with the I/O
// failure report, as a listing's does. identity, when given, is set to the file read and its
// bytes (all zeros should the host not tell which file it is), for its erase.
bool ReadTicFile(DosFileSystem& files, std::string_view dos_path, std::string& bytes,
                 TicIdentity* identity = nullptr,
                 const std::source_location& where = std::source_location::current());

// Checks the file at dos_path, of size bytes (the existence check's), against the TIC's Size
// and Crc where it gives them; the file is read for its CRC-32 only when the TIC gives one, a
// block at a time, the run interruptible between blocks. A file that cannot be read matches no
// CRC.
TicMismatch CheckAgainstTic(DosFileSystem& files, std::string_view dos_path, std::uint64_t size,
                            const TicFile& tic);

}  // namespace bbs
