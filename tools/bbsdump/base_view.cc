// An FBASES.DAT record as its line.

#include <cstdio>

#include "common/format/byte_codec.h"
#include "common/format/records.h"
#include "tools/bbsdump/record_views.h"

namespace bbs {
namespace {

std::string FlagsText(std::uint8_t flags) {
  std::string text;
  auto add = [&](std::string_view word) {
    if (!text.empty()) text += ',';
    text += word;
  };
  if (flags & file_base::kFlagCdRom) add("cd-rom");
  if (flags & file_base::kFlagDirInDownloadPath) add("dir-in-path");
  // Bits without a word of their own are gathered into one hex value after the words, so no set
  // bit goes unshown; a record with no bits set gives "-".
  std::uint8_t other = flags & ~(file_base::kFlagCdRom | file_base::kFlagDirInDownloadPath);
  if (other != 0) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", other);
    add(hex);
  }
  return text.empty() ? "-" : text;
}

// The room the download path has before the flags begin.
constexpr std::size_t kDownloadPathRoom =
    file_base::kFlagsOffset - file_base::kDownloadPathOffset - 1;

}  // namespace

// The texts are read through Record.Counted, with the name a problem would be reported under,
// while the flags and the download path come from the decoded record. JSON and table are both
// filled here, and Finish gives the line.
std::string ShowFileBase(const DumpOptions& options, std::int64_t record_number,
                         std::span<const std::byte> image) {
  FileBaseRecord base = FileBaseRecord::Decode(image);
  Record record(options);
  std::string name =
      record.Counted(image, file_base::kNameOffset, file_base::kNameCapacity, "name");
  std::string dir_name =
      record.Counted(image, file_base::kDirNameOffset, file_base::kDirNameCapacity, "dir name");
  std::uint8_t path_length = DecodeU8(image, file_base::kDownloadPathOffset);
  // The path is followed directly by the flags and the ACS, so a length above this room would
  // count their bytes as path text. The record is still shown, with the problem noted.
  if (path_length > kDownloadPathRoom) {
    record.Problem("download path length " + std::to_string(path_length) +
                   " runs into the flags and ACS");
  }
  std::string acs = record.Counted(image, file_base::kAcsOffset, file_base::kAcsCapacity, "ACS");
  // Record numbers count from 0 and bases from 1, so record 0 is shown as base 1.
  std::int64_t number = record_number + 1;
  JsonObject& json = record.json();
  json.NumberMember("base", number);
  json.TextMember("name", name);
  json.TextMember("dir_name", dir_name);
  json.TextMember("dir_file", dir_name + std::string(kDirSuffix));
  json.TextMember("download_path", base.download_path());
  json.NumberMember("flags", base.flags());
  json.BoolMember("cd_rom", base.is_cd_rom());
  json.BoolMember("dir_in_download_path", base.dir_in_download_path());
  json.TextMember("acs", acs);
  TableRow& row = record.table();
  row.NumberCell(number, 4);
  row.Cell(name, 30);
  row.Cell(dir_name + std::string(kDirSuffix), 12);
  row.Cell(FlagsText(base.flags()), 18);
  row.Cell(acs, file_base::kAcsCapacity);
  // The path goes last because it has no column width to keep to.
  row.Last(base.download_path());
  return record.Finish();
}

}  // namespace bbs
