#include "importers/base_import.h"

#include <algorithm>
#include <string>

#include "common/run/own_files.h"
#include "common/run/screens.h"
#include "common/util/ascii.h"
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
  ExistenceAnswer found = IsOwnFileName(run_, name)
                              ? ExistenceAnswer{Existence::kRefused, 0, Refusal::kOwnFile}
                              : session_.files.CheckListed(download_path_, name);
  if (found.answer == Existence::kRefused) {
    session_.tally.Pass(PassedOver::kRefused, name, RefusalReason(found.refusal, download_path_));
    ShowRefused(session_.console, download_path_, name, found.refusal,
                profile_.missing_files == MissingFiles::kReported);
    // Nor is it an unlisted file.
    NoteNamed(name);
    return std::nullopt;
  }
  const bool reports = profile_.missing_files == MissingFiles::kReported;
  if (found.answer == Existence::kFileMissing) {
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
  // A check that fails in any other way (a directory that cannot be searched) still gives
  // ROMFILER's entry.
  if (!reports && found.answer != Existence::kPresent) return std::nullopt;
  if (SkipsAsExisting(name)) {
    session_.tally.Pass(PassedOver::kAlreadyThere, name, "already in the base; not entered again.");
    if (reports) ShowAlreadyInBase(session_.console, download_path_, name);
    return std::nullopt;
  }
  // No larger than kLargestEntryFile, or refused above.
  return found.answer == Existence::kPresent ? static_cast<std::uint32_t>(found.size) : 0;
}

void BaseImport::Enter(std::string_view name, std::uint32_t size, const StoredDescription& stored) {
  if (profile_.progress == FileProgress::kEachFile) ShowImported(session_.console, name);
  EnterFile(session_, run_, profile_, dir_, name, size, stored.description, stored.extended,
            names_);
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
