#pragma once

// The files of a base's download folder, for SHELVER --by-presence and PACKER --remove-missing,
// which judge an entry's file present by one rule. An entry's file is the one
// the BBS offers for it: its name field without its blanks ("GAME    .ZIP" is GAME.ZIP, and
// "README  .   " README), looked for in the folder in any letter case. It is present when that
// is a regular file (or a link inside the folder to one); a directory, a FIFO or a device of
// that name is not.
//
// The folder's names are outside input, read from the host once per base with what each is
// (a regular file, a directory, ...) where reading the folder tells: only a DOS file name
// without a blank can be an entry's file, so only those are kept, in tables of 13 bytes a name
// (entry_names.h), however many and however long the folder's other names are. A name whose
// kind reading does not tell (a symbolic link, a file system that does not say) is looked at
// with an entry's check when an entry asks for it (DosFileSystem::CheckEntryFile), and so is a
// regular file that may be one of the installation's own: a link leading outside the folder, or
// one of the installation's own files, counts as not present, with a line.
//
// Names are the bytes DOS stored: ASCII letters in any case, bytes 128-255 as themselves.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/format/entry_names.h"
#include "common/format/records.h"
#include "common/host/dos_file_system.h"
#include "common/run/console.h"

namespace bbs {

// Room for the name of an entry's file: its name field's characters at most.
using OfferedNameBuffer = std::array<char, file_entry::kNameCapacity>;

class PresentFiles {
 public:
  // download_path is the base's, as FBASES.DAT holds it (ending in its separator); console
  // gets the line of each file that is there but counts as not present.
  PresentFiles(DosFileSystem& files, Console& console, std::string download_path)
      : files_(files), console_(console), download_path_(std::move(download_path)) {}

  // Reads the folder's names: done, or why the folder cannot be read. A folder that is missing
  // or cannot be read holds no file.
  DosResult<> Read();
  // Whether the file of the entry whose record this is (file_entry::kSize bytes) is present;
  // failed when its look-up fails (the file may well be there).
  DosResult<bool> Judge(std::span<const std::byte> entry);
  // Judge's answer, a failed look-up taken as not present.
  bool Has(std::span<const std::byte> entry) {
    const DosResult<bool> present = Judge(entry);
    return !present.failed() && present.value();
  }

 private:
  DosFileSystem& files_;
  Console& console_;
  std::string download_path_;
  EntryNames refused_;      // files told of as not present though there
  EntryNames regular_;      // the folder's regular files, as reading it tells
  EntryNames unsure_;       // names of which reading it does not tell what they are
  OfferedNameBuffer name_;  // the file of the entry asked about
};

// The name of the file the BBS offers for an entry's name field: the field without its
// blanks, and without a "." that ends it, written into buffer (no string made for each entry).
std::string_view OfferedFileName(std::string_view name_field, OfferedNameBuffer& buffer);

}  // namespace bbs
