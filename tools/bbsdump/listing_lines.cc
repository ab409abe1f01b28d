/*
 * Turns a .DIR entry and its extended lines into listing text, and reads the day out of an entry's
 * date. ListingLines takes the name from ListedNameOf, pads it to the description column, then
 * either joins the extended lines on the same line or gives each its own. Text from the record
 * passes through ListingText, so the only line ends are those added here.
 */
#include "tools/bbsdump/listing_lines.h"

namespace bbs {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Counted from 0: the 14th character, where a listing line's description begins.
constexpr std::size_t kDescriptionColumn = 13;

std::string_view WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The lines up to the last one that is not empty.
std::size_t UsedLines(const std::vector<std::string>& lines) {
  std::size_t used = lines.size();
  while (used > 0 && lines[used - 1].empty()) --used;
  return used;
}

}  // namespace

std::string ListingText(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    // One character for one, so the text keeps its length and the padding counted from it stays
    // right.
    if (c == '\r' || c == '\n' || c == '\x1a') c = ' ';
  }
  return line;
}

std::string ListedNameOf(std::string_view name_field) {
  const std::size_t dot = name_field.find('.');
  if (dot == std::string_view::npos) return std::string(WithoutTrailingBlanks(name_field));
  // Both halves are trimmed apart because the blanks before the dot are padding too. A blank
  // extension leaves its dot: "README  .   " becomes "README.".
  return std::string(WithoutTrailingBlanks(name_field.substr(0, dot))) +
         std::string(WithoutTrailingBlanks(name_field.substr(dot)));
}

std::string ListingLines(ListingForm form, const FileEntryRecord& entry,
                         const std::vector<std::string>& extended) {
  // GAME.ZIP, 8 characters, gets 5 blanks; a name of 13 still gets one, and its description starts
  // a column later.
  std::string line = ListingText(ListedNameOf(entry.file_name()));
  // At least one blank after the name: a line without one names no file.
  line.resize(std::max(kDescriptionColumn, line.size() + 1), ' ');
  const std::size_t used = UsedLines(extended);
  if (form == ListingForm::kEcho) {
    line += ' ';
    line += ListingText(entry.description());
    for (std::size_t i = 0; i < used; ++i) line += ListingText(extended[i]);
    return line + std::string(kLineEnd);
  }
  line += ListingText(entry.description());
  line += kLineEnd;
  for (std::size_t i = 0; i < used; ++i) {
    std::string_view text = extended[i];
    if (text.starts_with(' ')) text.remove_prefix(1);
    line += " >";
    line += ListingText(text);
    line += kLineEnd;
  }
  return line;
}

std::optional<CalendarDay> EntryDay(std::string_view date) {
  if (date.size() != 8) return std::nullopt;
  // The size check above keeps at + 1 inside the text, whose last pair starts at 6.
  auto two_digits = [&date](std::size_t at) -> std::optional<int> {
    if (date[at] < '0' || date[at] > '9' || date[at + 1] < '0' || date[at + 1] > '9') {
      return std::nullopt;
    }
    return (date[at] - '0') * 10 + (date[at + 1] - '0');
  };
  std::optional<int> month = two_digits(0), day = two_digits(3), year = two_digits(6);
  if (!month || !day || !year || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  // The century turns at 80: year 79 is 2079 and 80 is 1980.
  return CalendarDay{*year < 80 ? 2000 + *year : 1900 + *year, *month, *day};
}

}  // namespace bbs
