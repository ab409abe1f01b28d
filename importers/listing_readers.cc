// One reader for each dialect of listing, each handing every file its listing names to the
// base's one step (BaseImport::ImportListed).

#include "importers/listing_readers.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/listing_file.h"
#include "common/format/records.h"
#include "common/format/tic_file.h"
#include "common/run/screens.h"
#include "common/util/ascii.h"
#include "importers/base_import.h"
#include "importers/descript_listing.h"
#include "importers/description.h"
#include "importers/indented_listing.h"
#include "importers/own_names.h"

namespace bbs {
namespace {

// The system's own format: an entry line holds the file name from its first character up to
// the first blank and its description from the 14th character on, and for ROMFILER
// (OwnDialectLines::kContinued) the lines below whose second character is ">" continue it, their
// text from the third character:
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

// A TIC's line: "    " and the TIC's name, then what it gets. Nothing of the TIC's own text is
// shown but the names of its files.
void ShowTicLine(Console& console, std::string_view tic, std::string_view what) {
  console.SetColour(kLightGrey);
  std::string line = "    ";
  line += tic;
  line += ": ";
  line += what;
  console.WriteLine(line);
  console.SetColour(kDarkGrey);
}

// A TIC that gives no entry, though it may name a file that is there: this line, and the TIC
// is kept.
void ShowTicKept(Session& session, std::string_view tic, std::string_view why) {
  session.tally.Pass(PassedOver::kTicKept, tic, std::string(why) + "; the TIC is kept.");
  ShowTicLine(session.console, tic, why);
}

// TICs erased that gave no entry themselves (what says why), and the line that says so, also
// among the base's notes.
void ShowTicErased(Session& session, std::string_view tics, std::string_view what) {
  session.tally.current().notes.push_back(std::string(tics) + ": " + std::string(what));
  ShowTicLine(session.console, tics, what);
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

// A TIC's description (TicDescriptionLines) as a listing's is stored: the description cut as
// cut says, and the TIC's further lines after what that leaves in the
// ExtendedRecord, as they are.
StoredDescription TicDescription(DescriptionCut cut, const TicFile& tic) {
  const std::vector<std::string> lines = TicDescriptionLines(tic);
  if (lines.empty()) return {};
  StoredDescription stored = CutDescription(lines.front(), cut);
  for (std::size_t i = 1; i < lines.size() && stored.extended.size() < extended::kLineCount; ++i) {
    // Held as the ExtendedRecord keeps it, cut to its line, while the TICs after it are read.
    stored.extended.push_back(lines[i].substr(0, extended::kLineCapacity));
  }
  return stored;
}

// The longest file name a host's folder holds.
constexpr std::size_t kLongNameMax = 255;

// The long name a TIC gives its file (its Lfile, else its Fullname) under which the folder holds
// a file while it holds none of the File's name: the keyword and the name; empty for none.
struct LongName {
  std::string_view keyword;
  std::string_view name;
};
LongName ArrivedUnderLongName(Session& session, const std::string& folder, const TicFile& tic) {
  for (const LongName candidate : {LongName{"Lfile", tic.lfile}, {"Fullname", tic.fullname}}) {
    // Only a name inside the folder is looked for.
    if (!IsPlainFileName(candidate.name) || FoldedEqual(candidate.name, tic.file)) continue;
    if (Finds(session.files.Check(folder + std::string(candidate.name)), Existence::kPresent)) {
      return candidate;
    }
  }
  return {};
}

// A TIC once read, before its file is looked at: what it gives, or why it gives nothing.
struct ReadTic {
  enum class State { kGone, kTooLong, kNoName, kRead };
  State state = State::kGone;
  TicIdentity identity;
  TicFile tic;         // with no description lines: they are in stored
  std::string folded;  // its File, letter case folded
  StoredDescription stored;
  std::size_t last = 0;  // the last TIC read that names the same file
  // Of the last TIC of a file, the TICs before it that would have given the entry.
  std::vector<std::size_t> gave;
};

// Tells each TIC of read that names a file the last TIC that names it too (ReadTic::last).
void FindLastNaming(std::vector<ReadTic>& read) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i].state == ReadTic::State::kRead) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return read[a].folded < read[b].folded; });
  for (std::size_t end = order.size(); end > 0;) {
    const std::size_t last = order[end - 1];
    for (; end > 0 && read[order[end - 1]].folded == read[last].folded; --end) {
      read[order[end - 1]].last = last;
    }
  }
}

// A name as DOS shows it: its letters in upper case.
std::string UpperCase(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

// The names of tics, "A.TIC, B.TIC".
std::string TicNames(const std::vector<std::string>& tics, const std::vector<std::size_t>& which) {
  std::string names;
  for (std::size_t i : which) {
    if (!names.empty()) names += ", ";
    names += tics[i];
  }
  return names;
}

}  // namespace

std::vector<std::string> TicFilesIn(Session& session, const std::string& download_path) {
  std::vector<std::string> tics;
  DosResult<> read = session.files.ForEachName(download_path, [&](std::string_view name) {
    if (IsPlainFileName(name) && kTicFiles.Names(name)) tics.emplace_back(name);
  });
  if (read.failed()) return {};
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

  // First every TIC is read, so that a file that several TICs name is known as such at the
  // first of them: it is entered once, at the last, with the description of the last that
  // matches it.
  std::vector<ReadTic> read(tics.size());
  std::string bytes;
  for (std::size_t i = 0; i < tics.size(); ++i) {
    const std::string tic_path = folder + tics[i];
    // Only a TIC that is a regular file now is read (one erased meanwhile is passed over).
    if (!Finds(session.files.Check(tic_path), Existence::kPresent)) continue;
    ReadTic& one = read[i];
    if (!ReadTicFile(session.files, tic_path, bytes, &one.identity)) {
      one.state = ReadTic::State::kTooLong;
      continue;
    }
    TicFile tic = ParseTicFile(bytes);
    if (tic.listed_name().empty()) {
      one.state = ReadTic::State::kNoName;
      continue;
    }
    one.state = ReadTic::State::kRead;
    one.stored = TicDescription(base.cut(), tic);
    // What is held of each TIC until its file is looked at is small: its description as
    // stored, and no long name longer than a host's file name can be.
    tic.desc = {};
    tic.ldesc = {};
    for (std::string* name : {&tic.lfile, &tic.fullname}) {
      if (name->size() > kLongNameMax) *name = {};
    }
    one.folded = FoldCase(tic.listed_name());
    one.tic = std::move(tic);
  }
  FindLastNaming(read);

  std::vector<TicToErase> erased;
  for (std::size_t i = 0; i < tics.size(); ++i) {
    const std::string& tic_name = tics[i];
    ReadTic& one = read[i];
    if (one.state == ReadTic::State::kGone) continue;
    if (one.state == ReadTic::State::kTooLong) {
      static_assert(kTicFileMax % 1024 == 0);  // in whole KiB, as the line says it
      ShowTicKept(session, tic_name,
                  "longer than " + std::to_string(kTicFileMax / 1024) + " KiB, not read");
      continue;
    }
    if (one.state == ReadTic::State::kNoName) {
      ShowTicKept(session, tic_name, "its File names no DOS file in this folder");
      continue;
    }
    const std::string_view name = one.tic.listed_name();
    // The TIC read is one of the installation's files while its file is looked at.
    session.files.SetListingFile(folder + tic_name);
    // Whether the TIC gives its file's entry; or, the last of those naming it, whether one
    // before it does.
    bool gives = false;
    if (kTicFiles.Names(name)) {
      ShowTicKept(session, tic_name, "its File names a TIC file, not imported");
    } else if (const DosResult<Found> found = IsOwnFileName(base.run(), name)
                                                  ? Found{Existence::kRefused, 0, Refusal::kOwnFile}
                                                  : session.files.CheckListed(folder, name);
               Finds(found, Existence::kRefused)) {
      base.NoteNamed(name);
      ShowTicKept(session, tic_name,
                  std::string(name) + RefusalText(found.value().refusal, folder));
    } else if (FindsNoFile(found)) {
      // A file that is not there yet keeps its TIC for a later run, without a word; one there
      // only under its long name keeps it with this line.
      if (const LongName arrived = ArrivedUnderLongName(session, folder, one.tic);
          !arrived.name.empty()) {
        ShowTicKept(session, tic_name,
                    std::string(name) + " is here only as its " + std::string(arrived.keyword) +
                        " " + std::string(arrived.name) + ", not imported");
      }
    } else if (!Finds(found, Existence::kPresent)) {
      ShowTicKept(session, tic_name, std::string(name) + " cannot be looked at, not imported");
    } else if (const TicMismatch mismatch = CheckAgainstTic(
                   session.files, folder + std::string(name), found.value().size, one.tic);
               mismatch.any()) {
      base.NoteNamed(name);
      ShowTicKept(session, tic_name, MismatchText(name, mismatch));
    } else if (base.SkipsAsExisting(name)) {
      session.tally.Pass(PassedOver::kAlreadyThere, name,
                         "already in the base; not entered again, its TIC erased.");
      ShowTicErased(session, tic_name,
                    std::string(name) + " is already in the base, not entered again; erased");
      erased.push_back({tic_name, one.identity});
    } else {
      gives = true;
    }
    if (one.last != i) {
      if (gives) read[one.last].gave.push_back(i);
      continue;
    }
    // The last TIC of its file: the entry, from it or else from the last before it that gave
    // one, and every TIC that gave one erased with it.
    std::vector<std::size_t> group = std::move(one.gave);
    if (gives) group.push_back(i);
    if (group.empty()) continue;
    const std::size_t from = group.back();
    const std::string entered_as = UpperCase(read[from].tic.listed_name());
    const StoredDescription& stored = read[from].stored;
    const bool entered = base.ImportListed(
        read[from].tic.listed_name(), [&] { return stored; }, entered_as);
    if (!entered) continue;
    for (std::size_t each : group) {
      erased.push_back({tics[each], read[each].identity});
      // The files each replaces, with --update (BaseImport::set_updates), once it is entered.
      base.TakeOfflineReplaced(read[each].tic.replaces, read[from].tic.listed_name(), tics[each]);
    }
    group.pop_back();
    if (!group.empty()) {
      ShowTicErased(session, TicNames(tics, group),
                    std::string(group.size() == 1 ? "a duplicate of " : "duplicates of ") +
                        tics[from] + " for " + entered_as + ", entered once; erased");
    }
  }
  session.files.SetListingFile({});
  return erased;
}

void ReadRenegadeListing(BaseImport& base, Listing& listing) {
  const bool continuations = base.profile().own_dialect_lines == OwnDialectLines::kContinued;
  const bool skips_blank = base.profile().own_dialect_lines == OwnDialectLines::kOneLine;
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
    if (line.empty() || (continuations && IsContinuation(line))) continue;
    base.hint().Note(line);
    base.ImportListed(ListedName(line), [&] {
      std::size_t start = kDescriptionColumn;
      if (skips_blank && line.size() > start && line[start] == ' ') ++start;
      StoredDescription stored = CutDescription(
          line.size() > start ? std::string_view(line).substr(start) : "", base.cut());
      if (!continuations) return stored;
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

// The continuation lines of a file that gets no entry are skipped by the next NextEntry.
void ReadIndentedListing(BaseImport& base, Listing& listing) {
  IndentedListingReader reader(listing);
  std::string line;
  while (reader.NextEntry(line)) {
    IndentedEntryLine split = ParseIndentedEntryLine(line);
    base.ImportListed(split.name, [&] {
      std::string description(split.description);
      if (description.empty()) reader.NextContinuation(description);
      return CutWithContinuations(description, base.cut(), reader.TakeRest());
    });
  }
}

void ReadDescriptListing(BaseImport& base, Listing& listing) {
  while (!listing.AtEnd()) {
    std::string line = listing.ReadLine();
    if (IsDescriptFiller(line)) continue;
    DescriptLine split = ParseDescriptLine(line);
    base.ImportListed(split.name, [&] { return CutDescription(split.description, base.cut()); });
  }
}

}  // namespace bbs
