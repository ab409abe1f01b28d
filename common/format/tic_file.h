#pragma once

// A TIC file, the control file that a file echo sends with each file it delivers: one keyword
// and its value a line, the keyword in any letter case, then blanks or tabs and the value; lines
// end in CR LF or LF.
//
//   Area SDN_UTILS
//   File PKZ204G.EXE
//   Desc PKZIP 2.04g
//   LDesc PKZIP 2.04g, the standard archiver
//   LDesc Compresses and extracts .ZIP files.
//   Size 202574
//   Crc 2F2E1B3C
//   Pw secret
//
// Only File, Desc, LDesc, Size and Crc are read; every other keyword (Area, Origin, From, Path,
// Seenby, Pw and the rest) is passed over, and nothing of a Pw is kept. A TIC comes from other
// systems: it is read only up to kTicFileMax bytes, a longer one is refused unread, and its File
// names a file only when it is a plain DOS name (TicFile::listed_name).

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/dos_file_system.h"

namespace bbs {

inline constexpr std::size_t kTicFileMax = 64 * 1024;
// The LDesc lines kept: the description and the four lines of its ExtendedRecord.
inline constexpr std::size_t kTicLongLinesKept = 5;

struct TicFile {
  std::string file;  // the first File line's value; empty for none
  bool has_size = false;
  bool size_valid = false;  // a decimal number of at most 10 digits
  std::uint64_t size = 0;
  bool has_crc = false;
  bool crc_valid = false;  // one to eight hexadecimal digits
  std::uint32_t crc = 0;
  std::string desc;                // the first Desc line's value
  std::vector<std::string> ldesc;  // the first kTicLongLinesKept LDesc lines' values

  // The name File gives, when it can name a file in the folder the TIC lies in: a DOS file name
  // (IsDosFileName), so never a path, "..", or a name with a separator; empty otherwise.
  std::string_view listed_name() const;
};

// Reads a TIC's bytes, which are at most kTicFileMax.
TicFile ParseTicFile(std::string_view bytes);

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
