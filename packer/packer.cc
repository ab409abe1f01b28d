/*
 * Turns a command line into one pack. RunPacker settles the options and returns early when one is
 * answered or refused; otherwise RunPack fills a PackRun step by step and ends with CommitPack.
 * The order of the steps matters: the range is checked before a base is read, the map is sized
 * from EXTENDED.DAT before the entries are planned, and the whole range is planned before the
 * pointers are marked, because only then is it known which of its entries remain.
 */
#include "packer/packer.h"

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/format/bbs_files.h"
#include "common/format/parsers.h"
#include "common/format/record_file.h"
#include "common/format/records.h"
#include "common/host/failure.h"
#include "common/host/path_mapping.h"
#include "common/journal/pack_journal.h"
#include "common/run/options.h"
#include "common/run/own_files.h"
#include "common/run/run_end.h"
#include "common/run/screens.h"
#include "packer/pack_changes.h"
#include "packer/pack_plan.h"
#include "packer/pack_reading.h"
#include "packer/pack_run.h"

namespace bbs {
namespace {

// Callers count on the run ending here: RunPack has no other check that stops it when there are no
// arguments.
[[noreturn]] void ShowPackerUsage(Console& console) {
  ShowUsage(console, kPackerIdentity, "      PACKER [options] <bases> <Path To Data Files>",
            {
                {"bases:  ",
                 {"Specifies the range of which bases to pack.",
                  "         Example -->  1-3 - does bases 1 thru 3",
                  "         Example -->  2 - does just base 2"}},
                {" Path To Data Files:  ", {"This is the path to your Renegade data files."}},
                {" options:  ",
                 {"--remove-missing, --remove-duplicates, --sort=name|date (see --help).",
                  "      EXTENDED.DAT is packed on every run."}},
            });
}

// Leaves run.bases open for the steps that follow. The range is checked here because the number of
// bases is not known until the file is open.
void OpenFileBases(PackRun& run) {
  Session& session = run.session;
  Console& console = session.console;
  const std::string& data_path = run.data_path;
  // A look-up that fails goes on to the open, which fails with the file named.
  const DosResult<Found> found = session.files.Check(data_path + std::string(kFileBasesName));
  if (Finds(found, Existence::kDirectoryMissing)) {
    StopWithError(console, StopMessage{data_path, " - Path Not Found.",
                                       DriveMappingNote(session.host, data_path)});
  } else if (FindsNoFile(found)) {
    StopWithError(console,
                  StopMessage{data_path, std::string(kFileBasesName) + " - File Not Found."});
  }
  const std::string fbases_path = data_path + std::string(kFileBasesName);
  run.bases.OpenReadOnly(fbases_path);
  StartOnInstallation(session, data_path, fbases_path);
  // A range of 2-9 in a file of 5 bases stops here. Together with the check on first, this keeps
  // the record ReadBase seeks to inside the file.
  if (run.range.last > run.bases.Count()) {
    StopWithError(console, "There aren't that many file bases!!");
  }
  if (run.range.first < 1)
    StopWithError(console, "You can't have specify a file base less than 1!!");
}

// --remove-missing never takes an entry away for a drive the run cannot see: a drive variable
// that is not set, or names no folder, for a base of the range stops the run before anything
// changes.
void CheckDrives(PackRun& run) {
  for (std::int64_t base = run.range.first; base <= run.range.last; ++base) {
    const std::string folder = ReadBase(run.bases, base).download_path();
    if (folder.size() < 2 || folder[1] != ':') continue;
    if (std::string note = DriveMappingNote(run.session.host, folder.substr(0, 2) + "\\");
        !note.empty()) {
      Console& console = run.session.console;
      console.SetColour(kLightRed);
      console.WriteHostLine(note);
      console.SetColour(kLightGrey);
      console.WriteLine("File base " + std::to_string(base) +
                        "'s folder is on that drive; nothing was changed.");
      throw RunEnded{kExitStop};
    }
  }
}

// EXTENDED.DAT as it is: none at all holds no record.
void NoteExtended(PackRun& run) {
  Session& session = run.session;
  run.extended_dos_path = run.data_path + std::string(kExtendedName);
  std::uint64_t extended_records = 0;
  // With no EXTENDED.DAT the identity and host path stay unset and the map is made for 0 records.
  // A look-up that fails in another way goes on to the open, which reports it.
  if (!FindsNoFile(session.files.Check(run.extended_dos_path))) {
    RecordFile extended(session.files, extended::kSize);
    extended.OpenReadOnly(run.extended_dos_path);
    HostFileInfo info;
    // Identified through the open handle, so the identity and the count belong to the same file.
    // WriteExtended has OpenAsRead compare this identity again before it copies anything.
    if (int err = session.host.Identify(extended.handle(), info); err != 0) {
      FailIo(DosErrorFromErrno(err), std::source_location::current(),
             {"read", run.extended_dos_path, extended.host_path(), err});
    }
    run.extended_identity = PackIdentityOf(info);
    run.extended_host_path = extended.host_path();
    extended_records = static_cast<std::uint64_t>(extended.Count());
    extended.Close();
  }
  // The map can't be made with the PackRun, as its size is first known here. The writers use it
  // without testing that it is set, so this must run on both paths.
  run.map.emplace(extended_records);
}

void RunPack(Session& session, const PackOptions& options, const Arguments& arguments) {
  Console& console = session.console;
  ShowBanner(console, kPackerIdentity);
  if (arguments.empty()) ShowPackerUsage(console);
  // Extra parameters draw a message but don't stop the run, which goes on with the first two.
  if (arguments.size() > 2) {
    console.WriteLine("Too many parameters");
    console.WriteLine();
  }
  // A parameter not given reads as empty, so a command line with a range alone passes an empty
  // data path on.
  auto parameter = [&](std::size_t i) { return i < arguments.size() ? arguments[i] : ""; };
  PackRun run(session, options);
  run.range = ParseBaseRange(parameter(0));
  run.data_path = NormaliseDataPath(parameter(1));
  session.typed_data_path = run.data_path;
  OpenFileBases(run);
  session.tally.pack().first = run.range.first;
  session.tally.pack().last = run.range.last;
  WatchOwnFiles(session, run.bases);
  // Scratch files are created by host path, so the DOS path of the data directory is translated
  // once here.
  DosResult<std::string> found = session.files.HostPathOf(run.data_path);
  if (found.failed()) FailIo(std::move(found), std::source_location::current());
  run.data_folder = std::move(found.value());
  // Comes before any .DIR file is looked for, and needs run.bases open and the range checked.
  if (options.remove_missing) CheckDrives(run);
  NoteExtended(run);

  FindDirFiles(run);
  for (std::int64_t base = run.range.first; base <= run.range.last; ++base) {
    session.base_in_hand = base;
    PlanBase(run, base, ReadBase(run.bases, base));
  }
  // The steps from here on concern no single base.
  session.base_in_hand = 0;
  // An entry dropped from the range must not hold on to its record, while entries of bases outside
  // the range still count; hence this follows the whole loop.
  MarkPointers(run);
  CommitPack(run);
}

// PACKER's own options.
constexpr OptionId kRemoveMissing = OwnOption(0);
// The numbers must differ, as Has and Value find an option by its id.
constexpr OptionId kRemoveDuplicates = OwnOption(1);
constexpr OptionId kSortOption = OwnOption(2);

// The third field says whether an option takes a value: of PACKER's own three, --sort alone does.
constexpr KnownOption kPackerOptions[] = {
    kStandardOptions[0],
    kStandardOptions[1],
    kStandardOptions[2],
    kDryRunOption,
    {"--remove-missing", kRemoveMissing, false,
     "remove the entries whose file is not in the base's folder"},
    {"--remove-duplicates", kRemoveDuplicates, false,
     "merge the entries of one name into the newest"},
    {"--sort", kSortOption, true, "order the entries by name, or by date (newest first)",
     "name|date"},
    kSummaryOption,
    kReportOption,
};

}  // namespace

std::span<const KnownOption> PackerOptions() { return kPackerOptions; }

int RunPacker(Platform& platform, const Arguments& arguments) {
  const std::span<const KnownOption> options = PackerOptions();
  CommandLine command = ParseLeadingOptions(arguments, options);
  if (auto answered = AnswerStandardOptions(
          platform, command, kPackerIdentity,
          [](Console& console) {
            ShowBanner(console, kPackerIdentity);
            ShowPackerUsage(console);
          },
          options)) {
    return *answered;
  }
  if (auto refused =
          TakeReportOptions(platform, command, kPackerIdentity.command_name, TallyKind::kPacker)) {
    return *refused;
  }
  PackOptions pack;
  pack.remove_missing = command.Has(kRemoveMissing);
  pack.remove_duplicates = command.Has(kRemoveDuplicates);
  // Without --sort, pack.sort stays kNone and the entries keep their order unless duplicates are
  // merged. A value other than the two exact words is refused before the run starts.
  if (std::optional<std::string> sort = command.Value(kSortOption)) {
    if (*sort == "name") {
      pack.sort = EntrySort::kName;
    } else if (*sort == "date") {
      pack.sort = EntrySort::kDate;
    } else {
      return ReportOptionError(platform, kPackerIdentity.command_name,
                               "--sort takes name or date, not \"" + *sort + "\"");
    }
  }
  // The option can turn a dry run on, but not off if the platform already asks for one.
  platform.dry_run = platform.dry_run || command.Has(OptionId::kDryRun);
  // The lambda holds references to pack and command, so it must be called before this function
  // returns.
  return RunProgram(platform,
                    [&](Session& session) { RunPack(session, pack, command.parameters); });
}

}  // namespace bbs
