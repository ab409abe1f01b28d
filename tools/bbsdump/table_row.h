#pragma once

// One record as a line of the table: cells padded to their columns' widths, then the last,
// which runs to the line's end.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/host/showable_text.h"

namespace bbs {

class TableRow {
 public:
  // Without a code page, bytes 128-255 go out as they are.
  explicit TableRow(std::optional<CodePage> code_page) : code_page_(code_page) {}

  void Cell(std::string_view bytes, std::size_t width, bool right = false);
  void NumberCell(std::int64_t value, std::size_t width);
  void Last(std::string_view bytes);
  void Raw(std::string_view text);

  // The line, its problems after "!!", with no blank at its end.
  std::string Finish(const std::vector<std::string>& problems);

 private:
  ShownText Shown(std::string_view bytes) const;
  void AddCell(const ShownText& shown, std::size_t width, bool right);

  std::optional<CodePage> code_page_;
  std::string line_;
};

// The heading line: each column its title and width; a negative width aligns right; 0 is the
// last column.
std::string Heading(std::initializer_list<std::pair<std::string_view, int>> columns);

}  // namespace bbs
