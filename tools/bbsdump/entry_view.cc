// A .DIR entry as its line, with the lines of the ExtendedRecord it points to.

#include <array>
#include <cstdio>
#include <optional>

#include "common/format/records.h"
#include "tools/bbsdump/record_views.h"

namespace bbs {
namespace {

std::string StatusText(std::uint8_t status) {
  std::string text = file_entry::IsOffline(status) ? "offline" : "online";
  // Bits besides the offline one are added as "+0x" and two hex digits, so a status with
  // unexpected bits stands out in the table.
  std::uint8_t other = status & ~file_entry::kStatusOffline;
  if (other != 0) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "+0x%02X", other);
    text += hex;
  }
  return text;
}

}  // namespace

// Returns the failure of reading EXTENDED.DAT, or an empty string once the line is set. Damage in
// the entry itself is no failure: it is noted on the record and the line is still made. On a
// failure the line is left untouched.
std::string ShowEntry(const DumpOptions& options, std::int64_t record_number,
                      std::span<const std::byte> image, const ExtendedSource& extended_file,
                      std::string& line) {
  FileEntryRecord entry = FileEntryRecord::Decode(image);
  Record record(options);
  std::string file_name =
      record.Counted(image, file_entry::kNameOffset, file_entry::kNameCapacity, "file name");
  std::string description = record.Counted(image, file_entry::kDescriptionOffset,
                                           file_entry::kDescriptionCapacity, "description");
  std::string uploader = record.Counted(image, file_entry::kUploaderNameOffset,
                                        file_entry::kUploaderNameCapacity, "uploader name");
  std::string date =
      record.Counted(image, file_entry::kDateOffset, file_entry::kDateCapacity, "upload date");
  if (entry.size_remainder() > 127) {
    record.Problem("size remainder " + std::to_string(entry.size_remainder()) + " > 127");
  }
  // Widened to 64 bits before the product, so that a large block count cannot overflow it. 3
  // blocks and a remainder of 10 give 394 bytes.
  std::int64_t size = std::int64_t{entry.blocks()} * 128 + entry.size_remainder();
  std::int32_t pointer = entry.extended();
  // Left unset when no extended record was read, which is not the same as a record whose lines are
  // all empty: JSON shows null for the first and a list for the second.
  std::optional<std::vector<std::string>> lines;
  // kNoExtended itself is no problem; only values below it are. A pointer of 0 or more can be
  // judged only when an EXTENDED.DAT is open, and without one it is shown as it stands.
  if (pointer < file_entry::kNoExtended) {
    record.Problem("extended pointer " + std::to_string(pointer) + " is negative");
  } else if (pointer >= 0 && extended_file.file != nullptr) {
    // With 10 records, pointer 9 names the last one and 10 is already past the end.
    if (pointer >= extended_file.count) {
      record.Problem("extended pointer " + std::to_string(pointer) + " is past the end of " +
                     std::string(kExtendedName) + " (" + std::to_string(extended_file.count) +
                     " records)");
    } else {
      std::array<std::byte, extended::kSize> extended_image;
      // The pointer is known to be 0 or more here, so the cast is exact, and the offset is worked
      // out in 64 bits.
      std::string failure = extended_file.file->ReadAt(
          static_cast<std::uint64_t>(pointer) * extended::kSize, extended_image);
      if (!failure.empty()) return failure;
      // Problems found in the extended record's lines go to this scratch record, which is never
      // finished, so they do not appear among the entry's own.
      Record scratch(options);
      lines = ExtendedLines(scratch, extended_image);
    }
  }

  JsonObject& json = record.json();
  json.NumberMember("record", record_number);
  json.TextMember("file_name", file_name);
  json.TextMember("description", description);
  json.NumberMember("points", entry.points());
  // Shown as "unused", the name bbsdump has always given it, so that what reads its output
  // goes on reading it.
  json.NumberMember("unused", entry.downloads());
  json.NumberMember("size", size);
  json.NumberMember("blocks", entry.blocks());
  json.NumberMember("remainder", entry.size_remainder());
  json.NumberMember("uploader_number", entry.uploader_number());
  json.TextMember("uploader_name", uploader);
  json.TextMember("date", date);
  json.NumberMember("day_number", entry.day_number());
  json.NumberMember("status", entry.status());
  json.BoolMember("offline", file_entry::IsOffline(entry.status()));
  json.NumberMember("extended", pointer);
  if (lines) {
    json.LinesMember("extended_lines", *lines);
  } else {
    // Written even without lines, so that every entry's object has the same members.
    json.Member("extended_lines", "null");
  }

  TableRow& row = record.table();
  row.NumberCell(record_number, 5);
  row.Cell(file_name, 12);
  row.NumberCell(size, 9);
  row.NumberCell(entry.points(), 5);
  // Number and name share one cell, the number first.
  row.Cell(std::to_string(entry.uploader_number()) + " " + uploader, 20);
  row.Cell(date, 8);
  row.NumberCell(entry.day_number(), 5);
  row.Cell(StatusText(entry.status()), 7);
  if (pointer == file_entry::kNoExtended) {
    row.Cell("-", 5, true);
  } else {
    row.NumberCell(pointer, 5);
  }
  row.Last(description);
  // The description has just been written, so the first extended line needs a separator before it
  // too.
  if (lines) TableLines(row, *lines, true);
  // The table mentions this only when it is not 0, while the JSON has it for every entry.
  if (entry.downloads() != 0) {
    row.Raw("  [unused: " + std::to_string(entry.downloads()) + "]");
  }
  line = record.Finish();
  return {};
}

}  // namespace bbs
