// An EXTENDED.DAT record as its line, and its lines for an entry's.

#include "common/format/records.h"
#include "tools/bbsdump/record_views.h"

namespace bbs {

std::vector<std::string> ExtendedLines(Record& record, std::span<const std::byte> image) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < extended::kLineCount; ++i) {
    lines.push_back(record.Counted(image, i * extended::kLineWidth, extended::kLineCapacity,
                                   "line " + std::to_string(i + 1)));
  }
  return lines;
}

// Drops empty lines at the end but keeps those between others: "a", "", "b", "" comes out as "a |
// | b". With leading set, a separator also goes before the first line, for a row that already
// holds text.
void TableLines(TableRow& row, const std::vector<std::string>& lines, bool leading) {
  std::size_t used = lines.size();
  while (used > 0 && lines[used - 1].empty()) --used;
  for (std::size_t i = 0; i < used; ++i) {
    if (leading || i > 0) row.Raw(" | ");
    row.Last(lines[i]);
  }
}

std::string ShowExtended(const DumpOptions& options, std::int64_t record_number,
                         std::span<const std::byte> image) {
  Record record(options);
  std::vector<std::string> lines = ExtendedLines(record, image);
  record.json().NumberMember("record", record_number);
  record.json().LinesMember("lines", lines);
  record.table().NumberCell(record_number, 5);
  TableLines(record.table(), lines, false);
  return record.Finish();
}

}  // namespace bbs
