#include "importers/echo_import.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/entry_names.h"
#include "common/format/listing.h"
#include "common/run/run_end.h"
#include "common/run/screens.h"
#include "common/util/ascii.h"
#include "importers/descript_listing.h"
#include "importers/dialect_hint.h"
#include "importers/echofiler.h"
#include "importers/entry_builder.h"
#include "importers/importer.h"
#include "importers/indented_listing.h"
#include "importers/unlisted.h"

namespace bbs {
namespace {

// The progress line of a file being imported.
void ShowImported(Console& console, std::string_view name) {
  std::string progress = "    ";
  progress += name;
  progress += "     ";
  console.WriteProgress(progress);
}

// An echo listing has one line per file: the name up to the first blank, the description from
// the 15th character when the 14th is a blank, else from the 14th. The first 54 characters of
// the description go into the .DIR entry, the next 50 into line 1 of an ExtendedRecord; the
// rest is dropped.
constexpr std::size_t kDescriptionColumn = 14;  // counted from 1
constexpr std::size_t kEntryDescriptionWidth = 54;

struct EchoLine {
  std::string_view name;
  std::string_view description;  // what goes into the .DIR entry
  std::string_view extended;     // empty when the description fits the entry
};

EchoLine SplitEchoLine(std::string_view line) {
  EchoLine split;
  // A line with no blank at all names no file: its name is empty and never resolves.
  std::size_t blank = line.find(' ');
  if (blank != std::string_view::npos) split.name = line.substr(0, blank);
  std::size_t start = kDescriptionColumn - 1;  // from 0
  if (line.size() > start && line[start] == ' ') ++start;
  if (line.size() > start) split.description = line.substr(start, kEntryDescriptionWidth);
  std::size_t rest = start + kEntryDescriptionWidth;
  if (line.size() > rest) split.extended = line.substr(rest, extended::kLineCapacity);
  return split;
}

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

// A file that is there: its name on the progress line, then its ExtendedRecord when its
// description runs on (first, so the entry never names a record not yet written), its entry.
// names, when given, gets the entry's name.
void AddEchoEntry(Session& session, ImportRun& run, RecordFile& dir, std::string_view name,
                  std::uint32_t size, std::string_view description,
                  std::span<const std::string> extended_lines, EntryNames* names) {
  ShowImported(session.console, name);
  EnterFile(session, run, kEchofilerProfile, dir, name, size, description, extended_lines, names);
}

// The size a listed file is entered with. Nothing, and nothing shown, for the listing itself
// (an entry for a file erased right after the import), for a name that is not a regular file
// there, and for a file whose name the base holds already (--skip-existing).
std::optional<std::uint32_t> ListedFileSize(Session& session, const ImportRun& run,
                                            const EntryNames* names,
                                            const std::string& download_path, std::string_view name,
                                            std::string_view listing = "FILES.BBS") {
  if (FoldedEqual(name, listing)) return std::nullopt;
  // The listing arrives from other systems: only a plain name inside the download directory
  // can resolve, so no line reaches any other file.
  ExistenceAnswer found = session.files.CheckListed(download_path, name);
  if (found.answer != Existence::kPresent) return std::nullopt;
  if (run.skip_existing && names != nullptr && HoldsFile(*names, name)) {
    return std::nullopt;
  }
  return found.size;
}

// A listing in the system's own format: one line a file.
void ReadEchoListing(Session& session, ImportRun& run, RecordFile& dir,
                     const std::string& download_path, Listing& listing, EntryNames* names,
                     DialectHint& hint) {
  while (!listing.AtEnd()) {
    std::string line = listing.ReadLine();
    if (line.empty()) continue;
    hint.Note(line);
    EchoLine split = SplitEchoLine(line);
    std::optional<std::uint32_t> size =
        ListedFileSize(session, run, names, download_path, split.name);
    if (!size) continue;
    if (auto inside =
            DescriptionInArchive(session, run, kEchofilerProfile, download_path, split.name)) {
      AddEchoEntry(session, run, dir, split.name, *size, inside->description, inside->extended,
                   names);
      continue;
    }
    std::vector<std::string> extended_lines;
    if (!split.extended.empty()) extended_lines.emplace_back(split.extended);
    AddEchoEntry(session, run, dir, split.name, *size, split.description, extended_lines, names);
  }
}

// A listing in the indented dialect (indented_listing.h): the same entries, console and
// ExtendedRecords, with the entry's lines found the dialect's way.
void ReadIndentedEchoListing(Session& session, ImportRun& run, RecordFile& dir,
                             const std::string& download_path, Listing& listing,
                             EntryNames* names) {
  IndentedListingReader reader(listing);
  std::string line;
  while (reader.NextEntry(line)) {
    IndentedEntryLine split = ParseIndentedEntryLine(line);
    std::optional<std::uint32_t> size =
        ListedFileSize(session, run, names, download_path, split.name);
    if (!size) continue;
    std::string description(split.description);
    if (description.empty()) reader.NextContinuation(description);
    StoredDescription stored = StoreDescription(kEchofilerProfile, description, reader.TakeRest());
    if (auto inside =
            DescriptionInArchive(session, run, kEchofilerProfile, download_path, split.name)) {
      stored = std::move(*inside);
    }
    AddEchoEntry(session, run, dir, split.name, *size, stored.description, stored.extended, names);
  }
}

// A DESCRIPT.ION (descript_listing.h): one line a file, its description split as a listing's.
void ReadDescriptEchoListing(Session& session, ImportRun& run, RecordFile& dir,
                             const std::string& download_path, Listing& listing,
                             EntryNames* names) {
  while (!listing.AtEnd()) {
    std::string line = listing.ReadLine();
    if (IsDescriptFiller(line)) continue;
    DescriptLine split = ParseDescriptLine(line);
    std::optional<std::uint32_t> size =
        ListedFileSize(session, run, names, download_path, split.name, kDescriptListingName);
    if (!size) continue;
    StoredDescription stored = StoreDescriptDescription(kEchofilerProfile, split.description);
    if (auto inside =
            DescriptionInArchive(session, run, kEchofilerProfile, download_path, split.name)) {
      stored = std::move(*inside);
    }
    AddEchoEntry(session, run, dir, split.name, *size, stored.description, stored.extended, names);
  }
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
  const bool descript = run.dialect == ListingDialect::kDescript;
  bool has_listing = false;
  switch (session.files.Check(download_path + (descript ? "DESCRIPT.ION" : "FILES.BBS")).answer) {
    case Existence::kPresent:
      has_listing = true;
      break;
    case Existence::kDirectoryMissing:
      StopAtMissingDirectory(session, run, download_path);
    default:
      // Nothing to import but the folder's own files, with --unlisted; the base's .DIR file is
      // not touched otherwise.
      if (!run.unlisted) return;
      break;
  }

  const std::string dir_path = record.dir_path(run.data_path, record.dir_place());
  UnlistedFiles unlisted(session, run, download_path);
  if (!has_listing) {
    // A base without a listing is imported only when its folder holds a file to import.
    unlisted.Read();
    std::string name;
    std::uint32_t size = 0;
    if (!unlisted.Next(nullptr, name, size)) return;
    unlisted.Rewind();
  }

  const std::string listing_path =
      has_listing ? download_path + (descript ? "DESCRIPT.ION" : "Files.BBS") : std::string();
  Listing listing(session.files);
  if (has_listing) listing.Open(listing_path);
  if (descript) listing.ReadPastCtrlZ();

  RecordFile dir(session.files, file_entry::kSize);
  // A base imported from its folder alone erases no listing.
  OpenBaseDir(session, run, base, record, dir, dir_path, record.dir_in_download_path(),
              has_listing);
  EntryNames names;
  if (run.keeps_names()) ReadEntryNames(dir, names);
  EntryNames* kept = run.keeps_names() ? &names : nullptr;

  DialectHint hint;
  if (has_listing && run.dialect == ListingDialect::kIndented) {
    ReadIndentedEchoListing(session, run, dir, download_path, listing, kept);
  } else if (has_listing && descript) {
    ReadDescriptEchoListing(session, run, dir, download_path, listing, kept);
  } else if (has_listing) {
    ReadEchoListing(session, run, dir, download_path, listing, kept, hint);
  }
  if (run.unlisted) {
    // After the listing's own entries, the files it did not name, with empty descriptions (or
    // with --diz those inside them).
    if (has_listing) unlisted.Read();
    // Room for as many names as the folder holds: its files are mostly in the base already,
    // or about to be.
    names.Reserve(std::max(names.size(), unlisted.size()));
    std::string name;
    std::uint32_t size = 0;
    while (unlisted.Next(&names, name, size)) {
      StoredDescription inside =
          DescriptionInArchive(session, run, kEchofilerProfile, download_path, name)
              .value_or(StoredDescription{});
      AddEchoEntry(session, run, dir, name, size, inside.description, inside.extended, &names);
    }
  }

  console.WriteLine();  // ends the progress line
  dir.Close();
  if (has_listing) {
    listing.Close();
    // The listing goes only once the base's records are written; the base is complete once it
    // is gone.
    Listing::Erase(session.files, listing_path);
  }
  session.journal.EndBase();
  hint.Show(console);
}

}  // namespace bbs
