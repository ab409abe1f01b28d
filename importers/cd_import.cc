#include "importers/cd_import.h"

// ROMFILER's listing format. A file entry line holds the file name from its first character up
// to the first blank and its description from the 14th character on:
//
//   GAME.ZIP     A game for two players
//    >           with a level editor
//    >           and a soundtrack
//
// A line whose second character is ">" continues the description of the entry above it; its
// text runs from the third character. Up to four continuation lines are kept, each as " " and
// its text, in one ExtendedRecord of EXTENDED.DAT; the entry's extended description pointer
// names that record. Empty lines are skipped.
//
// Nothing on disk may ever point at an ExtendedRecord that is not there, and an entry once on
// disk is never rewritten (the BBS may be reading the file): an entry is held until the next
// entry line or the end of the listing has shown that its continuation lines are all in; then
// its ExtendedRecord, when it has one, is appended first and the entry with its pointer after.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/format/entry_names.h"
#include "common/format/listing.h"
#include "common/format/record_file.h"
#include "common/host/dos_file_system.h"
#include "common/run/run_end.h"
#include "common/run/screens.h"
#include "importers/descript_listing.h"
#include "importers/dialect_hint.h"
#include "importers/entry_builder.h"
#include "importers/indented_listing.h"
#include "importers/romfiler.h"
#include "importers/unlisted.h"

namespace bbs {
namespace {

// A listed file that is not there: its message, and no entry.
void ShowNotFound(Console& console, std::string_view download_path, std::string_view name) {
  console.SetColour(kLightGrey);
  console.WriteLine();
  std::string message = "File not found - ";
  message += download_path;
  message += name;
  console.WriteLine(message);
  console.Write("  -- File not imported into Rengade  ");
}

// A listed file whose name the base already holds (--skip-existing): this line, and no entry.
void ShowAlreadyInBase(Console& console, std::string_view download_path, std::string_view name) {
  console.SetColour(kLightGrey);
  console.WriteLine();
  std::string message = "File already in base - ";
  message += download_path;
  message += name;
  console.Write(message);
}

// The size a listed file is entered with: 0 when its check fails in any other way than "no
// such file" (a directory that cannot be searched still gives an entry). Nothing, after the
// line that says why, for a file that is not there or whose name the base already holds.
std::optional<std::uint32_t> ListedFileSize(Session& session, const ImportRun& run,
                                            const EntryNames* names, std::string_view download_path,
                                            std::string_view name) {
  ExistenceAnswer found = session.files.CheckListed(download_path, name);
  if (found.answer == Existence::kFileMissing) {
    ShowNotFound(session.console, download_path, name);
    return std::nullopt;
  }
  if (run.skip_existing && names != nullptr && HoldsFile(*names, name)) {
    ShowAlreadyInBase(session.console, download_path, name);
    return std::nullopt;
  }
  return found.answer == Existence::kPresent ? found.size : 0;
}

constexpr std::size_t kDescriptionColumn = 13;  // the description starts at the 14th character
constexpr std::size_t kContinuationTextColumn = 2;

bool IsContinuation(std::string_view line) { return line.size() >= 2 && line[1] == '>'; }

// The file name of an entry line: its text before the first blank. A line that starts with a
// blank, or holds no blank at all, names no file.
std::string_view ListedName(std::string_view line) {
  std::size_t blank = line.find(' ');
  return blank == std::string_view::npos ? std::string_view() : line.substr(0, blank);
}

// One listing being read into a base's .DIR file and EXTENDED.DAT.
class CdListingReader {
 public:
  // names, when given, holds the base's entry names, and gets those of the entries added.
  CdListingReader(Session& session, ImportRun& run, RecordFile& dir, std::string download_path,
                  EntryNames* names)
      : session_(session),
        run_(run),
        dir_(dir),
        download_path_(std::move(download_path)),
        names_(names),
        uploader_{run.ratio, run.uploader_number, run.uploader_name} {}

  void Read(Listing& listing, DialectHint& hint) {
    while (!listing.AtEnd()) {
      std::string line = listing.ReadLine();
      if (line.empty()) continue;
      if (IsContinuation(line)) {
        AddContinuation(line);
      } else {
        hint.Note(line);
        AddEntry(line);
      }
    }
    WriteHeldEntry();
  }

 private:
  void AddContinuation(std::string_view line) {
    if (!held_) return;
    ++line_count_;
    if (line_count_ > extended::kLineCount) return;  // from the fifth line on, text is dropped
    std::string text = " ";
    text += line.substr(kContinuationTextColumn);
    collected_.set_line(line_count_ - 1, text);
  }

  void AddEntry(std::string_view line) {
    WriteHeldEntry();
    std::string_view name = ListedName(line);
    std::optional<std::uint32_t> size =
        ListedFileSize(session_, run_, names_, download_path_, name);
    if (!size) return;
    std::string_view description =
        line.size() > kDescriptionColumn ? line.substr(kDescriptionColumn) : std::string_view();
    // With --diz, the archive's own description takes the place of the listing's, continuation
    // lines and all.
    inside_ = DescriptionInArchive(session_, run_, kRomfilerProfile, download_path_, name);
    if (inside_) description = inside_->description;
    entry_ = BuildEntry(kRomfilerProfile, name, *size, description, file_entry::kNoExtended,
                        uploader_, session_.host.Today());
    if (names_ != nullptr) names_->Add(entry_.file_name());
    held_ = true;
    line_count_ = 0;
    collected_ = ExtendedRecord();
  }

  // The entry held, with its ExtendedRecord written before it when it has continuation lines.
  void WriteHeldEntry() {
    if (!held_) return;
    held_ = false;
    if (inside_) {
      ExtendedRecord more = ExtendedRecordOf(inside_->extended);
      AppendEntry(run_, dir_, entry_, inside_->extended.empty() ? nullptr : &more);
      return;
    }
    AppendEntry(run_, dir_, entry_, line_count_ > 0 ? &collected_ : nullptr);
  }

  Session& session_;
  ImportRun& run_;
  RecordFile& dir_;
  std::string download_path_;
  EntryNames* names_;
  EntryUploader uploader_;

  bool held_ = false;           // an entry waits for its continuation lines
  FileEntryRecord entry_;       // the entry held
  std::size_t line_count_ = 0;  // continuation lines seen for it
  ExtendedRecord collected_;
  std::optional<StoredDescription> inside_;  // the held entry's description from its archive
};

// A listing in the indented dialect (indented_listing.h): the same entries, ExtendedRecords and
// console, with the entry's lines found the dialect's way. An entry is written once its
// continuation lines are all read, its ExtendedRecord first.
void ReadIndentedCdListing(Session& session, ImportRun& run, RecordFile& dir,
                           const std::string& download_path, Listing& listing, EntryNames* names) {
  IndentedListingReader reader(listing);
  std::string line;
  while (reader.NextEntry(line)) {
    IndentedEntryLine split = ParseIndentedEntryLine(line);
    std::optional<std::uint32_t> size =
        ListedFileSize(session, run, names, download_path, split.name);
    if (!size) continue;  // its continuation lines are skipped by the next NextEntry
    std::string description(split.description);
    if (description.empty()) reader.NextContinuation(description);
    StoredDescription stored = StoreDescription(kRomfilerProfile, description, reader.TakeRest());
    if (auto inside =
            DescriptionInArchive(session, run, kRomfilerProfile, download_path, split.name)) {
      stored = std::move(*inside);
    }
    EnterFile(session, run, kRomfilerProfile, dir, split.name, *size, stored.description,
              stored.extended, names);
  }
}

// The files of the folder that have no entry (--unlisted), each with an empty description, or
// with --diz the one inside it. A name that is not a DOS name is reported as a listed one is.
void ImportUnlistedCdFiles(Session& session, ImportRun& run, RecordFile& dir,
                           const std::string& download_path, EntryNames& names) {
  UnlistedFiles files(session, run, download_path, [&](std::string_view name) {
    ShowNotFound(session.console, download_path, name);
  });
  files.Read();
  // Room for as many names as the folder holds: its files are mostly in the base already,
  // or about to be.
  names.Reserve(std::max(names.size(), files.size()));
  std::string name;
  std::uint32_t size = 0;
  while (files.Next(&names, name, size)) {
    // With --diz, the description inside the archive when it holds one; otherwise none.
    StoredDescription inside =
        DescriptionInArchive(session, run, kRomfilerProfile, download_path, name)
            .value_or(StoredDescription{});
    EnterFile(session, run, kRomfilerProfile, dir, name, size, inside.description, inside.extended,
              &names);
  }
}

// A DESCRIPT.ION (descript_listing.h): one line a file, its description split into the entry and
// the ExtendedRecord.
void ReadDescriptCdListing(Session& session, ImportRun& run, RecordFile& dir,
                           const std::string& download_path, Listing& listing, EntryNames* names) {
  while (!listing.AtEnd()) {
    std::string line = listing.ReadLine();
    if (IsDescriptFiller(line)) continue;
    DescriptLine split = ParseDescriptLine(line);
    std::optional<std::uint32_t> size =
        ListedFileSize(session, run, names, download_path, split.name);
    if (!size) continue;
    StoredDescription stored = StoreDescriptDescription(kRomfilerProfile, split.description);
    if (auto inside =
            DescriptionInArchive(session, run, kRomfilerProfile, download_path, split.name)) {
      stored = std::move(*inside);
    }
    EnterFile(session, run, kRomfilerProfile, dir, split.name, *size, stored.description,
              stored.extended, names);
  }
}

}  // namespace

void ImportCdListing(Session& session, ImportRun& run, std::int64_t base,
                     const FileBaseRecord& record) {
  // Without a range, only the CD-ROM bases are imported, as the usage screen says.
  if (!run.bases_given && !record.is_cd_rom()) return;
  Console& console = session.console;
  ShowAreaLine(console, base, record.name(), " --  Importing...", kLightBlue);

  RecordFile dir(session.files, file_entry::kSize);
  std::string dir_path = record.dir_path(run.data_path, FileBaseRecord::DirPlace::kDataPath);
  OpenBaseDir(session, run, base, record, dir, dir_path, false, false);
  EntryNames names;
  if (run.keeps_names()) ReadEntryNames(dir, names);
  EntryNames* kept = run.keeps_names() ? &names : nullptr;

  std::string download_path = record.download_path();
  const bool descript = run.dialect == ListingDialect::kDescript;
  std::string listing_path = download_path + (descript ? "DESCRIPT.ION" : "Files.BBS");
  DialectHint hint;
  switch (session.files.Check(listing_path).answer) {
    case Existence::kDirectoryMissing:
      console.SetColour(kLightGrey);
      console.WriteLine("Directory Not Found - " + download_path);
      if (std::string note = DriveMappingNote(session.host, download_path); !note.empty()) {
        console.WriteHostLine(note);
      }
      throw RunEnded{kExitStop};
    case Existence::kFileMissing:
      console.SetColour(kLightGrey);
      console.WriteLine("File Not Found - " + download_path +
                        (descript ? "DESCRIPT.ION" : "FILES.BBS"));
      [[fallthrough]];
    case Existence::kOther:
      if (run.unlisted) ImportUnlistedCdFiles(session, run, dir, download_path, names);
      dir.Close();
      break;
    case Existence::kPresent: {
      Listing listing(session.files);
      listing.Open(listing_path);
      if (descript) listing.ReadPastCtrlZ();
      if (run.dialect == ListingDialect::kIndented) {
        ReadIndentedCdListing(session, run, dir, download_path, listing, kept);
      } else if (descript) {
        ReadDescriptCdListing(session, run, dir, download_path, listing, kept);
      } else {
        CdListingReader reader(session, run, dir, download_path, kept);
        reader.Read(listing, hint);
      }
      if (run.unlisted) ImportUnlistedCdFiles(session, run, dir, download_path, names);
      dir.Close();
      listing.Close();
      break;
    }
  }
  session.journal.EndBase();

  console.SetColour(kDarkGrey);
  console.WriteLine(" Done.");
  hint.Show(console);
}

}  // namespace bbs
