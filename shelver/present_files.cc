#include "shelver/present_files.h"

#include <algorithm>

#include "common/format/records.h"

namespace bbs {
namespace {

// A name an entry's file can have: a DOS file name, and no blank, which an entry's file name
// never holds.
bool CanBeAnEntrysFile(std::string_view name) {
  return IsDosFileName(name) && name.find(' ') == std::string_view::npos;
}

}  // namespace

std::string OfferedFileName(std::string_view name_field) {
  std::string name;
  for (char c : name_field) {
    if (c != ' ') name.push_back(c);
  }
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

void PresentFiles::Read() {
  DosError err = files_.ForEachEntry(
      download_path_, [this](std::string_view name, std::optional<HostFileKind> kind) {
        if (!CanBeAnEntrysFile(name)) return;
        if (kind == HostFileKind::kRegular) {
          regular_.Add(name);
        } else if (!kind) {
          unsure_.Add(name);  // a link, or a file system that does not say
        }
      });
  // Names already given count for nothing when the folder could not be read to its end.
  if (err != 0) {
    regular_ = EntryNames();
    unsure_ = EntryNames();
  }
}

bool PresentFiles::Has(std::span<const std::byte> entry) {
  const auto length = std::min<std::size_t>(
      static_cast<std::uint8_t>(entry[file_entry::kNameOffset]), file_entry::kNameCapacity);
  const std::string_view field(
      reinterpret_cast<const char*>(entry.data()) + file_entry::kNameOffset + 1, length);
  // OfferedFileName, without a string made for each entry.
  std::size_t size = 0;
  for (char c : field) {
    if (c != ' ') name_[size++] = c;
  }
  if (size > 0 && name_[size - 1] == '.') --size;
  const std::string_view name(name_.data(), size);
  if (regular_.Contains(name)) return true;
  // A name of the folder that can only be looked at, as every listed file is.
  return unsure_.Contains(name) &&
         files_.CheckListed(download_path_, name).answer == Existence::kPresent;
}

}  // namespace bbs
