#pragma once

// The front half that ROMFILER and ECHOFILER share: the banner and usage screen, the four
// parameters checked in order, the uploader found in USERS.DAT, the base range chosen, FBASES.DAT
// and EXTENDED.DAT opened, and the walk over the bases, each handed to the program's own step.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/confined_archive_reader.h"
#include "common/format/listing_file.h"
#include "common/format/record_file.h"
#include "common/format/records.h"
#include "common/run/options.h"
#include "common/run/program.h"
#include "common/run/screens.h"
#include "importers/description.h"
#include "importers/importer_profile.h"
#include "importers/listing_kinds.h"

namespace bbs {

// What the leading options chose for the run.
struct ImportOptions {
  const ListingKind* listing = &kDefaultListingKind;  // --listing=
  bool diz = false;  // --diz: descriptions from inside the archives
  // --skip-existing: a listed file whose name the base's .DIR file already holds (or this run
  // gave an entry) gets no new entry.
  bool skip_existing = false;
  // --unlisted: the files in a base's download folder that have no entry get one (unlisted.h).
  bool unlisted = false;
  // --update: a listed file whose name the base already holds updates that entry in place.
  bool update = false;
};

// What a per-base step works with, for the whole run: the options given (run.listing,
// run.unlisted, ...), and what the run found and holds open.
struct ImportRun : ImportOptions {
  explicit ImportRun(const ImportOptions& given) : ImportOptions(given) {}
  std::string data_path;  // ends in its separator
  std::uint16_t ratio = 0;
  std::uint16_t uploader_number = 0;
  std::string uploader_name;
  bool bases_given = false;        // parameter 4 was given
  bool at_last_base = false;       // the step is at the range's last base
  RecordFile* bases = nullptr;     // FBASES.DAT, open for the whole walk
  RecordFile* extended = nullptr;  // EXTENDED.DAT, open for the whole walk
  // With --diz, what reads the descriptions inside archives; null without.
  ConfinedArchiveReader* archive_descriptions = nullptr;
  // Whether a base's step keeps the names of its entries (EntryNames): for any of the options.
  bool keeps_names() const { return skip_existing || unlisted || update; }
  // The .DIR file names of every base in FBASES.DAT, once --unlisted has needed them: none of
  // them is ever offered as a download.
  std::optional<std::vector<std::string>> dir_file_names;
};

using BaseStep = std::function<void(Session& session, ImportRun& run, std::int64_t base,
                                    const FileBaseRecord& record)>;

// Opens a base's .DIR file (created when the existence check finds none) positioned at its end,
// and begins the base's journal: from here until the journal's EndBase, the base is all or
// nothing. where is the .DIR file (BaseDirOf with the program's dir_rule); erases_listing says
// that the base erases its listing (the run's kind's file) once complete.
// A batched base (ROMFILER's) joins a batch of bases committed as one.
void OpenBaseDir(Session& session, ImportRun& run, std::int64_t base, const FileBaseRecord& record,
                 RecordFile& dir, const BaseDir& where, bool erases_listing, bool batched = false);
// Whether the run imports the base of record, as profile's BasesTaken says.
bool TakesBase(const ImporterProfile& profile, const ImportRun& run, const FileBaseRecord& record);
// Appends entry at the .DIR file's position. With more, the ExtendedRecord goes to the end of
// EXTENDED.DAT first and the entry names it: no pointer on disk ever names a record that is not
// there yet.
void AppendEntry(ImportRun& run, RecordFile& dir, FileEntryRecord entry,
                 const ExtendedRecord* more);
class EntryNames;
// A file that gets an entry built as profile builds it, of size bytes and with description:
// its ExtendedRecord of extended_lines first when there are any, then the entry (AppendEntry);
// names, when given, gets the entry's name.
void EnterFile(Session& session, ImportRun& run, const ImporterProfile& profile, RecordFile& dir,
               std::string_view name, std::uint32_t size, std::string_view description,
               std::span<const std::string> extended_lines, EntryNames* names);
// With --diz, the description inside the archive at download_path + name (a name the listing
// gave, already found there), stored as profile stores a listing's: its first line for the .DIR
// entry (ECHOFILER: its first 54 characters), the next four as the lines of its ExtendedRecord
// (none for a description of one line). Nothing without --diz, or when the file holds no
// description or cannot be read: the entry keeps the listing's description. An archive refused
// for what it would cost (confined_archive_reader.h) gets one console line that names it.
std::optional<StoredDescription> DescriptionInArchive(Session& session, ImportRun& run,
                                                      const ImporterProfile& profile,
                                                      std::string_view download_path,
                                                      std::string_view name);
// An ExtendedRecord holding lines (at most its line count), from its first line on.
ExtendedRecord ExtendedRecordOf(std::span<const std::string> lines);
// The usage screen, then the run ends with exit code 1.
[[noreturn]] void ShowImporterUsage(Console& console, const ImporterProfile& profile);

// Runs the whole importer: start-up, the walk over the bases with step, and the end of the run.
void RunImporter(Session& session, const Arguments& arguments, const ImporterProfile& profile,
                 const BaseStep& step, const ImportOptions& options = {});

// The option table (options.h) of the importer whose listings come from origin, its --listing
// taking the kinds it reads (ReadsKind).
std::span<const KnownOption> ImporterOptions(ListingOrigin origin);

// The importers' leading options: --help, --version, --dry-run, --diz, --listing= (each kind of
// kListingKinds the program reads), --skip-existing, --unlisted and --update.
// Answers --help and --version, or reports a --listing= value it does not know, and gives the
// exit code; otherwise runs the importer with step.
int RunImporterProgram(Platform& platform, const Arguments& arguments,
                       const ImporterProfile& profile, const BaseStep& step);

}  // namespace bbs
