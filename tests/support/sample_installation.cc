/*
 * Builds a BBS installation under a test's folder and defines the program runs made over it.
 * BuildInstallation takes the bases in turn, writes their folders, .DIR files, files and listings
 * as the shape and the base number ask, and collects the base records, which go to FBASES.DAT
 * after the loop. Names, sizes and descriptions follow from the base and file numbers, so a shape
 * gives the same ones on each call. The constants pair a run function with one that puts the data
 * path among its arguments.
 */
#include "tests/support/sample_installation.h"

#include <cstdio>

#include "common/format/records.h"
#include "common/util/crc32.h"
#include "importers/echofiler.h"
#include "importers/romfiler.h"
#include "shelver/shelver.h"
#include "tests/support/bbs_fixture.h"

namespace bbs::testing {
namespace {

std::string Padded(const std::string& text, std::size_t width) {
  std::string padded = text;
  // A longer text comes back whole, so a name as wide as its column would run into the description
  // after it.
  if (padded.size() < width) padded.resize(width, ' ');
  return padded;
}

}  // namespace

Installation BuildInstallation(const std::filesystem::path& root, const InstallationShape& shape) {
  Installation installation{root, (root / "DATA").string()};
  std::filesystem::path data = root / "DATA";
  std::filesystem::create_directories(data);
  WriteRecords(data / "USERS.DAT",
               std::vector{MakeUser(""), MakeUser("Sysop"), MakeUser("Ivan Petrov")});

  // Record 0, which the first entry of base 1 points to through set_extended(0) below.
  ExtendedRecord old_extended;
  old_extended.set_line(0, " An older description");
  old_extended.set_line(1, " on two lines");
  WriteRecords(data / "EXTENDED.DAT", std::vector{old_extended, ExtendedRecord()});

  std::vector<FileBaseRecord> bases;
  for (int b = 1; b <= shape.bases; ++b) {
    bool cd_rom = b % 2 == 1;
    std::string folder = "B" + std::to_string(b);
    std::uint8_t flags = cd_rom ? file_base::kFlagCdRom : 0;
    // Must agree with the folder chosen for the .DIR file below: the download folder for base 4,
    // DATA for the others.
    if (b == 4) flags |= file_base::kFlagDirInDownloadPath;
    bases.push_back(MakeBase("Base " + std::to_string(b), "BASE" + std::to_string(b),
                             "C:\\FILES\\" + folder + "\\", flags, "s10"));
    std::filesystem::path download = root / "FILES" / folder;
    std::filesystem::create_directories(download);

    if (b != 2) {
      std::vector<FileEntryRecord> entries;
      // Entries that name listed files take .arj for every third one, as the listing does, so that
      // they match but for case and padding: "file3   .arj" stands for FILE3.arj.
      for (int e = 0; e < shape.entries_before; ++e) {
        // As the BBS lays the name out, in lower case.
        std::string name = e < shape.entries_of_listed ? Padded("file" + std::to_string(e + 1), 8) +
                                                             ((e + 1) % 3 == 0 ? ".arj" : ".zip")
                                                       : "OLD" + std::to_string(e) + ".ZIP";
        FileEntryRecord entry = MakeEntry(name, e % 2 ? 2 : 0);
        entry.set_description("Already here");
        if (b == 1 && e == 0) entry.set_extended(0);
        entries.push_back(entry);
      }
      WriteRecords((b == 4 ? download : data) / ("BASE" + std::to_string(b) + ".DIR"), entries);
    }

    std::string listing;
    for (int f = 1; f <= shape.listed_files; ++f) {
      std::string name = "FILE" + std::to_string(f) + (f % 3 == 0 ? ".arj" : ".ZIP");
      if (f % 4 != 0) {
        // Adding b gives files of the same number different sizes in different bases: file 1 has
        // 701 bytes in base 1 and 702 in base 2.
        WriteFile(download / name,
                  std::string(static_cast<std::size_t>((f * 700 + b) % 9000), 'z'));
      }
      if (cd_rom) {
        listing += Padded(name, 13) + "Program number " + std::to_string(f) + " of base " +
                   std::to_string(b) + "\r\n";
        for (int c = 1; c <= shape.continuations; ++c) {
          listing +=
              " >continued line " + std::to_string(c) + " of file " + std::to_string(f) + "\r\n";
          // Reached from a continuation line, so with continuations at 0 blank_lines has no
          // effect.
          if (b == 1 && f == 1 && c == 1) {
            for (int i = 0; i < shape.blank_lines; ++i) listing += "\r\n";
          }
        }
      } else {
        // With a one-digit number the text starts at 13 characters and grows by 11 at a time: odd
        // files stop at 123, past the 54 of an entry, and even ones at 46, which fits.
        std::string description = "Echo file " + std::to_string(f) + ": ";
        // Every other description runs past the 54 characters of the entry.
        while (description.size() < (f % 2 ? 120u : 40u)) description += "more words ";
        listing += Padded(name, 14) + description + "\r\n";
        if (shape.tic_listings) {
          // The same expression as for the file written above. The two must change together, or
          // Size and Crc no longer match the file. A file left out on disk still gets its TIC.
          const std::string bytes(static_cast<std::size_t>((f * 700 + b) % 9000), 'z');
          std::string tic = "Area ECHO\r\nFile " + name + "\r\nLDesc " + description + "\r\nSize " +
                            std::to_string(bytes.size()) + "\r\n";
          if (f % 2 == 0) {
            Crc32 crc;
            crc.Add(bytes);
            char text[9];
            std::snprintf(text, sizeof text, "%08x", crc.value());
            tic += std::string("Crc ") + text + "\r\n";
          }
          WriteFile(download / ((b == 3 ? "file" : "FILE") + std::to_string(f) + ".tic"), tic);
        }
      }
    }
    for (int m = 1; m <= shape.missing_lines; ++m) {
      listing += Padded("GONE" + std::to_string(m) + ".ZIP", 14) + "A file that is not there\r\n";
    }
    listing += "\x1a";
    for (int u = 1; u <= shape.unlisted_files; ++u) {
      WriteFile(download / ("LOOSE" + std::to_string(u) + ".ZIP"), std::string(100 * u + b, 'u'));
    }
    // By now the base's record, .DIR file and files are done, so going on to the next base leaves
    // out the listing alone.
    if (shape.without_listing_from > 0 && b >= shape.without_listing_from) continue;
    if (shape.tic_listings && !cd_rom) continue;
    // Base 3 gets the lower-case name, which a search for the upper-case one alone would miss on a
    // case-sensitive host.
    const char* listing_name = shape.descript_listings ? (b == 3 ? "descript.ion" : "DESCRIPT.ION")
                                                       : (b == 3 ? "files.bbs" : "FILES.BBS");
    WriteFile(download / listing_name, listing);
  }
  WriteRecords(data / "FBASES.DAT", bases);
  return installation;
}

// These objects hold a std::function and may be set up at program start, in no fixed order against
// the globals of other source files, whose initializers must not rely on them.
const WholeRunTool kShelverRun{"shelver", RunShelver, [](const std::string& data) {
                                 return Arguments{"1-4", data, "s20"};
                               }};
const WholeRunTool kShelverOfflineRun{"shelver_offline", RunShelver, [](const std::string& data) {
                                        return Arguments{"--offline", "1-4", data, "s20"};
                                      }};
const WholeRunTool kShelverPresenceRun{"shelver_by_presence", RunShelver,
                                       [](const std::string& data) {
                                         return Arguments{"--by-presence", "1-4", data, "s20"};
                                       }};
const InstallationShape kPresenceShape{.bases = 4,
                                       .listed_files = 6,
                                       .continuations = 0,
                                       .entries_before = 6,
                                       .blank_lines = 0,
                                       .missing_lines = 0,
                                       .entries_of_listed = 4};
const WholeRunTool kRomfilerRun{"romfiler", RunRomfiler, [](const std::string& data) {
                                  return Arguments{"2", "5", data};
                                }};
const WholeRunTool kEchofilerRun{"echofiler", RunEchofiler, [](const std::string& data) {
                                   return Arguments{"1", "1", data, "1-4"};
                                 }};

const InstallationShape kUnlistedShape{.bases = 4,
                                       .listed_files = 6,
                                       .continuations = 3,
                                       .entries_before = 2,
                                       .blank_lines = 0,
                                       .missing_lines = 0,
                                       .unlisted_files = 2,
                                       .entries_of_listed = 1,
                                       .without_listing_from = 3};
const WholeRunTool kRomfilerUnlistedRun{
    "romfiler_unlisted", RunRomfiler, [](const std::string& data) {
      return Arguments{"--skip-existing", "--unlisted", "2", "5", data};
    }};
const WholeRunTool kEchofilerUnlistedRun{
    "echofiler_unlisted", RunEchofiler, [](const std::string& data) {
      return Arguments{"--skip-existing", "--unlisted", "1", "1", data, "1-4"};
    }};

// Needs a shape with entries_of_listed above 0 to have entries to update: at 0 the earlier entries
// are OLD0.ZIP, OLD1.ZIP and so on, which no listing names.
const WholeRunTool kRomfilerUpdateRun{"romfiler_update", RunRomfiler, [](const std::string& data) {
                                        return Arguments{"--update", "2", "5", data, "1-4"};
                                      }};
const WholeRunTool kEchofilerUpdateRun{"echofiler_update", RunEchofiler,
                                       [](const std::string& data) {
                                         return Arguments{"--update", "1", "1", data, "1-4"};
                                       }};

}  // namespace bbs::testing
