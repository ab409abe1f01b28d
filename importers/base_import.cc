#include "importers/base_import.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "common/run/own_files.h"
#include "common/run/screens.h"
#include "common/util/ascii.h"
#include "importers/dos_pattern.h"
#include "importers/entry_builder.h"
#include "importers/own_names.h"
#include "importers/unlisted.h"

namespace bbs {
namespace {

// A listed file whose name the base already holds (--skip-existing): this line, and no entry.
void ShowAlreadyInBase(Console& console, std::string_view download_path, std::string_view name) {
  console.SetColour(kLightGrey);
  console.WriteLine();
  std::string message = "File already in base - ";
  message += download_path;
  message += name;
  console.Write(message);
}

// The progress line of a file being imported.
void ShowImported(Console& console, std::string_view name) {
  std::string progress = "    ";
  progress += name;
  progress += "     ";
  console.WriteProgress(progress);
}

}  // namespace

void ShowNotFound(Console& console, std::string_view download_path, std::string_view name) {
  console.SetColour(kLightGrey);
  console.WriteLine();
  std::string message = "File not found - ";
  message += download_path;
  message += name;
  console.WriteLine(message);
  console.Write("  -- File not imported into Rengade  ");
}

std::optional<std::uint32_t> BaseImport::ListedSize(std::string_view name) {
  // An entry for the listing itself would name a file erased right after the import.
  if (profile_.imported_listing == ImportedListing::kErased && run_.listing->file.Names(name))
    return std::nullopt;
  // The listing arrives from other systems: only a plain name inside the download directory
  // can resolve, so no line reaches any other file; and none reaches the installation's own,
  // by name or by a link.
  const DosResult<Found> found = IsOwnFileName(run_, name)
                                     ? Found{Existence::kRefused, 0, Refusal::kOwnFile}
                                     : session_.files.CheckListed(download_path_, name);
  if (Finds(found, Existence::kRefused)) {
    const Refusal refusal = found.value().refusal;
    session_.tally.Pass(PassedOver::kRefused, name, RefusalReason(refusal, download_path_));
    ShowRefused(session_.console, download_path_, name, refusal,
                profile_.missing_files == MissingFiles::kReported);
    // Nor is it an unlisted file.
    NoteNamed(name);
    return std::nullopt;
  }
  const bool reports = profile_.missing_files == MissingFiles::kReported;
  if (FindsNoFile(found)) {
    // A name DOS cannot hold is no file of a DOS folder, whatever the host's folder holds.
    if (IsDosFileName(name)) {
      session_.tally.Pass(PassedOver::kNotFound, name,
                          "listed, but not in " + download_path_ + "; no entry.");
    } else {
      session_.tally.Pass(PassedOver::kNotDosName, name,
                          "not a DOS 8.3 name; rename it to enter it.");
    }
    if (reports) ShowNotFound(session_.console, download_path_, name);
    return std::nullopt;
  }
  // A look-up that fails (a directory that cannot be searched) still gives ROMFILER's entry.
  const bool present = Finds(found, Existence::kPresent);
  if (!reports && !present) return std::nullopt;
  if (SkipsAsExisting(name)) {
    session_.tally.Pass(PassedOver::kAlreadyThere, name, "already in the base; not entered again.");
    if (reports) ShowAlreadyInBase(session_.console, download_path_, name);
    return std::nullopt;
  }
  // No larger than kLargestEntryFile, or refused above.
  return present ? static_cast<std::uint32_t>(found.value().size) : 0;
}

void BaseImport::Enter(std::string_view name, std::uint32_t size, const StoredDescription& stored) {
  if (profile_.progress == FileProgress::kEachFile) ShowImported(session_.console, name);
  EnterFile(session_, run_, profile_, dir_, name, size, stored.description, stored.extended,
            names_);
}

bool BaseImport::UpdateHeld(std::string_view name, std::uint32_t size,
                            const StoredDescription& stored) {
  if (updates_ == nullptr || names_ == nullptr) return false;
  const std::optional<std::uint32_t> record = EntryIndexOf(*names_, name);
  if (!record) return false;
  if (profile_.progress == FileProgress::kEachFile) ShowImported(session_.console, name);
  updates_->Update(session_, run_, profile_, dir_, *record, size, stored);
  return true;
}

namespace {

// The file name an entry's name field stands for ("GAME    .ZIP" for GAME.ZIP); empty for a
// field that is not this system's layout of a DOS name.
std::string DosNameOfField(std::string_view field) {
  std::string name;
  for (char c : field) {
    if (c != ' ') name += c;
  }
  if (!IsDosFileName(name) || !FoldedEqual(EntryFileName(name), field)) return {};
  return name;
}

// The line of an entry a TIC's Replaces took offline:
//   NODEDIFF.A05 taken offline: NODEDIFF.TIC replaces it, and its file is gone.
void ShowTakenOffline(Console& console, std::string_view name, std::string_view tic) {
  console.SetColour(kLightGrey);
  if (!console.at_line_start()) console.WriteLine();
  std::string line = "    ";
  line += name;
  line += " taken offline: ";
  line += tic;
  line += " replaces it, and its file is gone.";
  console.WriteLine(line);
  console.SetColour(kDarkGrey);
}

}  // namespace

void BaseImport::TakeOfflineReplaced(const std::vector<std::string>& patterns,
                                     std::string_view delivered, std::string_view tic) {
  if (updates_ == nullptr || names_ == nullptr || patterns.empty()) return;
  const std::string own = EntryFileName(delivered);
  std::vector<std::pair<std::uint32_t, std::string>> matches;
  names_->ForEach([&](std::string_view field, std::uint32_t record) {
    // The run's own entries are of files it found; an entry it updates has its file.
    if (!updates_->IsBases(record) || updates_->Changes(record)) return;
    if (FoldedEqual(field, own)) return;
    const std::string name = DosNameOfField(field);
    if (name.empty()) return;
    for (const std::string& pattern : patterns) {
      if (MatchesDosPattern(pattern, name)) {
        matches.emplace_back(record, name);
        return;
      }
    }
  });
  std::sort(matches.begin(), matches.end());
  std::array<std::byte, file_entry::kSize> image;
  for (const auto& [record, name] : matches) {
    if (!FindsNoFile(session_.files.Check(download_path_ + name))) continue;
    dir_.Seek(record);
    dir_.Read(image);
    dir_.Seek(dir_.Count());
    const FileEntryRecord entry = FileEntryRecord::Decode(image);
    if ((entry.status() & file_entry::kStatusOffline) != 0) continue;
    updates_->TakeOffline(record);
    std::string shown = entry.file_name();
    shown.erase(std::remove(shown.begin(), shown.end(), ' '), shown.end());
    ShowTakenOffline(session_.console, shown, tic);
  }
}

void BaseImport::FinishUpdates() {
  if (updates_ != nullptr) updates_->Apply(session_, run_, profile_, dir_);
}

void BaseImport::ImportUnlisted(UnlistedFiles& files, EntryNames& names) {
  // Room for as many names as the folder holds: its files are mostly in the base already, or
  // about to be.
  names.Reserve(std::max(names.size(), files.size()));
  std::string name;
  std::uint32_t size = 0;
  while (files.Next(&names, name, size)) {
    if (HoldsFile(named_, name)) continue;
    StoredDescription inside = DescriptionInArchive(session_, run_, profile_, download_path_, name)
                                   .value_or(StoredDescription{});
    if (profile_.progress == FileProgress::kEachFile) ShowImported(session_.console, name);
    EnterFile(session_, run_, profile_, dir_, name, size, inside.description, inside.extended,
              &names);
  }
}

}  // namespace bbs
