#include "common/run/dry_run_summary.h"

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/format/records.h"
#include "common/host/path_mapping.h"
#include "common/run/screens.h"
#include "common/util/ascii.h"
#include "common/util/paths.h"

namespace bbs {
namespace {

std::string Counted(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string NameOf(const std::string& host_path) { return std::string(HostNameOf(host_path)); }

}  // namespace

DryRunLines DescribeDryRun(Session& session, DryRunHost& dry) {
  std::map<std::string, DryRunChange> changes;
  for (DryRunChange& change : dry.Changes()) changes.emplace(change.path, std::move(change));
  // Each line: what is the BBS's text (a base's name), then what is the host's (file names on
  // disk, an ACS as typed).
  DryRunLines lines;
  auto host_key = [&](const std::string& dos_path) {
    std::string host_path;
    return session.files.HostPathOf(dos_path, host_path) == 0 ? dry.Key(host_path) : std::string();
  };
  const std::string fbases =
      session.data_path.empty() ? std::string() : host_key(session.data_path + "FBASES.DAT");
  const std::string extended_dat =
      session.data_path.empty() ? std::string() : host_key(session.data_path + "EXTENDED.DAT");
  int handle = -1;
  if (!fbases.empty() && dry.Open(fbases, OpenMode::kReadOnly, handle) == 0) {
    std::array<std::byte, file_base::kSize> image;
    std::array<std::byte, file_entry::kSize> entry;
    for (std::uint64_t base = 1;; ++base) {
      std::size_t count = 0;
      if (dry.Read(handle, (base - 1) * file_base::kSize, image, count) != 0 ||
          count != image.size()) {
        break;
      }
      FileBaseRecord record = FileBaseRecord::Decode(image);
      std::vector<std::string> did;
      // SHELVER and ECHOFILER keep a base's .DIR file in its download path when the base says
      // so, ROMFILER in the data path always: only files the run changed are in changes, so
      // whichever of the two is there.
      std::string dir_key =
          host_key(record.dir_path(session.data_path, FileBaseRecord::DirPlace::kDataPath));
      if (record.dir_place() == FileBaseRecord::DirPlace::kDownloadPath) {
        std::string in_download =
            host_key(record.dir_path(session.data_path, FileBaseRecord::DirPlace::kDownloadPath));
        if (changes.contains(in_download)) dir_key = in_download;
      }
      if (auto dir = changes.find(dir_key); !dir_key.empty() && dir != changes.end()) {
        const DryRunChange& change = dir->second;
        std::uint64_t was = change.old_length / file_entry::kSize;
        std::uint64_t is = change.new_length / file_entry::kSize;
        if (is > was) {
          // The new entries that name an extended description.
          std::uint64_t with_extended = 0;
          int dir_handle = -1;
          if (dry.Open(dir_key, OpenMode::kReadOnly, dir_handle) == 0) {
            for (std::uint64_t r = was; r < is; ++r) {
              std::size_t got = 0;
              if (dry.Read(dir_handle, r * file_entry::kSize, entry, got) != 0 ||
                  got != entry.size()) {
                break;
              }
              if (FileEntryRecord::Decode(entry).extended() != file_entry::kNoExtended) {
                ++with_extended;
              }
            }
            dry.Close(dir_handle);
          }
          std::string text = "added " + Counted(is - was, "entry", "entries");
          if (with_extended > 0) {
            text +=
                " and " + Counted(with_extended, "extended description", "extended descriptions");
          }
          did.push_back(text + " to " + NameOf(dir_key) + (change.existed ? "" : " (new)"));
        }
        if (std::uint64_t toggled = dry.DifferingRecords(dir_key, file_entry::kSize); toggled > 0) {
          did.push_back("toggled " + Counted(toggled, "entry", "entries") + " in " +
                        NameOf(dir_key));
        }
        if (is < was) {
          // Putting back a base that a killed run left half done.
          did.push_back("cut " + Counted(was - is, "entry", "entries") + " off " + NameOf(dir_key));
        }
        if (is == was && !change.existed) did.push_back("created " + NameOf(dir_key) + " empty");
        changes.erase(dir);
      }
      if (dry.Wrote(fbases, (base - 1) * file_base::kSize, file_base::kSize)) {
        did.push_back("set the ACS to \"" + record.acs() + "\"");
      }
      // The listing: a file named FILES.BBS or DESCRIPT.ION, in any case, erased from the download
      // directory.
      std::string listing_key = host_key(record.download_path() + "FILES.BBS");
      if (!listing_key.empty()) {
        std::string folder(HostFolderOf(listing_key));
        for (auto it = changes.begin(); it != changes.end();) {
          if (!it->second.exists && it->first.starts_with(folder) &&
              it->first.find('/', folder.size()) == std::string::npos &&
              (FoldCase(NameOf(it->first)) == "files.bbs" ||
               FoldCase(NameOf(it->first)) == "descript.ion")) {
            did.push_back("erased " + NameOf(it->first));
            it = changes.erase(it);
          } else {
            ++it;
          }
        }
      }
      if (!did.empty()) {
        std::string line = "): ";
        for (std::size_t i = 0; i < did.size(); ++i) line += (i > 0 ? ", " : "") + did[i];
        lines.emplace_back("   base " + std::to_string(base) + " (" + record.name(), line);
      }
    }
    dry.Close(handle);
  }
  // EXTENDED.DAT's new records are told with their entries, FBASES.DAT's with their bases;
  // records cut off EXTENDED.DAT (a killed run's base put back) are told apart.
  if (auto extended = changes.find(extended_dat); extended != changes.end()) {
    std::uint64_t was = extended->second.old_length / extended::kSize;
    std::uint64_t is = extended->second.new_length / extended::kSize;
    if (is < was) {
      lines.emplace_back(
          "", "   cut " + Counted(was - is, "extended description", "extended descriptions") +
                  " off EXTENDED.DAT");
    }
  }
  changes.erase(extended_dat);
  changes.erase(fbases);
  for (const auto& [path, change] : changes) {
    std::string line = "   " + path + ": ";
    if (!change.exists) {
      line += "erased";
    } else if (!change.existed) {
      line += "created, " + std::to_string(change.new_length) + " bytes";
    } else {
      line += std::to_string(change.old_length) + " bytes, then " +
              std::to_string(change.new_length) + " bytes";
    }
    lines.emplace_back("", line);
  }
  return lines;
}

void ShowDryRunSummary(Session& session, DryRunHost& dry, const DryRunLines& put_back) {
  Console& console = session.console;
  const DryRunLines lines = DescribeDryRun(session, dry);
  auto show = [&console](const DryRunLines& shown) {
    for (const auto& [bbs_text, host_text] : shown) {
      console.Write(bbs_text);
      console.WriteHostLine(host_text);
    }
  };
  console.WriteLine();
  console.SetColour(kYellow);
  if (!put_back.empty()) {
    // What a killed run left is put back first; the run's own changes are counted from there.
    console.WriteLine(
        "-- Dry run: nothing on disk was changed. A real run would first have put back:");
    console.SetColour(kLightGrey);
    show(put_back);
    console.SetColour(kYellow);
    console.WriteLine(lines.empty() ? "   and then changed nothing." : "   and then have:");
    console.SetColour(kLightGrey);
    show(lines);
    return;
  }
  console.WriteLine(lines.empty()
                        ? "-- Dry run: nothing on disk was changed, and a real run changes nothing."
                        : "-- Dry run: nothing on disk was changed. A real run would have:");
  console.SetColour(kLightGrey);
  show(lines);
}

}  // namespace bbs
