#include "tests/support/expected_entries.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "common/format/records.h"
#include "tests/support/bbs_fixture.h"

namespace bbs::testing {

void ExpectEntries(const std::filesystem::path& data, const std::vector<Want>& want) {
  auto entries = ReadRecords<FileEntryRecord>(data / "FILES.DIR");
  auto extended = ReadRecords<ExtendedRecord>(data / "EXTENDED.DAT");
  ASSERT_EQ(entries.size(), want.size());
  std::size_t records = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(entries[i].file_name(), want[i].name);
    EXPECT_EQ(entries[i].description(), want[i].description);
    if (want[i].extended.empty()) {
      EXPECT_EQ(entries[i].extended(), -1);
      continue;
    }
    ASSERT_EQ(entries[i].extended(), static_cast<std::int32_t>(records));
    ASSERT_LT(records, extended.size());
    for (std::size_t line = 0; line < extended::kLineCount; ++line) {
      EXPECT_EQ(extended[records].line(line),
                line < want[i].extended.size() ? want[i].extended[line] : "")
          << "line " << line;
    }
    ++records;
  }
  EXPECT_EQ(extended.size(), records);
}

}  // namespace bbs::testing
