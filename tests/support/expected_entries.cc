/*
 * Builds a small installation on disk, runs a program on it and compares the records left behind
 * with a wanted list. SetUp must come first, as it makes the folders and files that Run and the
 * check rely on; Run writes FBASES.DAT afresh each time.
 */
#include "tests/support/expected_entries.h"

#include <cstdint>

#include "common/format/records.h"

namespace bbs::testing {

void ExpectEntries(const std::filesystem::path& data, const std::vector<Want>& want) {
  auto entries = ReadRecords<FileEntryRecord>(data / "FILES.DIR");
  auto extended = ReadRecords<ExtendedRecord>(data / "EXTENDED.DAT");
  ASSERT_EQ(entries.size(), want.size());
  // Counts the extended records claimed so far, which is also the pointer the next entry with
  // lines must have: if only the second of three entries has none, the pointers are 0, -1 and 1
  // and the file holds 2 records.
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
    // Goes through the whole record, so leftover text after the wanted lines fails too.
    for (std::size_t line = 0; line < extended::kLineCount; ++line) {
      EXPECT_EQ(extended[records].line(line),
                line < want[i].extended.size() ? want[i].extended[line] : "")
          << "line " << line;
    }
    ++records;
  }
  EXPECT_EQ(extended.size(), records);
}

void OneBaseImportTest::SetUp() {
  data_ = tmp_.Make("BBS/DATA");
  files_ = tmp_.Make("FILES");
  WriteRecords(data_ / "USERS.DAT", std::vector<UserRecord>{MakeUser(""), MakeUser("Sysop")});
  WriteFile(data_ / "EXTENDED.DAT", "");
}

ProcessResult OneBaseImportTest::Run(const std::string& program,
                                     const std::vector<std::string>& options) {
  std::uint8_t flags = program == "romfiler" ? file_base::kFlagCdRom : 0;
  WriteRecords(data_ / "FBASES.DAT",
               std::vector<FileBaseRecord>{MakeBase("Files", "FILES", "C:\\FILES\\", flags)});
  std::vector<std::string> arguments = options;
  for (const char* word : {"1", "0", "C:\\BBS\\DATA"}) arguments.push_back(word);
  ProcessOptions process;
  // Makes drive C: the temporary folder, so the C:\BBS\DATA argument names the folder in data_.
  process.env["DOS_DRIVE_C"] = tmp_.str();
  return RunProcess(ProgramPath(program), arguments, process);
}

}  // namespace bbs::testing
