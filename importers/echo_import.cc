#include "importers/echo_import.h"

// ECHOFILER's step for a base: its listing, when its download folder holds one, read into the
// base's .DIR file and EXTENDED.DAT (base_import.h), and erased once the base is complete.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/format/entry_names.h"
#include "common/format/listing.h"
#include "common/format/listing_file.h"
#include "common/host/failure.h"
#include "common/run/run_end.h"
#include "common/run/screens.h"
#include "importers/base_import.h"
#include "importers/echofiler.h"
#include "importers/entry_updates.h"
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

// Erases a listing or a TIC the run read, only while its name is still that file (identity);
// true when it was replaced since, and stays.
bool EraseRead(Session& session, const std::string& dos_path, const HostFileInfo& identity,
               const PinnedFolder& folder) {
  DosResult<DosFileSystem::Erased> erased = session.files.EraseIfStill(dos_path, identity, folder);
  if (erased.failed()) FailIo(std::move(erased), std::source_location::current());
  return erased.value() == DosFileSystem::Erased::kReplaced;
}

// The line of a file erased by name that is another file now:
//   C:\BBS\FILES\NEWUP\FILES.BBS is not the listing this run read; it was left in place.
void ShowLeftInPlace(Console& console, std::string_view dos_path, std::string_view what) {
  console.SetColour(kLightGrey);
  console.WriteLine(std::string(dos_path) + " is not " + std::string(what) +
                    "; it was left in place.");
  console.SetColour(kDarkGrey);
}

}  // namespace

void ImportEchoListing(Session& session, ImportRun& run, std::int64_t base,
                       const FileBaseRecord& record) {
  if (!TakesBase(kEchofilerProfile, run, record)) return;
  Console& console = session.console;
  ShowAreaLine(console, base, record.name(), " --  Importing...", kLightBlue);
  console.WriteLine();
  console.SetColour(kDarkGrey);

  const std::string download_path = record.download_path();
  // A base before it in the batch that erases files in this folder is on disk first, its
  // listing or TICs gone: this base reads the folder as that base left it.
  session.journal.BeforeReadingFolder(download_path);
  const ListingFile& file = run.listing->file;
  // TIC files are as many listings as the folder holds; the check of a FILES.BBS there then
  // only tells whether the folder is there.
  const bool tic = file.tic_files;
  // A listing whose look-up fails is none.
  const DosResult<Found> found =
      session.files.Check(download_path + std::string(tic ? kFilesBbs.name : file.name));
  if (Finds(found, Existence::kDirectoryMissing)) {
    StopAtMissingDirectory(session, run, download_path);
  }
  std::vector<std::string> tics;
  if (tic) tics = TicFilesIn(session, download_path);
  const bool has_listing = tic ? !tics.empty() : Finds(found, Existence::kPresent);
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
  // The folder the listing or the TICs are read from, pinned from here to their erase.
  PinnedFolder folder;
  if (has_listing)
    session.files.PinFolderOf(one_listing ? listing_path : download_path + tics.front(), folder);
  Listing listing(session.files);
  HostFileInfo listing_read;
  if (one_listing) {
    listing.Open(listing_path);
    if (int err = listing.Identify(listing_read); err != 0) {
      FailIo(DosErrorFromErrno(err), std::source_location::current(),
             {"read", listing_path, {}, err});
    }
    // The listing read is one of the installation's files while the base is imported.
    session.files.SetListingFile(listing_path);
  }
  if (run.listing->reads_past_ctrl_z) listing.ReadPastCtrlZ();

  RecordFile dir(session.files, file_entry::kSize);
  // A base imported from its folder alone erases no listing.
  OpenBaseDir(session, run, base, record, dir,
              BaseDirOf(record, run.data_path, kEchofilerProfile.dir_rule), has_listing,
              /*batched=*/!run.update);
  // A listing the run could not erase once its base is on disk would leave the journal to finish
  // the erasure: a folder the run may not write stops the run here,
  // before the base's records reach a file.
  if (has_listing) {
    const std::string first = one_listing ? listing_path : download_path + tics.front();
    if (DosResult<> erasable = session.files.CheckErasable(first); erasable.failed()) {
      FailIo(std::move(erasable), std::source_location::current());
    }
  }
  EntryNames names(/*indexed=*/run.update);
  if (run.keeps_names()) ReadEntryNames(dir, names);
  EntryNames* kept = run.keeps_names() ? &names : nullptr;

  BaseImport import(session, run, kEchofilerProfile, dir, download_path, kept);
  EntryUpdates updates(dir, *run.extended);
  if (run.update) import.set_updates(&updates);
  std::vector<TicToErase> erased_tics;
  if (has_listing && tic) erased_tics = ReadTicFiles(import, tics);
  if (one_listing) run.listing->read(import, listing);
  if (run.unlisted) {
    // After the listing's own entries, the files it did not name.
    if (has_listing) unlisted.Read();
    import.ImportUnlisted(unlisted, names);
  }

  session.files.SetListingFile({});
  console.WriteLine();  // ends the progress line
  import.FinishUpdates();
  dir.Close();
  if (one_listing) listing.Close();
  if (session.journal.joined()) {
    // The listing or the TICs go once the batch's records are on disk, at its commit; a file put
    // in place of one since it was read is another's, and stays: the base is complete with what
    // this run read. A listing is known by its device, inode and size.
    BaseErasures erasures;
    erasures.listing = &file;
    erasures.download_path = download_path;
    if (one_listing) {
      erasures.files.push_back({std::string(file.opened_as),
                                {.device = listing_read.device,
                                 .inode = listing_read.inode,
                                 .size = listing_read.size}});
    }
    erasures.files.insert(erasures.files.end(), erased_tics.begin(), erased_tics.end());
    if (!erasures.files.empty()) {
      erasures.folder = std::move(folder);
      session.journal.set_erasure_left([&console](const std::string& dos_path,
                                                  const ListingFile& erased) {
        ShowLeftInPlace(console, dos_path,
                        erased.tic_files ? "the TIC this run read" : "the listing this run read");
      });
      session.journal.NoteBatchErasures(std::move(erasures));
    }
    EndBaseBeforeItsLine(session, run.at_last_base);
    import.hint().Show(console);
    return;
  }
  if (one_listing) {
    // The listing goes only once the base's records are written; the base is complete once it
    // is gone. One put in its place since it was read is another's, and stays: the base is
    // complete with what this run read.
    if (EraseRead(session, listing_path, listing_read, folder)) {
      ShowLeftInPlace(console, listing_path, "the listing this run read");
    }
  }
  if (!erased_tics.empty()) {
    // The TICs that gave entries go once the journal lists them, after the base's records: an
    // interrupted erasure is finished when the base is put back.
    session.journal.NoteErasures(erased_tics);
    for (const TicToErase& erased : erased_tics) {
      const std::string tic_path = download_path + erased.name;
      HostFileInfo read;
      read.device = erased.identity.device;
      read.inode = erased.identity.inode;
      if (EraseRead(session, tic_path, read, folder)) {
        ShowLeftInPlace(console, tic_path, "the TIC this run read");
      }
    }
  }
  EndJournaledBase(session);
  import.hint().Show(console);
}

}  // namespace bbs
