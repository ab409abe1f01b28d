#include "importers/cd_import.h"

// ROMFILER's step for a base: its listing read into the base's .DIR file and EXTENDED.DAT
// (base_import.h), the run ending at a base whose download directory is missing.

#include <string>

#include "common/format/bbs_files.h"
#include "common/format/entry_names.h"
#include "common/format/listing.h"
#include "common/format/record_file.h"
#include "common/host/dos_file_system.h"
#include "common/run/own_files.h"
#include "common/run/run_end.h"
#include "common/run/screens.h"
#include "importers/base_import.h"
#include "importers/entry_updates.h"
#include "importers/romfiler.h"
#include "importers/unlisted.h"

namespace bbs {

void ImportCdListing(Session& session, ImportRun& run, std::int64_t base,
                     const FileBaseRecord& record) {
  // Without a range, only the CD-ROM bases are imported, as the usage screen says.
  if (!TakesBase(kRomfilerProfile, run, record)) return;
  Console& console = session.console;
  ShowAreaLine(console, base, record.name(), " --  Importing...", kLightBlue);

  RecordFile dir(session.files, file_entry::kSize);
  // A base that may rewrite entries in place (--update) is journaled and committed on its own:
  // its journal lists the records it rewrites, after its own announcements.
  OpenBaseDir(session, run, base, record, dir,
              BaseDirOf(record, run.data_path, kRomfilerProfile.dir_rule), false,
              /*batched=*/!run.update);
  EntryNames names(/*indexed=*/run.update);
  if (run.keeps_names()) ReadEntryNames(dir, names);
  EntryNames* kept = run.keeps_names() ? &names : nullptr;

  std::string download_path = record.download_path();
  BaseImport import(session, run, kRomfilerProfile, dir, download_path, kept);
  EntryUpdates updates(dir, *run.extended);
  if (run.update) import.set_updates(&updates);
  const ListingFile& file = run.listing->file;
  std::string listing_path = download_path + std::string(file.opened_as);
  // With --unlisted, the files of the folder that have no entry; a name that is not a DOS
  // name is reported as a listed one is.
  auto import_unlisted = [&] {
    if (!run.unlisted) return;
    UnlistedFiles files(
        session, run, download_path,
        [&](std::string_view name) { ShowNotFound(session.console, download_path, name); },
        [&](std::string_view name, Refusal why) {
          ShowRefused(session.console, download_path, name, why, /*open_line=*/true);
        });
    files.Read();
    import.ImportUnlisted(files, names);
  };
  const DosResult<Found> found = session.files.Check(listing_path);
  if (Finds(found, Existence::kDirectoryMissing)) {
    console.SetColour(kLightGrey);
    console.WriteLine("Directory Not Found - " + download_path);
    if (std::string note = DriveMappingNote(session.host, download_path); !note.empty()) {
      console.WriteHostLine(note);
    }
    throw RunEnded{kExitStop};
  }
  if (Finds(found, Existence::kPresent)) {
    Listing listing(session.files);
    listing.Open(listing_path);
    // The listing read is one of the installation's files while it is read.
    session.files.SetListingFile(listing_path);
    if (run.listing->reads_past_ctrl_z) listing.ReadPastCtrlZ();
    run.listing->read(import, listing);
    import_unlisted();
    session.files.SetListingFile({});
    import.FinishUpdates();
    dir.Close();
    listing.Close();
  } else {
    // A listing whose look-up fails, or that is refused, is none, without a word: only the
    // folder's own files are imported.
    if (FindsNoFile(found)) {
      console.SetColour(kLightGrey);
      console.WriteLine("File Not Found - " + download_path + std::string(file.name));
    }
    import_unlisted();
    import.FinishUpdates();
    dir.Close();
  }
  // " Done." once the base's batch is on disk.
  EndBaseBeforeItsLine(session, run.at_last_base);

  console.SetColour(kDarkGrey);
  console.WriteLine(" Done.");
  import.hint().Show(console);
}

}  // namespace bbs
