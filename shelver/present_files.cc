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
  DosError err = files_.ForEachName(download_path_, [this](std::string_view name) {
    if (CanBeAnEntrysFile(name)) names_.Add(name);
  });
  // Names already given count for nothing when the folder could not be read to its end.
  if (err != 0) names_ = EntryNames();
}

bool PresentFiles::Has(std::span<const std::byte> entry) {
  const auto length = std::min<std::size_t>(static_cast<std::uint8_t>(entry[file_entry::kNameOffset]),
                                            file_entry::kNameCapacity);
  const std::string_view field(reinterpret_cast<const char*>(entry.data()) + file_entry::kNameOffset + 1,
                               length);
  name_ = OfferedFileName(field);
  if (!CanBeAnEntrysFile(name_) || !names_.Contains(name_)) return false;
  return files_.CheckListed(download_path_, name_).answer == Existence::kPresent;
}

}  // namespace bbs
