#include "common/run/dry_run_summary.h"

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/format/listing_file.h"
#include "common/format/records.h"
#include "common/host/host_file.h"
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

// The changes the dry run kept, by host key; each is taken out once it is told.
struct Changes {
  Session& session;
  DryRunHost& dry;
  std::map<std::string, DryRunChange> by_key;

  // The key of a DOS path's host file; empty when it names none.
  std::string KeyOf(const std::string& dos_path) {
    DosResult<std::string> host_path = session.files.HostPathOf(dos_path);
    return host_path.failed() ? std::string() : dry.Key(host_path.value());
  }
};

// How many of the .DIR file's records from was to is name an extended description.
std::uint64_t WithExtended(DryRunHost& dry, const std::string& dir_key, std::uint64_t was,
                           std::uint64_t is) {
  std::uint64_t with_extended = 0;
  std::array<std::byte, file_entry::kSize> entry;
  HostFile dir(dry, dir_key, OpenMode::kReadOnly);
  if (dir.error() != 0) return 0;
  for (std::uint64_t r = was; r < is; ++r) {
    std::size_t got = 0;
    if (dir.Read(r * file_entry::kSize, entry, got) != 0 || got != entry.size()) break;
    if (FileEntryRecord::Decode(entry).extended() != file_entry::kNoExtended) ++with_extended;
  }
  return with_extended;
}

// What the run did to the base's .DIR file, which is where rule says.
void TellDir(Changes& changes, const FileBaseRecord& record, DirRule rule,
             std::vector<std::string>& did) {
  std::string dir_key = changes.KeyOf(BaseDirOf(record, changes.session.data_path, rule).dos_path);
  auto dir = changes.by_key.find(dir_key);
  if (dir_key.empty() || dir == changes.by_key.end()) return;
  const DryRunChange& change = dir->second;
  std::uint64_t was = change.old_length / file_entry::kSize;
  std::uint64_t is = change.new_length / file_entry::kSize;
  if (is > was) {
    std::string text = "added " + Counted(is - was, "entry", "entries") + " to " + NameOf(dir_key) +
                       (change.existed ? "" : " (new)");
    // Their further lines went to EXTENDED.DAT, beside FBASES.DAT.
    if (std::uint64_t with_extended = WithExtended(changes.dry, dir_key, was, is);
        with_extended > 0) {
      text += " and " + Counted(with_extended, "extended description", "extended descriptions") +
              " to " + std::string(kExtendedName);
    }
    did.push_back(text);
  }
  std::uint64_t offline = 0;        // of the records that differ, those that are offline now
  std::uint64_t taken_offline = 0;  // those that were online before
  if (std::uint64_t differing = changes.dry.DifferingRecords(
          dir_key, file_entry::kSize,
          [&](std::span<const std::byte> before, std::span<const std::byte> now) {
            const auto is_offline = [](std::span<const std::byte> entry) {
              return file_entry::IsOffline(
                  std::to_integer<std::uint8_t>(entry[file_entry::kStatusOffset]));
            };
            if (is_offline(now)) ++offline;
            if (is_offline(now) && !is_offline(before)) ++taken_offline;
          });
      differing > 0) {
    if (changes.session.updates_entries) {
      // An importer's --update: entries rewritten for their files, or taken offline for a TIC's
      // Replaces.
      if (differing > taken_offline) {
        did.push_back("updated " + Counted(differing - taken_offline, "entry", "entries") + " in " +
                      NameOf(dir_key));
      }
      if (taken_offline > 0) {
        did.push_back("took " + Counted(taken_offline, "entry", "entries") + " offline in " +
                      NameOf(dir_key));
      }
    } else if (changes.session.sets_offline_bit) {
      did.push_back("set " + Counted(offline, "entry", "entries") + " offline and " +
                    std::to_string(differing - offline) + " online in " + NameOf(dir_key));
    } else {
      did.push_back("toggled " + Counted(differing, "entry", "entries") + " in " + NameOf(dir_key));
    }
  }
  if (is < was) {
    // Putting back a base that a killed run left half done.
    did.push_back("cut " + Counted(was - is, "entry", "entries") + " off " + NameOf(dir_key));
  }
  if (is == was && !change.existed) did.push_back("created " + NameOf(dir_key) + " empty");
  changes.by_key.erase(dir);
}

// The listing: a file with the name of a listing (FILES.BBS, DESCRIPT.ION), in any case, erased
// from the download directory.
void TellErasedListing(Changes& changes, const FileBaseRecord& record,
                       std::vector<std::string>& did) {
  std::string listing_key = changes.KeyOf(record.download_path() + std::string(kFilesBbsName));
  if (listing_key.empty()) return;
  std::string folder(HostFolderOf(listing_key));
  for (auto it = changes.by_key.begin(); it != changes.by_key.end();) {
    if (!it->second.exists && it->first.starts_with(folder) &&
        it->first.find('/', folder.size()) == std::string::npos &&
        IsListingFileName(NameOf(it->first))) {
      did.push_back("erased " + NameOf(it->first));
      it = changes.by_key.erase(it);
    } else {
      ++it;
    }
  }
}

// One line for each base the run changed, in FBASES.DAT's order. Each base's .DIR file is where
// the program keeps it, but for the base of a killed run's journal that was put back
// (put_back): its is where that run kept it.
void TellBases(Changes& changes, const std::string& fbases, const PutBackResult* put_back,
               DryRunLines& lines) {
  DryRunHost& dry = changes.dry;
  if (fbases.empty()) return;
  HostFile file(dry, fbases, OpenMode::kReadOnly);
  if (file.error() != 0) return;
  std::array<std::byte, file_base::kSize> image;
  for (std::uint64_t base = 1;; ++base) {
    std::size_t count = 0;
    if (file.Read((base - 1) * file_base::kSize, image, count) != 0 || count != image.size()) {
      break;
    }
    FileBaseRecord record = FileBaseRecord::Decode(image);
    std::vector<std::string> did;
    const bool journaled = put_back != nullptr && put_back->base == base;
    TellDir(changes, record, journaled ? DirRule{put_back->dir_place} : changes.session.dir_rule,
            did);
    if (dry.Wrote(fbases, (base - 1) * file_base::kSize, file_base::kSize)) {
      did.push_back("set the ACS to \"" + record.acs() + "\"");
    }
    TellErasedListing(changes, record, did);
    if (!did.empty()) {
      std::string line = "): ";
      for (std::size_t i = 0; i < did.size(); ++i) line += (i > 0 ? ", " : "") + did[i];
      lines.emplace_back("   base " + std::to_string(base) + " (" + record.name(), line);
    }
  }
}

// Every change no base told, by its host path.
void TellTheRest(const Changes& changes, DryRunLines& lines) {
  for (const auto& [path, change] : changes.by_key) {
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
}

}  // namespace

DryRunLines DescribeDryRun(Session& session, DryRunHost& dry, const PutBackResult* put_back) {
  Changes changes{session, dry, {}};
  for (DryRunChange& change : dry.Changes()) changes.by_key.emplace(change.path, std::move(change));
  // Each line: what is the BBS's text (a base's name), then what is the host's (file names on
  // disk, an ACS as typed).
  DryRunLines lines;
  const std::string fbases = session.data_path.empty()
                                 ? std::string()
                                 : changes.KeyOf(session.data_path + std::string(kFileBasesName));
  const std::string extended_dat =
      session.data_path.empty() ? std::string()
                                : changes.KeyOf(session.data_path + std::string(kExtendedName));
  TellBases(changes, fbases, put_back, lines);
  // EXTENDED.DAT's new records are told with their entries, FBASES.DAT's with their bases;
  // records cut off EXTENDED.DAT (a killed run's base put back) are told apart.
  if (auto extended = changes.by_key.find(extended_dat); extended != changes.by_key.end()) {
    std::uint64_t was = extended->second.old_length / extended::kSize;
    std::uint64_t is = extended->second.new_length / extended::kSize;
    if (is < was) {
      lines.emplace_back(
          "", "   cut " + Counted(was - is, "extended description", "extended descriptions") +
                  " off " + std::string(kExtendedName));
    }
  }
  changes.by_key.erase(extended_dat);
  changes.by_key.erase(fbases);
  TellTheRest(changes, lines);
  return lines;
}

void ShowDryRunSummary(Session& session, DryRunHost& dry, const DryRunLines& put_back,
                       bool stopped) {
  Console& console = session.console;
  DryRunLines lines = DescribeDryRun(session, dry);
  lines.insert(lines.end(), session.dry_run_told.begin(), session.dry_run_told.end());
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
    console.WriteLine(lines.empty() ? (stopped ? "   and then stopped, as this run did, having "
                                                 "changed nothing else."
                                               : "   and then changed nothing.")
                                    : "   and then have:");
  } else if (lines.empty() && stopped) {
    // A run that stopped has not shown what a real run does: it would stop there too.
    console.WriteLine(
        "-- Dry run: nothing on disk was changed, and a real run stops where this one did, "
        "having changed nothing.");
  } else {
    console.WriteLine(
        lines.empty() ? "-- Dry run: nothing on disk was changed, and a real run changes nothing."
                      : "-- Dry run: nothing on disk was changed. A real run would have:");
  }
  console.SetColour(kLightGrey);
  show(lines);
  if (!lines.empty() && stopped) {
    console.SetColour(kYellow);
    console.WriteLine("   and then stopped, as this run did.");
    console.SetColour(kLightGrey);
  }
}

}  // namespace bbs
