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

#include "common/format/parsers.h"
#include "common/format/record_file.h"
#include "common/format/records.h"
#include "common/journal/journal.h"
#include "common/journal/journal_format.h"
#include "common/run/options.h"
#include "common/run/screens.h"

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

// Records toggled at once: each span goes to the journal as one block, and is written back in
// one write.
constexpr std::size_t kSpanBytes = 512 * 1024;

// Inverts the offline bit of every whole record, a span of records at a time; a partial record
// at the end is left alone. The file is read twice: first for every span's offline bits and the
// key of its records as they will be written, which the journal holds and has reach the disk in
// one write before any record changes; then to write each span back with its bits inverted.
// The records are then synced, so that the base is complete on disk before its journal goes.
void ToggleOffline(RecordFile& dir, BaseJournal& journal) {
  constexpr std::int64_t kSpanRecords = kSpanBytes / file_entry::kSize;
  if (dir.Count() == 0) return;
  // No bigger than the file, and not filled first: every byte is read before it is used.
  const std::size_t span_bytes =
      static_cast<std::size_t>(std::min(kSpanRecords, dir.Count())) * file_entry::kSize;
  std::unique_ptr<std::byte[]> buffer(new std::byte[span_bytes]);
  const std::span<std::byte> span(buffer.get(), span_bytes);
  std::vector<std::uint8_t> bits;
  static_assert(RecordsKey::kRecordBytes == file_entry::kSize);
  while (dir.Position() < dir.Count()) {
    const std::int64_t first = dir.Position();
    const std::size_t count = static_cast<std::size_t>(dir.ReadRecords(span));
    // In one pass: each record's offline bit as it is, and the key of the record as it will be
    // written.
    bits.assign((count + 7) / 8, 0);
    RecordsKey key(journal.nonce());
    const std::byte* record = buffer.get();
    for (std::size_t i = 0; i < count; ++i, record += file_entry::kSize) {
      key.AddRecord(record, file_entry::kStatusOffline);
      const bool offline = (record[file_entry::kStatusOffset] &
                            std::byte{file_entry::kStatusOffline}) != std::byte{0};
      bits[i / 8] |= static_cast<std::uint8_t>(static_cast<unsigned>(offline) << (i % 8));
    }
    journal.NoteToggled(static_cast<std::uint64_t>(first), static_cast<std::uint32_t>(count),
                        std::move(bits), key.Value());
  }
  journal.Commit();
  dir.Seek(0);
  while (dir.Position() < dir.Count()) {
    const std::int64_t first = dir.Position();
    const std::size_t count = static_cast<std::size_t>(dir.ReadRecords(span));
    std::byte* record = buffer.get();
    for (std::size_t i = 0; i < count; ++i, record += file_entry::kSize) {
      record[file_entry::kStatusOffset] ^= std::byte{file_entry::kStatusOffline};
    }
    dir.Seek(first);
    dir.WriteRecords(span.first(count * file_entry::kSize));
  }
  dir.Sync();
}

void Shelve(Session& session, const Arguments& arguments) {
  Console& console = session.console;
  ShowBanner(console, kShelverIdentity);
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
  switch (session.files.Check(data_path + "Fbases.dat").answer) {
    case Existence::kDirectoryMissing:
      StopWithError(console, StopMessage{data_path, " - Path Not Found.",
                                         DriveMappingNote(session.host, data_path)});
    case Existence::kFileMissing:
      StopWithError(console, StopMessage{data_path, "FBASES.DAT - File Not Found."});
    default:
      break;
  }
  RecordFile bases(session.files, file_base::kSize);
  // Only an ACS is written to FBASES.DAT; without one it is only read, and a read-only one
  // will do.
  if (new_acs) {
    bases.OpenExisting(data_path + "FBASES.DAT");
  } else {
    bases.OpenReadOnly(data_path + "FBASES.DAT");
  }
  StartOnInstallation(session, data_path, data_path + "FBASES.DAT");
  std::int64_t base_count = bases.Count();
  if (range.last > base_count) StopWithError(console, "There aren't that many file bases!!");
  if (range.first < 1) StopWithError(console, "You can't have specify a file base less than 1!!");

  std::array<std::byte, file_base::kSize> image;
  for (std::int64_t base = range.first; base <= range.last; ++base) {
    bases.Seek(base - 1);
    bases.Read(image);
    FileBaseRecord record = FileBaseRecord::Decode(image);
    ShowAreaLine(console, base, record.name(), " Processing... ", kLightBlue);

    // Like the importers, a base with flag 4 keeps its .DIR file in its download path.
    std::string dir_path = record.dir_path(data_path, record.dir_place());
    RecordFile dir(session.files, file_entry::kSize);
    std::string acs_field;
    if (new_acs) {
      // The record takes its new ACS here; FBASES.DAT gets it once the .DIR file is done.
      record.set_acs(*new_acs);
      acs_field.assign(reinterpret_cast<const char*>(record.bytes().data()) + file_base::kAcsOffset,
                       file_base::kAcsCapacity + 1);
    }
    // From here until EndBase the base is all or nothing. A file found there after all is put
    // back by setting its entries' offline bits back.
    OpenJournaledDir(session, dir, dir_path, [&](bool dir_created) {
      session.journal.BeginToggling({.base = {.number = static_cast<std::uint32_t>(base),
                                              .image = image,
                                              .dir_in_download = record.dir_in_download_path(),
                                              .dir_created = dir_created},
                                     .dir = dir,
                                     .acs_field = acs_field});
    });
    ToggleOffline(dir, session.journal);
    dir.Close();

    if (new_acs) {
      // The ACS is a change the journal must hold on disk first, for a base without entries.
      session.journal.Commit();
      bases.Seek(base - 1);
      bases.Write(record.bytes());
      bases.Sync();
    }
    session.journal.EndBase();
    console.SetColour(kDarkGrey);
    console.WriteLine("Done.");
  }
  bases.Close();
}

}  // namespace

namespace {

constexpr KnownOption kShelverOptions[] = {kStandardOptions[0], kStandardOptions[1],
                                           kStandardOptions[2], kDryRunOption};

}  // namespace

std::span<const KnownOption> ShelverOptions() { return kShelverOptions; }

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
  platform.dry_run = platform.dry_run || command.Has(OptionId::kDryRun);
  return RunProgram(platform, [&](Session& session) { Shelve(session, command.parameters); });
}

}  // namespace bbs
