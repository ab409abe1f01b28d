#include "importers/echo_import.h"

// ECHOFILER's step for a base: its listing, when its download folder holds one, read into the
// base's .DIR file and EXTENDED.DAT (base_import.h), and erased once the base is complete.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/format/entry_names.h"
#include "common/format/listing.h"
#include "common/format/listing_kind.h"
#include "common/run/run_end.h"
#include "common/run/screens.h"
#include "importers/base_import.h"
#include "importers/echofiler.h"
#include "importers/importer.h"
#include "importers/unlisted.h"

namespace bbs {
namespace {

// The run ends at a base whose download directory is missing. Unlike the start-up's own stops,
// EXTENDED.DAT and FBASES.DAT are closed after the closing space.
[[noreturn]] void StopAtMissingDirectory(Session& session, ImportRun& run,
                                         std::string_view download_path) {
  Console& console = session.console;
  console.SetColour(kLightRed);
  console.WriteLine(std::string(download_path) + " - Directory Not Found.");
  if (std::string note = DriveMappingNote(session.host, download_path); !note.empty()) {
    console.WriteHostLine(note);
  }
  console.SetColour(kLightGrey);
  console.Write(" ");
  run.extended->Close();
  run.bases->Close();
  throw RunEnded{kExitStop};
}

}  // namespace

void ImportEchoListing(Session& session, ImportRun& run, std::int64_t base,
                       const FileBaseRecord& record) {
  if (record.is_cd_rom()) return;
  Console& console = session.console;
  ShowAreaLine(console, base, record.name(), " --  Importing...", kLightBlue);
  console.WriteLine();
  console.SetColour(kDarkGrey);

  const std::string download_path = record.download_path();
  const ListingFile& file = run.listing->file;
  // TIC files are as many listings as the folder holds; the check of a FILES.BBS there then
  // only tells whether the folder is there.
  const bool tic = file.by_extension;
  const Existence found =
      session.files.Check(download_path + std::string(tic ? kFilesBbs.name : file.name)).answer;
  if (found == Existence::kDirectoryMissing) StopAtMissingDirectory(session, run, download_path);
  std::vector<std::string> tics;
  if (tic) tics = TicFilesIn(session, download_path);
  const bool has_listing = tic ? !tics.empty() : found == Existence::kPresent;
  // Nothing to import but the folder's own files, with --unlisted; the base's .DIR file is not
  // touched otherwise.
  if (!has_listing && !run.unlisted) return;

  UnlistedFiles unlisted(session, run, download_path);
  if (!has_listing) {
    // A base without a listing is imported only when its folder holds a file to import.
    unlisted.Read();
    std::string name;
    std::uint32_t size = 0;
    if (!unlisted.Next(nullptr, name, size)) return;
    unlisted.Rewind();
  }

  const bool one_listing = has_listing && !tic;
  const std::string listing_path =
      one_listing ? download_path + std::string(file.opened_as) : std::string();
  Listing listing(session.files);
  if (one_listing) listing.Open(listing_path);
  if (run.listing->reads_past_ctrl_z) listing.ReadPastCtrlZ();

  RecordFile dir(session.files, file_entry::kSize);
  // A base imported from its folder alone erases no listing.
  OpenBaseDir(session, run, base, record, dir,
              BaseDirOf(record, run.data_path, kEchofilerProfile.dir_rule), has_listing);
  EntryNames names;
  if (run.keeps_names()) ReadEntryNames(dir, names);
  EntryNames* kept = run.keeps_names() ? &names : nullptr;

  BaseImport import(session, run, kEchofilerProfile, dir, download_path, kept);
  std::vector<TicToErase> erased_tics;
  if (has_listing && tic) erased_tics = ReadTicFiles(import, tics);
  if (one_listing) ReadListing(import, *run.listing, listing);
  if (run.unlisted) {
    // After the listing's own entries, the files it did not name.
    if (has_listing) unlisted.Read();
    import.ImportUnlisted(unlisted, names);
  }

  console.WriteLine();  // ends the progress line
  dir.Close();
  if (one_listing) {
    listing.Close();
    // The listing goes only once the base's records are written; the base is complete once it
    // is gone.
    Listing::Erase(session.files, listing_path);
  }
  if (!erased_tics.empty()) {
    // The TICs that gave entries go once the journal lists them, after the base's records: an
    // interrupted erasure is finished when the base is put back.
    session.journal.NoteErasures(erased_tics);
    for (const TicToErase& erased : erased_tics) {
      Listing::Erase(session.files, download_path + erased.name);
    }
  }
  session.journal.EndBase();
  import.hint().Show(console);
}

}  // namespace bbs
