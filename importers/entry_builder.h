#pragma once

// Turns a file found on disk into a new .DIR entry, the same way in both importers: file
// points, size fields, uploader, date stamp and day number. The two programs differ only in the
// date's separator and one constant of the day number, which their profiles hold.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/format/entry_names.h"
#include "common/format/records.h"
#include "common/host/host.h"
#include "importers/importer_profile.h"

namespace bbs {

struct EntryUploader {
  std::uint16_t ratio = 0;  // file point compensation ratio: 1 point per ratio k; 0 = none
  std::uint16_t number = 0;
  std::string_view name;
};

// size is the file's size in bytes; today is the date the entry is stamped with. The entry has
// no ExtendedRecord yet (file_entry::kNoExtended): the one it gets is numbered as it is written.
FileEntryRecord BuildEntry(const ImporterProfile& profile, std::string_view listed_name,
                           std::uint32_t size, std::string_view description,
                           const EntryUploader& uploader, const HostDate& today);

// What an entry says of its file, set as BuildEntry sets it: description, file points, size
// fields, date stamp and day number. Every other byte stays (an updated entry's).
void StampFile(FileEntryRecord& entry, const ImporterProfile& profile, std::uint32_t size,
               std::string_view description, std::uint16_t ratio, const HostDate& today);

// The 8.3 layout of a listed name: the part before the first "." padded with blanks to 8, then
// the 4 characters from that "."; a name without "." stays as it is. Cut to 12.
std::string EntryFileName(std::string_view listed_name);

// The name field the DOS ROMFILER wrote for a listed name: the part before the first "."
// padded with blanks to 8, then the last 4 characters of the whole name; without a "." 8
// blanks and those 4 ("README" as "        ADME", "FOO.7Z" as "FOO     O.7Z", "A.Z" as
// "A       A.Z"). Cut to 12. The same as EntryFileName for a name with a three-letter
// extension.
std::string DosRomfilerFileName(std::string_view listed_name);

// Whether an entry of names names the listed file: one in this system's layout
// (EntryFileName), or one the DOS ROMFILER made, which laid out a name without a three-letter
// extension its own way (DosRomfilerFileName).
bool HoldsFile(const EntryNames& names, std::string_view listed_name);
// The record number of the entry of names (an indexed set) that names the listed file, as
// HoldsFile finds it.
std::optional<std::uint32_t> EntryIndexOf(const EntryNames& names, std::string_view listed_name);

}  // namespace bbs
