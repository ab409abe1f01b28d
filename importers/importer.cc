#include "importers/importer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/format/entry_names.h"
#include "common/format/parsers.h"
#include "common/host/archive_child.h"
#include "common/host/archive_library.h"
#include "common/journal/journal.h"
#include "common/run/options.h"
#include "common/run/own_files.h"
#include "importers/entry_builder.h"

namespace bbs {

void ShowImporterUsage(Console& console, const ImporterProfile& profile) {
  ShowUsage(
      console, profile.identity, profile.usage_syntax,
      {
          {"user#:", {profile.usage_user_line, "      \"uploaded by\" for all imported files."}},
          {"FPcompRatio:  ",
           {"Your Renegade file point compensation ratio.  Specified in",
            "      the format of \"1 point per X k uploaded\".  If you don't use",
            "      file points then specify 0 and then no file points will be assigned."}},
          {"Path to Data Files:  ", {"The full path to your Renegade data files."}},
          {"bases:  ",
           {"Optional.  To specify a range of which bases to import to.",
            "         Example -->  1-3 - does bases 1 thru 3",
            "         Example -->  2 - does just base 2", profile.usage_default_bases[0],
            profile.usage_default_bases[1]}},
      });
}

namespace {

// A stop that closes a file after its message, as the start-up's own checks do. A failing
// close is reported at the stop that asked for it, so each stop's close has its own location.
[[noreturn]] void StopAndClose(
    Console& console, const StopMessage& message, RecordFile& file,
    const std::source_location& where = std::source_location::current()) {
  StopWithError(console, message, [&] { file.Close(where); });
}

}  // namespace

void OpenBaseDir(Session& session, ImportRun& run, std::int64_t base, const FileBaseRecord& record,
                 RecordFile& dir, const BaseDir& where, bool erases_listing, bool batched) {
  // A file found there after all is put back by cutting off only what this run appends.
  OpenJournaledDir(session, dir, where, [&](bool dir_created) {
    session.journal.BeginAppending({.base = {.number = static_cast<std::uint32_t>(base),
                                             .image = record.bytes(),
                                             .dir_place = where.place,
                                             .dir_created = dir_created},
                                    .dir = dir,
                                    .extended = *run.extended,
                                    .erased_listing = erases_listing ? &run.listing->file : nullptr,
                                    .batched = batched});
  });
  dir.Seek(dir.Count());
}

bool TakesBase(const ImporterProfile& profile, const ImportRun& run, const FileBaseRecord& record) {
  switch (profile.bases_taken) {
    case BasesTaken::kCdRomsUnlessRanged:
      return run.bases_given || record.is_cd_rom();
    case BasesTaken::kNeverCdRoms:
      return !record.is_cd_rom();
  }
  return false;
}

void AppendEntry(ImportRun& run, RecordFile& dir, FileEntryRecord entry,
                 const ExtendedRecord* more) {
  // entry is this function's own copy, so the record number set below does not reach the caller's.
  // Without more, the entry keeps the extended value it came with.
  if (more != nullptr) {
    RecordFile& extended = *run.extended;
    // Records count from 0, so the count before the write is the number of the new record: with 10
    // records there, the new one is number 10 and the entry stores 10.
    std::int64_t position = extended.Count();
    extended.Seek(position);
    extended.Write(more->bytes());
    entry.set_extended(static_cast<std::int32_t>(position));
  }
  dir.Write(entry.bytes());
}

void EnterFile(Session& session, ImportRun& run, const ImporterProfile& profile, RecordFile& dir,
               std::string_view name, std::uint32_t size, std::string_view description,
               std::span<const std::string> extended_lines, EntryNames* names) {
  const EntryUploader uploader{run.ratio, run.uploader_number, run.uploader_name};
  FileEntryRecord entry =
      BuildEntry(profile, name, size, description, uploader, session.host.Today());
  ExtendedRecord more = ExtendedRecordOf(extended_lines);
  const auto record = static_cast<std::uint32_t>(dir.Position());
  AppendEntry(run, dir, entry, extended_lines.empty() ? nullptr : &more);
  ++session.tally.current().added;
  if (names != nullptr) names->Add(entry.file_name(), record);
}

namespace {

// The line an archive that was not read gets: what it would have cost, and that the listing's
// description stands.
void ShowArchiveRefused(Console& console, std::string_view dos_path, ArchiveRefusal why) {
  // The limits in whole units, as the line says them.
  static_assert(kArchiveWorkMilliseconds % 1000 == 0 && kArchiveMemoryMax % (1024 * 1024) == 0);
  std::string reason;
  switch (why) {
    case ArchiveRefusal::kOverTime:
      reason =
          "it needs more than " + std::to_string(kArchiveWorkMilliseconds / 1000) + " s of work";
      break;
    case ArchiveRefusal::kOverMemory:
      reason = "it needs more than " + std::to_string(kArchiveMemoryMax / (1024 * 1024)) +
               " MiB of memory";
      break;
    case ArchiveRefusal::kReaderFailed:
    case ArchiveRefusal::kNone:
      reason = "its reader failed on it";
      break;
    case ArchiveRefusal::kNoReader:
      reason = "no confined reader can run here";
      break;
  }
  if (!console.at_line_start()) console.WriteLine();
  console.SetColour(kYellow);
  console.WriteLine("Archive not read - " + std::string(dos_path) + ": " + reason +
                    "; the listing's description is kept.");
  console.SetColour(kLightGrey);
}

}  // namespace

std::optional<StoredDescription> DescriptionInArchive(Session& session, ImportRun& run,
                                                      const ImporterProfile& profile,
                                                      std::string_view download_path,
                                                      std::string_view name) {
  if (run.archive_descriptions == nullptr) return std::nullopt;
  std::string path(download_path);
  path += name;
  ArchiveReading reading = run.archive_descriptions->ReadFile(session.files, path);
  if (reading.refusal != ArchiveRefusal::kNone) {
    ++session.tally.current().archives_not_read;
    ShowArchiveRefused(session.console, path, reading.refusal);
  }
  std::vector<std::string>& lines = reading.lines;
  if (lines.empty()) return std::nullopt;
  StoredDescription stored;
  stored.description = std::move(lines.front());
  stored.description.resize(std::min(stored.description.size(), profile.archive_description_width));
  std::size_t last = std::min(lines.size(), 1 + extended::kLineCount);
  stored.extended.assign(
      std::make_move_iterator(lines.begin() + 1),
      std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(last)));
  // Empty lines after the last one with text make no ExtendedRecord lines.
  while (!stored.extended.empty() && stored.extended.back().empty()) stored.extended.pop_back();
  return stored;
}

ExtendedRecord ExtendedRecordOf(std::span<const std::string> lines) {
  ExtendedRecord record;
  // Performs no length check of its own, so callers must pass at most the record's line count, as
  // DescriptionInArchive does by its cut.
  for (std::size_t i = 0; i < lines.size(); ++i) record.set_line(i, lines[i]);
  return record;
}

namespace {

// "listing format: renegade (default), indented, descript, tic": the kinds of kListingKinds in
// their order that an importer whose listings come from origin reads, so that a kind is named by
// --help with nothing more than its row there.
struct ListingHelp {
  // A fixed buffer, since the text is built at compile time. If the listing kinds outgrow 160
  // characters, the write past the end is no constant expression and the build stops.
  std::array<char, 160> text{};
  std::size_t size = 0;
};
constexpr ListingHelp MakeListingHelp(ListingOrigin origin) {
  ListingHelp help;
  auto put = [&help](std::string_view words) {
    for (char c : words) help.text[help.size++] = c;
  };
  put("listing format: ");
  bool first = true;
  for (const ListingKind& kind : kListingKinds) {
    if (!ReadsKind(origin, kind)) continue;
    if (!first) put(", ");
    first = false;
    put(kind.option);
    if (&kind == &kDefaultListingKind) put(" (default)");
  }
  return help;
}
constexpr ListingHelp kCdListingHelp = MakeListingHelp(ListingOrigin::kCdRom);
constexpr ListingHelp kEchoListingHelp = MakeListingHelp(ListingOrigin::kFileEcho);

constexpr std::array<KnownOption, 12> ImporterOptionTable(const ListingHelp& listing) {
  return {
      kStandardOptions[0],
      kStandardOptions[1],
      kStandardOptions[2],
      kDryRunOption,
      {"--listing", OptionId::kListing, true, std::string_view(listing.text.data(), listing.size),
       "FORMAT"},
      {"--diz", OptionId::kDiz, false, "descriptions from each archive's FILE_ID.DIZ or DESC.SDI"},
      {"--skip-existing", OptionId::kSkipExisting, false,
       "add no listed file whose name the base already holds"},
      {"--unlisted", OptionId::kUnlisted, false,
       "also add the files in each base's folder that have no entry"},
      {"--update", OptionId::kUpdate, false,
       "update in place an entry whose file the base already holds"},
      kSummaryOption,
      kReportOption,
  };
}
constexpr auto kCdImporterOptions = ImporterOptionTable(kCdListingHelp);
constexpr auto kEchoImporterOptions = ImporterOptionTable(kEchoListingHelp);

}  // namespace

std::span<const KnownOption> ImporterOptions(ListingOrigin origin) {
  return origin == ListingOrigin::kFileEcho ? std::span<const KnownOption>(kEchoImporterOptions)
                                            : std::span<const KnownOption>(kCdImporterOptions);
}

namespace {

// "--listing=renegade (the default), --listing=indented or --listing=descript": the kinds
// profile reads.
std::string ListingChoices(const ImporterProfile& profile) {
  std::vector<std::string_view> options;
  for (const ListingKind& kind : kListingKinds) {
    if (ReadsKind(profile.origin, kind)) options.push_back(kind.option);
  }
  std::string choices;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) choices += i + 1 == options.size() ? " or " : ", ";
    choices += "--listing=";
    choices += options[i];
    if (options[i] == kDefaultListingKind.option) choices += " (the default)";
  }
  return choices;
}

}  // namespace

int RunImporterProgram(Platform& platform, const Arguments& arguments,
                       const ImporterProfile& profile, const BaseStep& step) {
  const std::span<const KnownOption> table = ImporterOptions(profile.origin);
  const std::string_view name = profile.identity.command_name;
  CommandLine command = ParseLeadingOptions(arguments, table);
  if (auto answered = AnswerStandardOptions(
          platform, command, profile.identity,
          [&profile](Console& console) {
            ShowBanner(console, profile.identity);
            ShowImporterUsage(console, profile);
          },
          table)) {
    return *answered;
  }
  ImportOptions options;
  if (std::optional<std::string> value = command.Value(OptionId::kListing)) {
    options.listing = ListingKindNamed(*value);
    if (options.listing == nullptr) {
      return ReportOptionError(
          platform, name,
          "unknown listing format \"" + *value + "\"; use " + ListingChoices(profile));
    }
    if (!ReadsKind(profile.origin, *options.listing)) {
      return ReportOptionError(
          platform, name,
          "--listing=" + *value + " is for ECHOFILER, which imports the files of file echoes");
    }
  }
  options.diz = command.Has(OptionId::kDiz);
  std::string why;
  if (options.diz && LoadArchiveLibrary(&why) == nullptr) {
    return ReportOptionError(
        platform, name, "--diz reads archives with libarchive, which cannot be loaded: " + why);
  }
  options.skip_existing = command.Has(OptionId::kSkipExisting);
  options.unlisted = command.Has(OptionId::kUnlisted);
  options.update = command.Has(OptionId::kUpdate);
  if (options.update && options.skip_existing) {
    return ReportOptionError(platform, name,
                             "--update and --skip-existing cannot be given together: one updates "
                             "the entry of a file the base holds, the other leaves it");
  }
  if (auto refused =
          TakeReportOptions(platform, command, name,
                            options.update ? TallyKind::kUpdatingImporter : TallyKind::kImporter)) {
    return *refused;
  }
  platform.dry_run = platform.dry_run || command.Has(OptionId::kDryRun);
  return RunProgram(platform, [&](Session& session) {
    RunImporter(session, command.parameters, profile, step, options);
  });
}

namespace {

// The banner, then the usage screen for no parameters or a count other than three or four.
void CheckParameterCount(Console& console, const Arguments& arguments,
                         const ImporterProfile& profile) {
  ShowBanner(console, profile.identity);
  // With no parameters the usage screen ends the run here, so the check below sees at least one.
  if (arguments.empty()) ShowImporterUsage(console, profile);
  // Only three or four parameters get past this, which lets RunImporter index the first three
  // without checking.
  if (arguments.size() < 3 || arguments.size() > 4) {
    console.SetColour(kLightRed);
    console.WriteLine(arguments.size() < 3 ? "--Too few parameters." : "--Too many parameters.");
    ShowImporterUsage(console, profile);
  }
}

// Parameter 2. The ratio is the full parsed value: nothing wraps to 16 bits.
std::uint16_t ParseRatio(Console& console, const std::string& parameter) {
  std::int32_t ratio = ParseNumber(parameter);
  // A parsed 0 is accepted only when typed as exactly "0". The range is tested before the value is
  // narrowed: 65537 is refused, where a cast to 16 bits first would have let it through as 1.
  if ((ratio == 0 && parameter != "0") || ratio < 0 || ratio > 65535) {
    StopWithError(console, "--Illegal File Point Compensation Ratio specified.");
  }
  return static_cast<std::uint16_t>(ratio);
}

// Parameter 3: the data path must hold USERS.DAT.
void CheckDataPath(Session& session, const std::string& data_path) {
  // A look-up that fails goes on to the open, which fails with the file named.
  const DosResult<Found> users = session.files.Check(data_path + std::string(kUsersName));
  if (Finds(users, Existence::kDirectoryMissing)) {
    StopWithError(session.console, StopMessage{data_path, " -- Path Not Found.",
                                               DriveMappingNote(session.host, data_path)});
  } else if (FindsNoFile(users)) {
    StopWithError(session.console,
                  StopMessage{data_path, std::string(kUsersName) + " -- File Not Found."});
  }
}

// Parameter 1: the uploader, the user of that number in USERS.DAT. The user number is the full
// parsed value too: 0 however typed, a negative one, one above 65535 or one past the end of
// USERS.DAT names no user.
void FindUploader(Session& session, ImportRun& run, const std::string& parameter) {
  Console& console = session.console;
  // A plain "0" is refused before USERS.DAT is opened, so this stop has no file to close.
  if (parameter == "0") StopWithError(console, "-- There is no user 0!");
  std::int32_t user_number = ParseNumber(parameter);
  RecordFile users(session.files, user::kSize);
  users.OpenReadOnly(run.data_path + std::string(kUsersName));
  // The user number is used directly as the record number and record 0 is not selectable, so the
  // highest valid user is one below the count: with 5 records, 1 to 4 pass.
  if (user_number < 1 || user_number > 65535 || user_number >= users.Count()) {
    StopAndClose(console, {{}, "-- There is no user " + std::to_string(user_number) + "!"}, users);
  }
  std::array<std::byte, user::kSize> user_image;
  users.Seek(user_number);
  users.Read(user_image);
  users.Close();
  run.uploader_number = static_cast<std::uint16_t>(user_number);
  run.uploader_name = UserRecord::Decode(user_image).name();
}

// FBASES.DAT opened into bases and the installation's lock taken on it; then parameter 4, the
// range of bases, which without it is every base. A range the file base list cannot satisfy is
// refused before any base is touched.
BaseRange OpenFileBases(Session& session, ImportRun& run, RecordFile& bases,
                        const Arguments& arguments) {
  const std::string fbases_path = run.data_path + std::string(kFileBasesAsImportersOpen);
  bases.OpenReadOnly(fbases_path);
  StartOnInstallation(session, run.data_path, fbases_path);
  run.bases = &bases;
  // With no records this is the range 1 to 0, over which ImportBases does nothing. The checks
  // below apply only to a range that was typed.
  BaseRange range{1, static_cast<std::int32_t>(bases.Count())};
  if (arguments.size() == 4) {
    run.bases_given = true;
    range = ParseBaseRange(arguments[3]);
    // Both ends must lie within the list and in order: with 10 bases, "3-10" passes, while "3-12"
    // and "5-2" stop the run.
    if (range.first < 1 || range.first > range.last || range.last > bases.Count()) {
      StopAndClose(session.console, {arguments[3], " -- Illegal file base range specified."},
                   bases);
    }
  }
  return range;
}

// Each base of range, in order, handed to step.
void ImportBases(Session& session, ImportRun& run, BaseRange range, const BaseStep& step) {
  std::array<std::byte, file_base::kSize> base_image;
  session.tally.SetRange(range.first, range.last);
  for (std::int64_t base = range.first; base <= range.last; ++base) {
    run.bases->Seek(base - 1);
    run.bases->Read(base_image);
    session.base_in_hand = base;
    const FileBaseRecord record = FileBaseRecord::Decode(base_image);
    session.tally.StartBase(base, record.name());
    run.at_last_base = base == range.last;
    step(session, run, base, record);
    session.tally.EndBase();
  }
  session.base_in_hand = 0;
  // A batch the last base stepped over waits no more.
  session.journal.CommitBatch();
}

// The end of the run: FBASES.DAT and EXTENDED.DAT closed before ROMFILER's closing blank, after
// ECHOFILER's "Done.".
void EndImport(Console& console, const ImporterProfile& profile, ImportRun& run) {
  if (profile.frame == RunFrame::kClosingBlank) {
    run.bases->Close();
    run.extended->Close();
    console.SetColour(kLightGrey);
    console.Write(" ");
  } else {
    console.SetColour(kLightBlue);
    console.Write("Done");
    console.SetColour(kDarkGrey);
    console.Write(".");
    console.SetColour(kLightGrey);
    console.WriteLine();
    run.bases->Close();
    run.extended->Close();
  }
}

}  // namespace

void RunImporter(Session& session, const Arguments& arguments, const ImporterProfile& profile,
                 const BaseStep& step, const ImportOptions& options) {
  Console& console = session.console;
  CheckParameterCount(console, arguments, profile);

  ImportRun run(options);
  session.updates_entries = options.update;
  session.dir_rule = profile.dir_rule;
  std::optional<ConfinedArchiveReader> archive_descriptions;
  if (options.diz) {
    run.archive_descriptions = &archive_descriptions.emplace(MakeArchiveChild(ServeArchiveReads));
  }
  run.ratio = ParseRatio(console, arguments[1]);
  run.data_path = NormaliseDataPath(arguments[2]);
  session.typed_data_path = run.data_path;
  CheckDataPath(session, run.data_path);
  FindUploader(session, run, arguments[0]);

  RecordFile bases(session.files, file_base::kSize);
  const BaseRange range = OpenFileBases(session, run, bases, arguments);
  WatchOwnFiles(session, bases);
  RecordFile extended(session.files, extended::kSize);
  extended.OpenExisting(run.data_path + std::string(kExtendedAsImportersOpen));
  extended.Seek(extended.Count());
  run.extended = &extended;
  if (profile.frame == RunFrame::kEmptyLineAndDone) console.WriteLine();

  // ROMFILER without a range takes only the CD-ROM bases, and with one every base of it: the
  // bases left are not run again as a range. ECHOFILER takes the same bases either way.
  session.tally.set_resumes_by_range(run.bases_given ||
                                     profile.bases_taken == BasesTaken::kNeverCdRoms);
  ImportBases(session, run, range, step);
  EndImport(console, profile, run);
}

}  // namespace bbs
