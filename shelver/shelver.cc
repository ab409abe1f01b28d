#include "shelver/shelver.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/format/parsers.h"
#include "common/format/record_file.h"
#include "common/format/records.h"
#include "common/host/failure.h"
#include "common/host/path_mapping.h"
#include "common/journal/journal.h"
#include "common/journal/journal_format.h"
#include "common/run/options.h"
#include "common/run/own_files.h"
#include "common/run/run_end.h"
#include "common/run/screens.h"
#include "common/run/present_files.h"

namespace bbs {
namespace {

[[noreturn]] void ShowShelverUsage(Console& console) {
  ShowUsage(console, kShelverIdentity, "      SHELVER <bases> <Path To Data Files> [ACS]",
            {
                {"bases:  ",
                 {"Specifies the range of which bases to toggle offline.",
                  "         Example -->  1-3 - does bases 1 thru 3",
                  "         Example -->  2 - does just base 2"}},
                {" Path To Data Files:  ", {"This is the path to your Renegade data files."}},
                {" ACS:  ",
                 {"An optional parameter that will set a specified ACS string on",
                  "      each file base within the Range specified.  Useful for toggling",
                  "      whole directories offline and then making them innaccessible to",
                  "      your users.  The ACS should be no longer than 20 characters."}},
            });
}

// Records read at once: each span goes to the journal as one block, and its records that change
// are written back in as few writes as they make runs.
constexpr std::size_t kSpanBytes = 512 * 1024;

// Like ECHOFILER, SHELVER finds each base's .DIR file where the base says (flag 4).
constexpr DirRule kShelverDirRule = kDirWhereBaseSays;

std::uint8_t StatusOf(std::span<const std::byte> record) {
  return static_cast<std::uint8_t>(record[file_entry::kStatusOffset]);
}

// Calls visit with the rule of a run, by its option: what it makes of each entry's status
// byte, from the whole record. The offline bit is inverted (no option), set, cleared, or set
// exactly when the entry's file is not in the base's download folder; the other bits stay.
template <typename Visit>
void WithRule(StatusChange change, PresentFiles& present, Visit visit) {
  constexpr std::uint8_t kOffline = file_entry::kStatusOffline;
  switch (change) {
    case StatusChange::kToggle:
      return visit([](std::span<const std::byte> record) {
        return static_cast<std::uint8_t>(StatusOf(record) ^ kOffline);
      });
    case StatusChange::kSetOffline:
      return visit([](std::span<const std::byte> record) {
        return static_cast<std::uint8_t>(StatusOf(record) | kOffline);
      });
    case StatusChange::kSetOnline:
      return visit([](std::span<const std::byte> record) {
        return static_cast<std::uint8_t>(StatusOf(record) & ~kOffline);
      });
    case StatusChange::kByPresence:
      return visit([&present](std::span<const std::byte> record) {
        const std::uint8_t status = StatusOf(record);
        return static_cast<std::uint8_t>(present.Has(record) ? status & ~kOffline
                                                             : status | kOffline);
      });
  }
}

// Reads the whole records of dir a span at a time from its start, giving each span's first
// record and its records to each; stops early when each gives false.
template <typename Each>
void ForEachSpan(RecordFile& dir, Each each) {
  constexpr std::int64_t kSpanRecords = kSpanBytes / file_entry::kSize;
  if (dir.Count() == 0) return;
  // No bigger than the file, and not filled first: every byte is read before it is used.
  const std::size_t span_bytes =
      static_cast<std::size_t>(std::min(kSpanRecords, dir.Count())) * file_entry::kSize;
  std::unique_ptr<std::byte[]> buffer(new std::byte[span_bytes]);
  const std::span<std::byte> span(buffer.get(), span_bytes);
  dir.Seek(0);
  while (dir.Position() < dir.Count()) {
    const std::int64_t first = dir.Position();
    const std::size_t count = static_cast<std::size_t>(dir.ReadRecords(span));
    if (!each(first, span.first(count * file_entry::kSize))) return;
  }
}

std::span<std::byte> RecordAt(std::span<std::byte> records, std::size_t i) {
  return records.subspan(i * file_entry::kSize, file_entry::kSize);
}

// Whether the rule changes the status byte of any whole record; nothing is written.
template <typename Rule>
bool AnyStatusChanges(RecordFile& dir, const Rule& rule) {
  bool changes = false;
  ForEachSpan(dir, [&](std::int64_t, std::span<std::byte> records) {
    for (std::size_t i = 0; i < records.size() / file_entry::kSize && !changes; ++i) {
      const std::span<std::byte> record = RecordAt(records, i);
      changes = rule(record) != StatusOf(record);
    }
    return !changes;
  });
  return changes;
}

// Gives every whole record of dir the status byte the rule makes of it, a span of records at a
// time; a partial record at the end is left alone. The file is read twice: first for every
// span's offline bits and the key of its records as they would be written with every bit
// inverted, which the journal holds and has reach the disk in one write before any record
// changes (putting back sets back each record whose bit differs from the journal's, and takes a
// record that kept it as it is); then to write back each run of records whose status changes. A
// record whose status stays is not written; when every record changes (the toggling run) a
// span is written in one write. The records are then synced, so that the base is complete on
// disk before its journal goes.
template <typename Rule>
void SetStatuses(RecordFile& dir, BaseJournal& journal, const Rule& rule, BaseTally& tally,
                 bool toggles) {
  static_assert(RecordsKey::kRecordBytes == file_entry::kSize);
  static_assert(kSpanBytes / file_entry::kSize <= kMaxJournalBlockRecords);
  std::vector<std::uint8_t> bits;
  ForEachSpan(dir, [&](std::int64_t first, std::span<std::byte> records) {
    const std::size_t count = records.size() / file_entry::kSize;
    bits.assign(JournalBitsBytes(count), 0);
    RecordsKey key(journal.nonce());
    for (std::size_t i = 0; i < count; ++i) {
      const std::span<const std::byte> record = RecordAt(records, i);
      key.AddRecord(record.data(), file_entry::kStatusOffline);
      PackJournalBit(bits, i, file_entry::IsOffline(StatusOf(record)));
    }
    journal.NoteStatusBlock(static_cast<std::uint64_t>(first), static_cast<std::uint32_t>(count),
                            std::move(bits), key.Value());
    return true;
  });
  journal.Commit();
  ForEachSpan(dir, [&](std::int64_t first, std::span<std::byte> records) {
    const std::size_t count = records.size() / file_entry::kSize;
    for (std::size_t i = 0; i < count;) {
      const std::size_t from = i;
      // The run of records from here whose status changes, each given its new one.
      for (; i < count; ++i) {
        const std::span<std::byte> record = RecordAt(records, i);
        const std::uint8_t status = rule(record);
        if (status == StatusOf(record)) break;
        if (toggles) {
          ++tally.toggled;
        } else if (file_entry::IsOffline(status)) {
          ++tally.set_offline;
        } else {
          ++tally.set_online;
        }
        record[file_entry::kStatusOffset] = std::byte{status};
      }
      if (i > from) {
        dir.Seek(first + static_cast<std::int64_t>(from));
        dir.WriteRecords(records.subspan(from * file_entry::kSize, (i - from) * file_entry::kSize));
      } else {
        ++i;  // kept, and not written
      }
    }
    return true;
  });
  dir.Sync();
}

// Parameter 2 must hold FBASES.DAT. It is opened (for writing only when an ACS is to be set:
// without one a read-only FBASES.DAT will do), the installation locked, and range checked
// against its bases.
void OpenFileBases(Session& session, const std::string& data_path, bool sets_acs,
                   const BaseRange& range, RecordFile& bases) {
  Console& console = session.console;
  // A look-up that fails goes on to the open, which fails with the file named.
  const DosResult<Found> found =
      session.files.Check(data_path + std::string(kFileBasesAsShelverChecks));
  if (Finds(found, Existence::kDirectoryMissing)) {
    StopWithError(console, StopMessage{data_path, " - Path Not Found.",
                                       DriveMappingNote(session.host, data_path)});
  } else if (FindsNoFile(found)) {
    StopWithError(console,
                  StopMessage{data_path, std::string(kFileBasesName) + " - File Not Found."});
  }
  const std::string fbases_path = data_path + std::string(kFileBasesName);
  if (sets_acs) {
    bases.OpenExisting(fbases_path);
  } else {
    bases.OpenReadOnly(fbases_path);
  }
  StartOnInstallation(session, data_path, fbases_path);
  std::int64_t base_count = bases.Count();
  if (range.last > base_count) StopWithError(console, "There aren't that many file bases!!");
  if (range.first < 1) StopWithError(console, "You can't have specify a file base less than 1!!");
}

// One base: the statuses of its .DIR file's entries changed as change says, and its ACS set to
// new_acs when one is given, all or nothing; the last of the run (last) has its batch committed
// before its line.
void ShelveBase(Session& session, RecordFile& bases, std::int64_t base,
                const std::string& data_path, StatusChange change,
                const std::optional<std::string>& new_acs, bool last) {
  Console& console = session.console;
  std::array<std::byte, file_base::kSize> image;
  bases.Seek(base - 1);
  bases.Read(image);
  FileBaseRecord record = FileBaseRecord::Decode(image);
  session.tally.StartBase(base, record.name());
  ShowAreaLine(console, base, record.name(), " Processing... ", kLightBlue);

  const BaseDir where = BaseDirOf(record, data_path, kShelverDirRule);
  RecordFile dir(session.files, file_entry::kSize);
  // A run changes a base only where a byte changes: a toggling run every entry of its .DIR file
  // (and makes a missing one), a run that sets the status only the records whose byte differs,
  // and an ACS only when it is not the base's already. A base that stays as it is writes nothing,
  // not even its journal.
  const bool sets = change != StatusChange::kToggle;
  std::string acs_field;
  bool acs_changes = false;
  if (new_acs) {
    const std::string acs_was = record.acs();
    const std::span<const std::byte> field =
        record.bytes().subspan(file_base::kAcsOffset, file_base::kAcsCapacity + 1);
    const std::string field_was(reinterpret_cast<const char*>(field.data()), field.size());
    // The record takes its new ACS here; FBASES.DAT gets it once the .DIR file is done.
    record.set_acs(*new_acs);
    acs_field.assign(reinterpret_cast<const char*>(field.data()), field.size());
    // A toggling run writes the field whenever it changes the base; a run that sets the status
    // only when it holds another ACS.
    acs_changes = sets ? record.acs() != acs_was : acs_field != field_was;
    if (sets && !acs_changes) acs_field.clear();
  }
  // From here until EndBase the base is all or nothing. A file found there after all is put
  // back by setting its entries' offline bits back.
  auto begin_journal = [&](bool dir_created) {
    session.tally.MarkChanging();
    session.journal.BeginStatusWrites({.base = {.number = static_cast<std::uint32_t>(base),
                                                .image = image,
                                                .dir_place = where.place,
                                                .dir_created = dir_created},
                                       .dir = dir,
                                       .fbases = bases,
                                       .acs_field = acs_field});
  };
  PresentFiles present(session.files, session.console, record.download_path());
  bool begun = false;
  const bool missing = FindsNoFile(session.files.Check(where.dos_path));
  if (missing && (!sets || acs_changes)) {
    // A missing .DIR file is made empty, as the toggling run makes it; a run that sets the
    // status makes it only for a base that changes anyway.
    OpenJournaledDir(session, dir, where, begin_journal);
    begun = true;
  } else if (!missing) {
    dir.OpenExisting(where.dos_path);
  }
  // A download folder that is not there (its CD is out) holds no file: its entries go offline,
  // with a line. One that cannot be read says nothing of its files: the base stays as it is
  // (its journal is not begun yet, since it has entries), and the run goes on to the next.
  bool folder_missing = false;
  std::int64_t entries = 0;
  if (dir.is_open()) {
    entries = dir.Count();
    if (change == StatusChange::kByPresence && dir.Count() > 0) {
      if (DosError err = present.Read().number();
          err == kErrPathNotFound || err == kErrFileNotFound) {
        folder_missing = true;
      } else if (err != 0) {
        dir.Close();
        const std::string line = record.download_path() + " could not be read (" +
                                 FailureWords(err, 0) + "): file base " + std::to_string(base) +
                                 " was left as it was.";
        BaseTally& tally = session.tally.current();
        tally.left_as_it_was = true;
        tally.notes.push_back(line);
        console.WriteLine();
        console.SetColour(kLightRed);
        console.WriteLine(line);
        console.SetColour(kDarkGrey);
        return;
      }
    }
    WithRule(change, present, [&](const auto& rule) {
      // Toggling changes every whole record there is; setting, those whose byte differs.
      const bool records_change = sets ? AnyStatusChanges(dir, rule) : dir.Count() > 0;
      if (!begun && (acs_changes || records_change)) {
        begin_journal(false);
        begun = true;
      }
      if (begun) {
        SetStatuses(dir, session.journal, rule, session.tally.current(),
                    change == StatusChange::kToggle);
      }
    });
    dir.Close();
  }

  if (begun && !acs_field.empty()) {
    // The ACS is a change the journal must hold on disk first, for a base without entries.
    session.journal.Commit();
    bases.Seek(base - 1);
    bases.Write(record.bytes());
    bases.Sync();
  }
  EndBaseBeforeItsLine(session, last);
  console.SetColour(kDarkGrey);
  console.WriteLine("Done.");
  if (folder_missing) {
    // The same line on a run repeated: every entry of the base is offline after it.
    std::string line = record.download_path() + " is not there: ";
    line += entries == 1 ? std::string("its entry is offline.")
                         : "its " + std::to_string(entries) + " entries are offline.";
    session.tally.current().notes.push_back(line);
    console.SetColour(kLightGrey);
    console.WriteLine(line);
    console.SetColour(kDarkGrey);
  }
}

// --by-presence never takes a base's entries offline for a drive the run cannot see: a drive
// variable that is not set, or names no folder, for a base of the range stops the run before
// anything changes.
void CheckPresenceDrives(Session& session, RecordFile& bases, const BaseRange& range) {
  std::array<std::byte, file_base::kSize> image;
  for (std::int64_t base = range.first; base <= range.last; ++base) {
    bases.Seek(base - 1);
    bases.Read(image);
    const std::string folder = FileBaseRecord::Decode(image).download_path();
    if (folder.size() < 2 || folder[1] != ':') continue;
    if (std::string note = DriveMappingNote(session.host, folder.substr(0, 2) + "\\");
        !note.empty()) {
      Console& console = session.console;
      console.SetColour(kLightRed);
      console.WriteHostLine(note);
      console.SetColour(kLightGrey);
      console.WriteLine("File base " + std::to_string(base) +
                        "'s folder is on that drive; nothing was changed.");
      throw RunEnded{kExitStop};
    }
  }
}

// setting: the option that sets the offline bit, or none for a run that toggles it. The line
// after the banner (the system's, which says the run toggles) says what such a run does instead.
void Shelve(Session& session, const Arguments& arguments, const SettingOption* setting) {
  const StatusChange change = setting != nullptr ? setting->change : StatusChange::kToggle;
  Console& console = session.console;
  ShowBanner(console, kShelverIdentity);
  if (setting != nullptr) {
    console.SetColour(kLightGrey);
    console.WriteLine(SettingLine(*setting));
  }
  if (arguments.empty()) ShowShelverUsage(console);
  if (arguments.size() > 3) {
    console.WriteLine("Too many parameters");
    console.WriteLine();
  }
  auto parameter = [&](std::size_t i) { return i < arguments.size() ? arguments[i] : ""; };
  BaseRange range = ParseBaseRange(parameter(0));
  std::string data_path = NormaliseDataPath(parameter(1));
  std::optional<std::string> new_acs;
  if (arguments.size() == 3) new_acs = arguments[2];

  session.typed_data_path = data_path;
  session.sets_offline_bit = change != StatusChange::kToggle;
  session.dir_rule = kShelverDirRule;
  // FBASES.DAT is read base by base, 64 records (15 KiB) a read: a whole block of 256 KiB held
  // the FBASES.DAT of 1,000 bases at once, 6 % of the run's memory.
  RecordFile bases(session.files, file_base::kSize, 64);
  OpenFileBases(session, data_path, new_acs.has_value(), range, bases);
  WatchOwnFiles(session, bases);
  if (change == StatusChange::kByPresence) CheckPresenceDrives(session, bases, range);
  session.tally.SetRange(range.first, range.last);
  for (std::int64_t base = range.first; base <= range.last; ++base) {
    session.base_in_hand = base;
    ShelveBase(session, bases, base, data_path, change, new_acs, base == range.last);
    session.tally.EndBase();
  }
  session.base_in_hand = 0;
  bases.Close();
  // A base left as it was is work still to do: a script sees it in the exit code.
  for (const BaseTally& tally : session.tally.bases()) {
    if (tally.left_as_it_was) throw RunEnded{kExitStop};
  }
}

}  // namespace

int RunShelver(Platform& platform, const Arguments& arguments) {
  const std::span<const KnownOption> options = ShelverOptions();
  CommandLine command = ParseLeadingOptions(arguments, options);
  if (auto answered = AnswerStandardOptions(
          platform, command, kShelverIdentity,
          [](Console& console) {
            ShowBanner(console, kShelverIdentity);
            ShowShelverUsage(console);
          },
          options)) {
    return *answered;
  }
  // One way of setting the bit at a time; without any the run toggles it.
  const SettingOption* chosen = nullptr;
  for (const SettingOption& option : kSettingOptions) {
    if (!command.Has(option.id)) continue;
    if (chosen != nullptr) {
      return ReportOptionError(platform, kShelverIdentity.command_name,
                               SettingsClash(*chosen, option));
    }
    chosen = &option;
  }
  if (auto refused = TakeReportOptions(platform, command, kShelverIdentity.command_name,
                                       TallyKind::kShelver)) {
    return *refused;
  }
  platform.dry_run = platform.dry_run || command.Has(OptionId::kDryRun);
  return RunProgram(platform,
                    [&](Session& session) { Shelve(session, command.parameters, chosen); });
}

}  // namespace bbs
