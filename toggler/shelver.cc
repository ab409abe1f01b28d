/*
 * Flips the offline bit of the file entries in a range of file bases and, when a third parameter
 * is given, writes it as the ACS of each of those bases. RunShelver answers the standard options
 * first and passes the remaining parameters to Shelve inside RunProgram. Shelve checks the data
 * path and the range before it changes anything, then works base by base: it reads the record, has
 * ToggleOffline rewrite the .DIR file, and writes the base back if its ACS changed. A second run
 * over the same range undoes the toggling but not the ACS.
 */
#include "toggler/shelver.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "common/options.h"
#include "common/parsers.h"
#include "common/record_file.h"
#include "common/records.h"
#include "common/screens.h"

namespace bbs {
namespace {

[[noreturn]] void ShowShelverUsage(Console& console) {
  ShowUsage(console, Program::kShelver, "      SHELVER <bases> <Path To Data Files> [ACS]",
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

// Inverts the offline bit of every whole record; a partial record at the end is left alone.
void ToggleOffline(RecordFile& dir) {
  std::array<std::byte, file_entry::kSize> image;
  while (dir.Position() < dir.Count()) {
    // Read moves past the record, so its position is kept and sought again; without that, Write
    // would land on the next entry. After the write the file stands at the next record, which is
    // what ends the loop.
    std::int64_t position = dir.Position();
    dir.Read(image);
    FileEntryRecord entry = FileEntryRecord::Decode(image);
    // An exclusive or, so a directory with both online and offline entries stays mixed, with each
    // entry reversed.
    entry.set_status(entry.status() ^ file_entry::kStatusOffline);
    dir.Seek(position);
    dir.Write(entry.bytes());
  }
}

void Shelve(Session& session, const Arguments& arguments) {
  Console& console = session.console;
  ShowBanner(console, Program::kShelver);
  if (arguments.empty()) ShowShelverUsage(console);
  if (arguments.size() > 3) {
    console.WriteLine("Too many parameters");
    console.WriteLine();
  }
  auto parameter = [&](std::size_t i) { return i < arguments.size() ? arguments[i] : ""; };
  BaseRange range = ParseBaseRange(parameter(0));
  std::string data_path = NormaliseDataPath(parameter(1));
  std::optional<std::string> new_acs;
  // Only exactly three parameters set an ACS. While it is unset, the FBASES.DAT records are not
  // written at all.
  if (arguments.size() == 3) new_acs = arguments[2];

  // The two error cases have no break: they rely on StopWithError not returning.
  switch (session.files.Check(data_path + "Fbases.dat").answer) {
    case Existence::kDirectoryMissing:
      StopWithError(console, data_path + " - Path Not Found.");
    case Existence::kFileMissing:
      StopWithError(console, data_path + "FBASES.DAT - File Not Found.");
    default:
      break;
  }
  RecordFile bases(session.files, file_base::kSize);
  bases.OpenExisting(data_path + "FBASES.DAT");
  std::int64_t base_count = bases.Count();
  // Both ends are checked before the loop, so a bad range changes no base.
  if (range.last > base_count) StopWithError(console, "There aren't that many file bases!!");
  if (range.first < 1) StopWithError(console, "You can't have specify a file base less than 1!!");

  std::array<std::byte, file_base::kSize> image;
  for (std::int64_t base = range.first; base <= range.last; ++base) {
    // Bases count from 1 and records from 0: base 3 is record 2.
    bases.Seek(base - 1);
    bases.Read(image);
    FileBaseRecord record = FileBaseRecord::Decode(image);
    ShowAreaLine(console, base, record.name(), " Processing... ", kLightBlue);

    // Like the importers, a base with flag 4 keeps its .DIR file in its download path.
    std::string dir_path = (record.dir_in_download_path() ? record.download_path() : data_path) +
                           record.dir_name() + ".DIR";
    RecordFile dir(session.files, file_entry::kSize);
    // A base without a .DIR file is no error; OpenOrCreate leaves ToggleOffline nothing to flip.
    if (session.files.Check(dir_path).answer == Existence::kFileMissing) {
      dir.OpenOrCreate(dir_path);
    } else {
      dir.OpenExisting(dir_path);
    }
    ToggleOffline(dir);
    dir.Close();

    if (new_acs) {
      record.set_acs(*new_acs);
      // Reading moved the file on, so it must go back to this base's record before writing.
      bases.Seek(base - 1);
      bases.Write(record.bytes());
    }
    console.SetColour(kDarkGrey);
    console.WriteLine("Done.");
  }
  bases.Close();
}

}  // namespace

int RunShelver(Platform& platform, const Arguments& arguments) {
  CommandLine command = ParseLeadingOptions(arguments, kStandardOptions);
  if (auto answered = AnswerStandardOptions(platform, command, "shelver", [](Console& console) {
        ShowBanner(console, Program::kShelver);
        ShowShelverUsage(console);
      })) {
    return *answered;
  }
  return RunProgram(platform, [&](Session& session) { Shelve(session, command.parameters); });
}

}  // namespace bbs
