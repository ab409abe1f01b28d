// One reader for each dialect of listing, each handing every file its listing names to the
// base's one step (BaseImport::ImportListed).

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/listing_kind.h"
#include "common/format/records.h"
#include "importers/base_import.h"
#include "importers/descript_listing.h"
#include "importers/indented_listing.h"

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
  const ListingLineRule& rule = base.program().listing_line;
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
      return StoreDescription(base.program(), description, reader.TakeRest());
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
                      [&] { return StoreDescriptDescription(base.program(), split.description); });
  }
}

using ListingReader = void (*)(BaseImport& base, Listing& listing);

// Each dialect's reader, in the order of ListingDialect.
constexpr ListingReader kReaders[] = {
    ReadRenegadeListing,
    ReadIndentedListing,
    ReadDescriptListing,
};
static_assert(std::size(kReaders) == std::size(kListingKinds));

}  // namespace

void ReadListing(BaseImport& base, const ListingKind& kind, Listing& listing) {
  kReaders[static_cast<std::size_t>(kind.dialect)](base, listing);
}

}  // namespace bbs
