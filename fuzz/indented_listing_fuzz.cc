// The indented listing dialect on any bytes, against a model written apart from it. The first
// byte chooses the program whose way of storing a description is checked (its low bit) and how
// the reader is driven, entry by entry (the rest: a seed); the other bytes are the FILES.BBS.
// The model groups the reference splitter's lines (fuzz_support.h) into entries: lines of
// blanks and tabs alone count for nothing, a line that starts with a blank or a tab continues
// the entry above it, and any other line starts an entry. Properties: the reader gives exactly
// the model's entry lines, in order, whether an entry's continuation lines are all taken, some
// of them or none; each continuation text is the model's; an entry line splits into the
// model's name and description (a view into the line, after the size, date and time it skips);
// a description is stored as the model of each program stores it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/listing.h"
#include "common/format/records.h"
#include "common/host/dos_file_system.h"
#include "common/host/failure.h"
#include "common/run/screens.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"
#include "importers/echofiler.h"
#include "importers/indented_listing.h"
#include "importers/romfiler.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

bool Digits(std::string_view text, std::size_t from, std::size_t count) {
  if (from + count > text.size() || count == 0) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (!Digit(text[i])) return false;
  }
  return true;
}

struct Word {
  std::size_t start;
  std::string_view text;
};

// The words of a line, each with where it starts; blanks and tabs separate them.
std::vector<Word> Words(std::string_view line) {
  std::vector<Word> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && Blank(line[at])) ++at;
    std::size_t start = at;
    while (at < line.size() && !Blank(line[at])) ++at;
    if (at > start) words.push_back({start, line.substr(start, at - start)});
  }
  return words;
}

// AM or PM in any case.
bool Meridiem(std::string_view word) {
  return word.size() == 2 && std::string_view("aApP").find(word[0]) != std::string_view::npos &&
         (word[1] == 'm' || word[1] == 'M');
}

// A size: digits, or digits and K.
bool ModelSize(std::string_view word, bool& with_k) {
  with_k = !word.empty() && word.back() == 'K';
  std::string_view digits = with_k ? word.substr(0, word.size() - 1) : word;
  return Digits(digits, 0, digits.size());
}

// A date: two digits, a separator, two digits, the same separator, two or four digits.
bool ModelDate(std::string_view word) {
  if (word.size() != 8 && word.size() != 10) return false;
  if (!Digits(word, 0, 2) || !Digits(word, 3, 2) || !Digits(word, 6, word.size() - 6)) return false;
  return (word[2] == '/' || word[2] == '-') && word[5] == word[2];
}

// A time: one or two digits, a colon, two digits, optionally a colon and two digits, and
// optionally AM or PM (any case) right after.
bool ModelTime(std::string_view word, bool& with_meridiem) {
  with_meridiem = word.size() > 2 && Meridiem(word.substr(word.size() - 2));
  if (with_meridiem) word.remove_suffix(2);
  std::size_t hours = Digits(word, 0, 2) && word.size() > 2 && word[2] == ':'   ? 2
                      : Digits(word, 0, 1) && word.size() > 1 && word[1] == ':' ? 1
                                                                                : 0;
  if (hours == 0) return false;
  std::string_view rest = word.substr(hours + 1);
  if (rest.size() == 2) return Digits(rest, 0, 2);
  return rest.size() == 5 && Digits(rest, 0, 2) && rest[2] == ':' && Digits(rest, 3, 2);
}

struct ModelLine {
  std::string_view name;
  std::size_t description_at;  // where the description starts in the line
};

ModelLine ModelEntryLine(std::string_view line) {
  std::vector<Word> words = Words(line);
  ModelLine model{words.empty() ? std::string_view() : words[0].text, line.size()};
  bool size = false, date = false, time = false;
  std::size_t i = 1;
  while (i < words.size()) {
    std::string_view word = words[i].text;
    std::string_view next = i + 1 < words.size() ? words[i + 1].text : std::string_view();
    bool with_k = false, with_meridiem = false;
    if (!size && ModelSize(word, with_k)) {
      size = true;
      i += !with_k && (next == "Bytes" || next == "bytes") ? 2 : 1;
    } else if (!date && ModelDate(word)) {
      date = true;
      i += 1;
    } else if (!time && ModelTime(word, with_meridiem)) {
      time = true;
      i += !with_meridiem && Meridiem(next) ? 2 : 1;
    } else {
      model.description_at = words[i].start;
      break;
    }
  }
  return model;
}

std::string_view ModelContinuation(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && Blank(line[at])) ++at;
  line.remove_prefix(at);
  if (!line.empty() && line[0] == '|') {
    line.remove_prefix(1);
    if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
  }
  return line;
}

struct ModelEntry {
  std::string_view line;
  std::vector<std::string_view> continuations;
};

std::vector<ModelEntry> ModelEntries(const std::vector<std::string_view>& lines) {
  std::vector<ModelEntry> entries;
  for (std::string_view line : lines) {
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (!Blank(line[0])) {
      entries.push_back({line, {}});
    } else if (!entries.empty()) {
      entries.back().continuations.push_back(ModelContinuation(line));
    }
  }
  return entries;
}

void CheckStored(const bbs::ImporterProfile& profile, std::string_view description,
                 const std::vector<std::string>& continuations) {
  bbs::StoredDescription stored = bbs::CutWithContinuations(
      description, profile.CutOf(*bbs::ListingKindNamed("indented")), continuations);
  std::vector<std::string> extended;
  std::string entry(description);
  if (&profile == &bbs::kEchofilerProfile && description.size() > 54) {
    entry = description.substr(0, 54);
    extended.emplace_back(description.substr(54, 50));
  }
  for (const std::string& text : continuations) {
    if (extended.size() < 4) extended.push_back(" " + text);
  }
  FUZZ_CHECK(stored.description == entry, "description stored as \"%s\"",
             stored.description.c_str());
  FUZZ_CHECK(stored.extended == extended, "%zu extended lines stored, the model %zu",
             stored.extended.size(), extended.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bbs::ImporterProfile& profile =
      data[0] & 1 ? bbs::kEchofilerProfile : bbs::kRomfilerProfile;
  std::uint32_t seed = data[0] >> 1;
  const std::string file = "/CD/FILES.BBS";
  bbs::fuzz::MemoryHost host;
  host.PutFile(file, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  // Views into the host's copy, which the reader only reads.
  const std::vector<ModelEntry> entries = ModelEntries(bbs::fuzz::ReferenceLines(*host.File(file)));
  bbs::DosFileSystem files(host);
  bbs::Listing listing(files);
  try {
    listing.Open(file);
    bbs::IndentedListingReader reader(listing);
    std::string line;
    for (const ModelEntry& entry : entries) {
      FUZZ_CHECK(reader.NextEntry(line), "the listing ended before an entry of the model");
      FUZZ_CHECK(line == entry.line, "entry line \"%s\"", line.c_str());
      bbs::IndentedEntryLine parsed = bbs::ParseIndentedEntryLine(line);
      ModelLine model = ModelEntryLine(line);
      FUZZ_CHECK(parsed.name == model.name, "name \"%.*s\"", static_cast<int>(parsed.name.size()),
                 parsed.name.data());
      FUZZ_CHECK(parsed.description.data() == line.data() + model.description_at &&
                     parsed.description.size() == line.size() - model.description_at,
                 "description at %zd, the model's at %zu", parsed.description.data() - line.data(),
                 model.description_at);
      // How much of the entry's continuation lines is taken: all, none (as for a missing
      // file), or the first few.
      seed = seed * 1103515245u + 12345u;
      std::size_t choice = (seed >> 16) % 4;
      std::vector<std::string> taken;
      if (choice == 0) {
        taken = reader.TakeRest();
        FUZZ_CHECK(taken.size() == entry.continuations.size(),
                   "%zu continuation lines taken of %zu", taken.size(), entry.continuations.size());
      } else if (choice > 1) {
        std::string text;
        while (taken.size() < choice - 1 && reader.NextContinuation(text)) taken.push_back(text);
        FUZZ_CHECK(taken.size() == std::min(choice - 1, entry.continuations.size()),
                   "%zu continuation lines taken", taken.size());
      }
      for (std::size_t i = 0; i < taken.size(); ++i) {
        FUZZ_CHECK(taken[i] == entry.continuations[i], "continuation %zu is \"%s\"", i,
                   taken[i].c_str());
      }
      std::vector<std::string> all(entry.continuations.begin(), entry.continuations.end());
      CheckStored(profile, parsed.description, all);
    }
    FUZZ_CHECK(!reader.NextEntry(line), "an entry after the model's last: \"%s\"", line.c_str());
    FUZZ_CHECK(!reader.NextEntry(line), "an entry after the end");
    listing.Close();
  } catch (const bbs::IoFailure& failure) {
    FUZZ_CHECK(false, "the listing failed with %d", static_cast<int>(failure.number));
  }
  return 0;
}
