#include "common/run/present_files.h"

#include <algorithm>

#include "common/format/bbs_files.h"
#include "common/format/records.h"
#include "common/run/own_files.h"

namespace bbs {
namespace {

// A name an entry's file can have: a DOS file name as DOS stores it, bytes 128-255 as they are,
// and no blank, which an entry's file name never holds.
bool CanBeAnEntrysFile(std::string_view name) {
  return IsStoredDosFileName(name) && name.find(' ') == std::string_view::npos;
}

// A name of the kind the installation's own files have (FBASES.DAT, a .DIR file, ...).
bool IsInstallationKind(std::string_view name) {
  const BbsFileKind kind = KindOfFileName(name);
  return kind != BbsFileKind::kOther && kind != BbsFileKind::kListing;
}

}  // namespace

std::string_view OfferedFileName(std::string_view name_field, OfferedNameBuffer& buffer) {
  std::size_t size = 0;
  for (char c : name_field.substr(0, buffer.size())) {
    if (c != ' ') buffer[size++] = c;
  }
  if (size > 0 && buffer[size - 1] == '.') --size;
  return {buffer.data(), size};
}

DosResult<> PresentFiles::Read() {
  DosResult<> read = files_.ForEachEntry(
      download_path_, [this](std::string_view name, std::optional<HostFileKind> kind) {
        if (!CanBeAnEntrysFile(name)) return;
        if (kind == HostFileKind::kRegular) {
          regular_.Add(name);
        } else if (!kind) {
          unsure_.Add(name);  // a link, or a file system that does not say
        }
      });
  // Names already given count for nothing when the folder could not be read to its end.
  if (read.failed()) {
    regular_ = EntryNames();
    unsure_ = EntryNames();
  }
  return read;
}

DosResult<bool> PresentFiles::Judge(std::span<const std::byte> entry) {
  const auto length = std::min<std::size_t>(
      static_cast<std::uint8_t>(entry[file_entry::kNameOffset]), file_entry::kNameCapacity);
  const std::string_view field(
      reinterpret_cast<const char*>(entry.data()) + file_entry::kNameOffset + 1, length);
  const std::string_view name = OfferedFileName(field, name_);
  const bool regular = regular_.Contains(name);
  // A regular file known from reading the folder is the entry's file, unless it may be one of
  // the installation's own by another name (a hard link to it) or by its own.
  if (regular && !files_.OwnFilesMayHaveOtherNames() && !IsInstallationKind(name)) return true;
  // A name of the folder that can only be looked at, as every listed file is.
  if (!regular && !unsure_.Contains(name)) return false;
  const DosResult<Found> found = files_.CheckEntryFile(download_path_, name);
  if (found.failed()) return {found.number(), found.file()};
  if (!Finds(found, Existence::kRefused)) return Finds(found, Existence::kPresent);
  const Refusal refusal = found.value().refusal;
  // The size matters to no entry already made.
  if (refusal == Refusal::kTooLarge) return true;
  if (!refused_.Contains(name)) {
    // Told once, though the rule is asked twice of each entry.
    refused_.Add(name);
    ShowRefused(console_, download_path_, name, refusal, /*open_line=*/false,
                "taken as not present");
  }
  return false;
}

}  // namespace bbs
