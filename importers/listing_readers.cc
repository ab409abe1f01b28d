// One reader for each dialect of listing, each handing every file its listing names to the
// base's one step (BaseImport::ImportListed).

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/listing_kind.h"
#include "common/format/records.h"
#include "common/format/tic_file.h"
#include "common/run/screens.h"
#include "common/util/ascii.h"
#include "importers/base_import.h"
#include "importers/descript_listing.h"
#include "importers/indented_listing.h"
#include "importers/own_names.h"

namespace bbs {
namespace {

// The system's own format: an entry line holds the file name from its first character up to
// the first blank and its description from the 14th character on (ListingLineRule), and for
// ROMFILER the lines below whose second character is ">" continue it, their text from the
// third character:
//
//   GAME.ZIP     A game for two players
//    >           with a level editor
//
// Empty lines are skipped, and so are continuation lines below a file that gets no entry.
constexpr std::size_t kDescriptionColumn = 13;  // counted from 0: the 14th character
constexpr std::size_t kContinuationTextColumn = 2;

bool IsContinuation(std::string_view line) { return line.size() >= 2 && line[1] == '>'; }

// The file name of an entry line: its text before the first blank. A line that starts with a
// blank, or holds no blank at all, names no file.
std::string_view ListedName(std::string_view line) {
  std::size_t blank = line.find(' ');
  return blank == std::string_view::npos ? std::string_view() : line.substr(0, blank);
}

void ReadRenegadeListing(BaseImport& base, Listing& listing) {
  const ListingLineRule& rule = base.profile().listing_line;
  std::string line;
  std::string held;      // the entry line read past a file's continuation lines
  bool holding = false;  // held is the next line
  while (holding || !listing.AtEnd()) {
    if (holding) {
      line.swap(held);
      holding = false;
    } else {
      line = listing.ReadLine();
    }
    if (line.empty() || (rule.continuations && IsContinuation(line))) continue;
    base.hint().Note(line);
    base.ImportListed(ListedName(line), [&] {
      std::size_t start = kDescriptionColumn;
      if (rule.skips_blank && line.size() > start && line[start] == ' ') ++start;
      StoredDescription stored =
          CutDescription(line.size() > start ? std::string_view(line).substr(start) : "", rule.cut);
      if (!rule.continuations) return stored;
      // The continuation lines, up to the next entry line, which is held for the next file;
      // from the fifth line on, their text is dropped.
      while (!listing.AtEnd()) {
        std::string next = listing.ReadLine();
        if (next.empty()) continue;
        if (!IsContinuation(next)) {
          held = std::move(next);
          holding = true;
          break;
        }
        if (stored.extended.size() < extended::kLineCount) {
          stored.extended.push_back(" " + next.substr(kContinuationTextColumn));
        }
      }
      return stored;
    });
  }
}

// The indented dialect (indented_listing.h): the continuation lines of a file that gets no
// entry are skipped by the next NextEntry.
void ReadIndentedListing(BaseImport& base, Listing& listing) {
  IndentedListingReader reader(listing);
  std::string line;
  while (reader.NextEntry(line)) {
    IndentedEntryLine split = ParseIndentedEntryLine(line);
    base.ImportListed(split.name, [&] {
      std::string description(split.description);
      if (description.empty()) reader.NextContinuation(description);
      return StoreDescription(base.profile(), description, reader.TakeRest());
    });
  }
}

// A DESCRIPT.ION (descript_listing.h): one line a file.
void ReadDescriptListing(BaseImport& base, Listing& listing) {
  while (!listing.AtEnd()) {
    std::string line = listing.ReadLine();
    if (IsDescriptFiller(line)) continue;
    DescriptLine split = ParseDescriptLine(line);
    base.ImportListed(split.name,
                      [&] { return StoreDescriptDescription(base.profile(), split.description); });
  }
}

// The reader of each dialect whose listing is one file; a TIC is read by ImportTicFiles.
constexpr struct {
  ListingDialect dialect;
  void (*read)(BaseImport& base, Listing& listing);
} kReaders[] = {
    {ListingDialect::kRenegade, ReadRenegadeListing},
    {ListingDialect::kIndented, ReadIndentedListing},
    {ListingDialect::kDescript, ReadDescriptListing},
};

// A TIC that gives no entry, though it may name a file that is there: this line, and the TIC
// is kept. Nothing of the TIC's own text is shown.
void ShowTicKept(Session& session, std::string_view tic, std::string_view why) {
  session.tally.Pass(PassedOver::kTicKept, tic, std::string(why) + "; the TIC is kept.");
  Console& console = session.console;
  console.SetColour(kLightGrey);
  std::string line = "    ";
  line += tic;
  line += ": ";
  line += why;
  console.WriteLine(line);
  console.SetColour(kDarkGrey);
}

// What a file does not match of its TIC, for the line that keeps the TIC.
std::string MismatchText(std::string_view name, const TicMismatch& mismatch) {
  std::string text(name);
  if (mismatch.unreadable) return text + " cannot be read for its Crc, not imported";
  text += " does not match its ";
  text += mismatch.size && mismatch.crc ? "Size and Crc" : mismatch.size ? "Size" : "Crc";
  text += ", not imported";
  return text;
}

// A TIC's description: its first LDesc line, cut as a listing's text is, and the next ones as
// the ExtendedRecord's further lines; or its Desc line where it has no LDesc.
StoredDescription TicDescription(const ImporterProfile& profile, const TicFile& tic) {
  if (tic.ldesc.empty()) return CutDescription(tic.desc, profile.listing_line.cut);
  StoredDescription stored = CutDescription(tic.ldesc.front(), profile.listing_line.cut);
  for (std::size_t i = 1; i < tic.ldesc.size() && stored.extended.size() < extended::kLineCount;
       ++i) {
    stored.extended.push_back(tic.ldesc[i]);
  }
  return stored;
}

}  // namespace

std::vector<std::string> TicFilesIn(Session& session, const std::string& download_path) {
  std::vector<std::string> tics;
  DosError err = session.files.ForEachName(download_path, [&](std::string_view name) {
    if (IsPlainFileName(name) && kTicFiles.Names(name)) tics.emplace_back(name);
  });
  if (err != 0) return {};
  std::sort(tics.begin(), tics.end(), [](const std::string& a, const std::string& b) {
    if (int folded = CompareFolded(a, b); folded != 0) return folded < 0;
    return a < b;
  });
  if (tics.size() > kMaxJournalErasures) {
    // One line for those left, which a later run reads.
    const std::size_t left = tics.size() - kMaxJournalErasures;
    session.tally.current().tics_waiting += left;
    tics.resize(kMaxJournalErasures);
    session.console.SetColour(kLightGrey);
    session.console.WriteLine(
        "    " + std::to_string(left) + (left == 1 ? " TIC file waits" : " TIC files wait") +
        " for the next run: " + std::to_string(kMaxJournalErasures) + " are read a run.");
    session.console.SetColour(kDarkGrey);
  }
  return tics;
}

std::vector<TicToErase> ReadTicFiles(BaseImport& base, const std::vector<std::string>& tics) {
  Session& session = base.session();
  const std::string& folder = base.download_path();
  std::vector<TicToErase> entered;
  std::string bytes;
  for (const std::string& tic_name : tics) {
    const std::string tic_path = folder + tic_name;
    // Only a TIC that is a regular file now is read (one erased meanwhile is passed over).
    if (session.files.Check(tic_path).answer != Existence::kPresent) continue;
    // The TIC read is one of the installation's files while its file is looked at.
    session.files.SetListingFile(tic_path);
    TicIdentity identity;
    if (!ReadTicFile(session.files, tic_path, bytes, &identity)) {
      static_assert(kTicFileMax % 1024 == 0);  // in whole KiB, as the line says it
      ShowTicKept(session, tic_name,
                  "longer than " + std::to_string(kTicFileMax / 1024) + " KiB, not read");
      continue;
    }
    const TicFile tic = ParseTicFile(bytes);
    const std::string_view name = tic.listed_name();
    if (name.empty()) {
      ShowTicKept(session, tic_name, "its File names no DOS file in this folder");
      continue;
    }
    const ExistenceAnswer found = IsOwnFileName(base.run(), name)
                                      ? ExistenceAnswer{Existence::kRefused, 0, Refusal::kOwnFile}
                                      : session.files.CheckListed(folder, name);
    if (found.answer == Existence::kRefused) {
      base.NoteNamed(name);
      ShowTicKept(session, tic_name, std::string(name) + RefusalText(found.refusal, folder));
      continue;
    }
    // A file that is not there yet keeps its TIC for a later run, without a word.
    if (found.answer != Existence::kPresent) continue;
    const TicMismatch mismatch =
        CheckAgainstTic(session.files, folder + std::string(name), found.size, tic);
    if (mismatch.any()) {
      base.NoteNamed(name);
      ShowTicKept(session, tic_name, MismatchText(name, mismatch));
      continue;
    }
    if (base.ImportListed(name, [&] { return TicDescription(base.profile(), tic); })) {
      entered.push_back({tic_name, identity});
    }
  }
  session.files.SetListingFile({});
  return entered;
}

void ReadListing(BaseImport& base, const ListingKind& kind, Listing& listing) {
  for (const auto& reader : kReaders) {
    if (reader.dialect == kind.dialect) reader.read(base, listing);
  }
}

}  // namespace bbs
