// A USERS.DAT record as its line.

#include "common/format/records.h"
#include "tools/bbsdump/record_views.h"

namespace bbs {

// The number is the record's position from 0, unchanged, in both forms.
std::string ShowUser(const DumpOptions& options, std::int64_t record_number,
                     std::span<const std::byte> image) {
  Record record(options);
  std::string name = record.Counted(image, user::kNameOffset, user::kNameCapacity, "name");
  record.json().NumberMember("user", record_number);
  record.json().TextMember("name", name);
  TableRow& row = record.table();
  row.NumberCell(record_number, 5);
  row.Last(name);
  // Only the table row says this; the JSON object shows user 0 like other numbers.
  if (record_number == 0) row.Raw("  (record 0: no user)");
  return record.Finish();
}

}  // namespace bbs
