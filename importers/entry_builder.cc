/*
 * Computes the fields of a file's .DIR entry and looks up whether a base already names a file.
 * BuildEntry fills a new record and leaves the fields that depend on the file to StampFile, which
 * EntryUpdates also calls on existing entries, so both get the same values. The lookups rebuild
 * the name in both stored layouts, since the names are compared as laid out.
 */
#include "importers/entry_builder.h"

#include <algorithm>
#include <cstdio>

namespace bbs {
namespace {

// "MM-DD-YY" (with the profile's separator), each part the last two digits. Formatted by hand:
// it is written into every entry, and printf's machinery cost 5 % of an import of 100,000 files.
std::string UploadDate(const HostDate& today, char separator) {
  const int parts[3] = {today.month % 100, today.day % 100, today.year % 100};
  // A negative part would turn the digit arithmetic below into characters that are not digits, so
  // printf formats it with its sign.
  if (parts[0] < 0 || parts[1] < 0 || parts[2] < 0) {
    char date[16];
    std::snprintf(date, sizeof date, "%02d%c%02d%c%02d", parts[0], separator, parts[1], separator,
                  parts[2]);
    return date;
  }
  // Starts as eight separators; the digits overwrite all but positions 2 and 5.
  std::string date(8, separator);
  for (int i = 0; i < 3; ++i) {
    date[i * 3] = static_cast<char>('0' + parts[i] / 10);
    date[i * 3 + 1] = static_cast<char>('0' + parts[i] % 10);
  }
  return date;
}

}  // namespace

std::string EntryFileName(std::string_view listed_name) {
  std::size_t dot = listed_name.find('.');
  std::string name;
  if (dot == std::string_view::npos) {
    name = listed_name;
  } else {
    name = listed_name.substr(0, dot);
    if (name.size() < 8) name.resize(8, ' ');
    name += listed_name.substr(dot, 4);
  }
  if (name.size() > file_entry::kNameCapacity) name.resize(file_entry::kNameCapacity);
  return name;
}

std::string DosRomfilerFileName(std::string_view listed_name) {
  std::string name(listed_name.substr(0, std::min(listed_name.size(), listed_name.find('.'))));
  // Equal sizes mean no "." was found and the whole name was taken; it gives way to the 8 blanks.
  if (name.size() == listed_name.size()) name.clear();
  if (name.size() < 8) name.resize(8, ' ');
  name += listed_name.substr(listed_name.size() - std::min<std::size_t>(listed_name.size(), 4));
  if (name.size() > file_entry::kNameCapacity) name.resize(file_entry::kNameCapacity);
  return name;
}

void StampFile(FileEntryRecord& entry, const ImporterProfile& profile, std::uint32_t size,
               std::string_view description, std::uint16_t ratio, const HostDate& today) {
  entry.set_description(description);
  // Each started unit of ratio KB counts: at ratio 10, 102400 bytes give 102400 / 10240 + 1 = 11
  // points, and an empty file gives 1.
  std::uint64_t points = ratio == 0 ? 0 : size / (static_cast<std::uint64_t>(ratio) * 1024) + 1;
  entry.set_points(static_cast<std::uint16_t>(points & 0xFFFF));
  // The size is split into 128-byte blocks and a remainder: 300 bytes are 2 blocks and 44.
  entry.set_size_remainder(static_cast<std::uint8_t>(size % 128));
  entry.set_blocks(static_cast<std::uint16_t>((size / 128) & 0xFFFF));
  entry.set_upload_date(UploadDate(today, profile.date_separator));
  // Not a calendar count: years have 365 days and months 30, so 31 January and 1 February share a
  // number (30 + 31 = 60 + 1).
  long day_number = (static_cast<long>(today.year) - 1993) * 365 + profile.day_number_base +
                    30L * today.month + today.day;
  entry.set_day_number(static_cast<std::uint16_t>(static_cast<unsigned long>(day_number) & 0xFFFF));
}

FileEntryRecord BuildEntry(const ImporterProfile& profile, std::string_view listed_name,
                           std::uint32_t size, std::string_view description,
                           const EntryUploader& uploader, const HostDate& today) {
  FileEntryRecord entry;
  entry.set_file_name(EntryFileName(listed_name));
  entry.set_downloads(0);
  entry.set_uploader_number(uploader.number);
  entry.set_uploader_name(uploader.name);
  StampFile(entry, profile, size, description, uploader.ratio, today);
  entry.set_extended(file_entry::kNoExtended);
  entry.set_status(0);
  return entry;
}

bool HoldsFile(const EntryNames& names, std::string_view listed_name) {
  if (names.Contains(EntryFileName(listed_name))) return true;
  // With a three-letter extension the two layouts are the same.
  std::size_t dot = listed_name.find('.');
  if (dot != std::string_view::npos && listed_name.size() - dot == 4) return false;
  return names.Contains(DosRomfilerFileName(listed_name));
}

}  // namespace bbs

namespace bbs {

std::optional<std::uint32_t> EntryIndexOf(const EntryNames& names, std::string_view listed_name) {
  // This system's layout is tried first, so its entry wins when the base holds both.
  if (auto record = names.IndexOf(EntryFileName(listed_name))) return record;
  std::size_t dot = listed_name.find('.');
  if (dot != std::string_view::npos && listed_name.size() - dot == 4) return std::nullopt;
  return names.IndexOf(DosRomfilerFileName(listed_name));
}

}  // namespace bbs
