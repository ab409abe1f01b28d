/*
 * Splits an indented listing into entry lines and the continuation texts below them. The entry
 * parser takes the name, then steps over size, date and time words until one fits none of these.
 * The reader keeps at most one non-empty line in held_, and holding_ tells whether it is still to
 * be handed out, so reading continuations can stop at the next entry line without losing it.
 */
#include "importers/indented_listing.h"

#include <cstddef>

#include "common/util/ascii.h"

namespace bbs {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// "11258", "11K"; a separate "Bytes" or "bytes" is taken by the caller.
bool IsSize(std::string_view word) {
  // "11K" is tested as "11"; a lone "K" leaves nothing, which AllDigits rejects.
  if (word.ends_with('K')) word.remove_suffix(1);
  return AllDigits(word);
}

bool IsSizeUnit(std::string_view word) { return word == "Bytes" || word == "bytes"; }

// MM-DD-YY, MM/DD/YY, or with a four-digit year.
bool IsDate(std::string_view word) {
  // The length check keeps the fixed positions below within the word.
  if (word.size() != 8 && word.size() != 10) return false;
  char separator = word[2];
  if ((separator != '-' && separator != '/') || word[5] != separator) return false;
  return AllDigits(word.substr(0, 2)) && AllDigits(word.substr(3, 2)) && AllDigits(word.substr(6));
}

bool IsMeridiem(std::string_view word) {
  return FoldedEqual(word, "AM") || FoldedEqual(word, "PM");
}

// H:MM, HH:MM or HH:MM:SS, with AM or PM right after it or as the next word (taken by the
// caller).
bool IsTime(std::string_view word, bool& has_meridiem) {
  has_meridiem = false;
  // "6:34pm" goes on as "6:34"; a bare "PM" is not stripped and fails for want of a colon.
  if (word.size() > 2 && IsMeridiem(word.substr(word.size() - 2))) {
    word.remove_suffix(2);
    has_meridiem = true;
  }
  std::size_t colon = word.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2) return false;
  if (!AllDigits(word.substr(0, colon))) return false;
  std::string_view rest = word.substr(colon + 1);
  if (rest.size() == 2) return AllDigits(rest);
  return rest.size() == 5 && rest[2] == ':' && AllDigits(rest.substr(0, 2)) &&
         AllDigits(rest.substr(3));
}

// The word at the start of text (which starts at no blank).
std::string_view WordAt(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  return text.substr(0, end);
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

bool IsContinuationLine(std::string_view line) { return !line.empty() && IsBlank(line[0]); }

bool IsEmptyLine(std::string_view line) { return SkipBlanks(line, 0) == line.size(); }

}  // namespace

IndentedEntryLine ParseIndentedEntryLine(std::string_view line) {
  IndentedEntryLine entry;
  entry.name = WordAt(line);
  bool size = false, date = false, time = false;
  std::size_t at = SkipBlanks(line, entry.name.size());
  while (at < line.size()) {
    std::string_view word = WordAt(line.substr(at));
    std::size_t next = SkipBlanks(line, at + word.size());
    std::string_view following = WordAt(line.substr(next));
    bool has_meridiem = false;
    // Each kind is skipped once, so "100 200 Games" gives the description "200 Games".
    if (!size && IsSize(word)) {
      size = true;
      // A unit is not taken after a K: in "11K Bytes", "Bytes" begins the description.
      if (!word.ends_with('K') && IsSizeUnit(following))
        next = SkipBlanks(line, next + following.size());
    } else if (!date && IsDate(word)) {
      date = true;
    } else if (!time && IsTime(word, has_meridiem)) {
      time = true;
      if (!has_meridiem && IsMeridiem(following)) next = SkipBlanks(line, next + following.size());
    } else {
      break;
    }
    at = next;
  }
  // Both fields are views into line, so the caller must keep its text unchanged while using them.
  entry.description = line.substr(at);
  return entry;
}

std::string_view ContinuationText(std::string_view line) {
  line.remove_prefix(SkipBlanks(line, 0));
  if (line.starts_with('|')) {
    line.remove_prefix(1);
    // One blank at most goes, so deeper indentation survives: "|   x" becomes "  x".
    if (line.starts_with(' ')) line.remove_prefix(1);
  }
  return line;
}

bool IndentedListingReader::Hold() {
  // With a line already held this reads nothing, so repeated calls see the same line.
  while (!holding_) {
    if (listing_.AtEnd()) return false;
    held_ = listing_.ReadLine();
    holding_ = !IsEmptyLine(held_);
  }
  return true;
}

bool IndentedListingReader::NextEntry(std::string& line) {
  while (Hold()) {
    // Cleared before the test, so a leftover continuation line is dropped and the loop reads on.
    holding_ = false;
    if (!IsContinuationLine(held_)) {
      line = std::move(held_);
      return true;
    }
  }
  return false;
}

bool IndentedListingReader::NextContinuation(std::string& text) {
  // An entry line met here stays held for the next NextEntry.
  if (!Hold() || !IsContinuationLine(held_)) return false;
  holding_ = false;
  text = ContinuationText(held_);
  return true;
}

std::vector<std::string> IndentedListingReader::TakeRest() {
  std::vector<std::string> lines;
  std::string text;
  while (NextContinuation(text)) lines.push_back(std::move(text));
  return lines;
}

}  // namespace bbs
