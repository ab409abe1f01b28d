/*
 * Builds a table line from left to right: padded cells first, then the last text, then the
 * problems that Finish adds. Cells and headings both put two blanks after their padding, so
 * columns line up when both are given the same widths.
 */
#include "tools/bbsdump/table_row.h"

namespace bbs {

void TableRow::Cell(std::string_view bytes, std::size_t width, bool right) {
  AddCell(Shown(bytes), width, right);
}

void TableRow::NumberCell(std::int64_t value, std::size_t width) {
  std::string text = std::to_string(value);
  AddCell({text, text.size()}, width, true);
}

void TableRow::Last(std::string_view bytes) { line_ += Shown(bytes).text; }

void TableRow::Raw(std::string_view text) { line_ += text; }

std::string TableRow::Finish(const std::vector<std::string>& problems) {
  // Works on a copy, so the row itself stays without the problems.
  std::string line = line_;
  if (!problems.empty()) {
    line += "  !! ";
    for (std::size_t i = 0; i < problems.size(); ++i) {
      if (i > 0) line += "; ";
      line += problems[i];
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

ShownText TableRow::Shown(std::string_view bytes) const {
  if (code_page_) return ShowText(bytes, *code_page_);
  std::string text = ShowableText(bytes);
  std::size_t width = text.size();
  return {std::move(text), width};
}

void TableRow::AddCell(const ShownText& shown, std::size_t width, bool right) {
  // Padding counts shown columns, not bytes, as one UTF-8 character can take several. Text wider
  // than its cell is not cut but pushes the rest along; the comparison keeps the unsigned
  // subtraction from wrapping.
  std::string pad(width > shown.width ? width - shown.width : 0, ' ');
  line_ += right ? pad + shown.text : shown.text + pad;
  line_ += "  ";
}

std::string Heading(std::initializer_list<std::pair<std::string_view, int>> columns) {
  std::string line;
  for (auto [title, width] : columns) {
    // The sign only carries the alignment: -5 with USER gives one blank, then the title.
    std::size_t size = static_cast<std::size_t>(width < 0 ? -width : width);
    std::string pad(size > title.size() ? size - title.size() : 0, ' ');
    line += width < 0 ? pad + std::string(title) : std::string(title) + pad;
    if (width != 0) line += "  ";
  }
  return line;
}

}  // namespace bbs
