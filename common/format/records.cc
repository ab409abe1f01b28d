/*
 * Gives typed access to four record formats while each stays held as its raw bytes. Decode copies
 * a caller's image into a record, getters and setters work on that copy through the byte codec,
 * and Encode copies the whole of it back out. No decoded value is cached, so a getter sees at once
 * what a setter wrote. Nothing reaches a file until the caller writes the encoded image.
 */
#include "common/format/records.h"

#include <algorithm>
#include <stdexcept>

#include "common/format/byte_codec.h"

namespace bbs {

template <std::size_t kSize>
void RecordImage<kSize>::Assign(std::span<const std::byte> image) {
  // The copy below has no bound of its own: a longer image would run past image_, and a shorter
  // one would leave the former record's tail in place.
  if (image.size() != kSize) throw std::invalid_argument("record image of the wrong size");
  std::copy(image.begin(), image.end(), image_.begin());
}

namespace {

template <typename Record>
Record DecodeImage(std::span<const std::byte> image) {
  Record record;
  record.Assign(image);
  return record;
}

template <typename Record>
void EncodeImage(const Record& record, std::span<std::byte> image) {
  // Checked before the first byte is copied, so a wrong size leaves the caller's buffer as it was.
  if (image.size() != Record::kBytes) throw std::invalid_argument("record image of the wrong size");
  std::copy(record.bytes().begin(), record.bytes().end(), image.begin());
}

}  // namespace

// FileBaseRecord

FileBaseRecord FileBaseRecord::Decode(std::span<const std::byte> image) {
  return DecodeImage<FileBaseRecord>(image);
}
void FileBaseRecord::Encode(std::span<std::byte> image) const { EncodeImage(*this, image); }

std::string FileBaseRecord::name() const {
  return DecodeCounted(image_, file_base::kNameOffset, file_base::kNameCapacity);
}
std::string FileBaseRecord::dir_name() const {
  return DecodeCounted(image_, file_base::kDirNameOffset, file_base::kDirNameCapacity);
}

// The limit is 237 - 54 - 1 = 182 characters, more than the 108 set_download_path allows, so a
// stored length above 108 takes in bytes from the flags onward.
std::string FileBaseRecord::download_path() const {
  // Only the length byte and the characters it counts, and nothing past the record's end.
  return DecodeCounted(image_, file_base::kDownloadPathOffset,
                       file_base::kSize - file_base::kDownloadPathOffset - 1);
}
std::uint8_t FileBaseRecord::flags() const { return DecodeU8(image_, file_base::kFlagsOffset); }
std::string FileBaseRecord::acs() const {
  return DecodeCounted(image_, file_base::kAcsOffset, file_base::kAcsCapacity);
}
void FileBaseRecord::set_name(std::string_view text) {
  EncodeCounted(image_, file_base::kNameOffset, file_base::kNameCapacity, text);
}
void FileBaseRecord::set_dir_name(std::string_view text) {
  EncodeCounted(image_, file_base::kDirNameOffset, file_base::kDirNameCapacity, text);
}
// The limit is 163 - 54 - 1 = 108 characters: behind the length byte at 54 the text has bytes 55
// to 162.
void FileBaseRecord::set_download_path(std::string_view text) {
  // The path's own room ends where the flags begin.
  EncodeCounted(image_, file_base::kDownloadPathOffset,
                file_base::kFlagsOffset - file_base::kDownloadPathOffset - 1, text);
}
// Replaces the whole byte: to change one flag, start from flags() and alter that bit, or the
// others are lost.
void FileBaseRecord::set_flags(std::uint8_t value) {
  EncodeU8(image_, file_base::kFlagsOffset, value);
}
void FileBaseRecord::set_acs(std::string_view text) {
  EncodeCounted(image_, file_base::kAcsOffset, file_base::kAcsCapacity, text);
}

// UserRecord

UserRecord UserRecord::Decode(std::span<const std::byte> image) {
  return DecodeImage<UserRecord>(image);
}
void UserRecord::Encode(std::span<std::byte> image) const { EncodeImage(*this, image); }
std::string UserRecord::name() const {
  return DecodeCounted(image_, user::kNameOffset, user::kNameCapacity);
}
void UserRecord::set_name(std::string_view text) {
  EncodeCounted(image_, user::kNameOffset, user::kNameCapacity, text);
}

// FileEntryRecord

FileEntryRecord FileEntryRecord::Decode(std::span<const std::byte> image) {
  return DecodeImage<FileEntryRecord>(image);
}
void FileEntryRecord::Encode(std::span<std::byte> image) const { EncodeImage(*this, image); }

using namespace file_entry;

// The unqualified offsets from here on are file_entry's; the other records reuse names such as
// kNameOffset and need their namespace in front.
std::string FileEntryRecord::file_name() const {
  return DecodeCounted(image_, kNameOffset, kNameCapacity);
}
std::string FileEntryRecord::description() const {
  return DecodeCounted(image_, kDescriptionOffset, kDescriptionCapacity);
}
std::uint16_t FileEntryRecord::points() const { return DecodeU16(image_, kPointsOffset); }
std::uint16_t FileEntryRecord::downloads() const { return DecodeU16(image_, kDownloadsOffset); }
std::uint8_t FileEntryRecord::size_remainder() const { return DecodeU8(image_, kRemainderOffset); }
// The size is blocks * 128 + remainder: 1000 bytes are 7 blocks and 104 over. With 16 bits kept,
// 8,388,608 bytes (65,536 blocks) read as 0.
std::uint16_t FileEntryRecord::blocks() const { return DecodeU16(image_, kBlocksOffset); }
std::uint16_t FileEntryRecord::uploader_number() const {
  return DecodeU16(image_, kUploaderNumberOffset);
}
std::string FileEntryRecord::uploader_name() const {
  return DecodeCounted(image_, kUploaderNameOffset, kUploaderNameCapacity);
}
std::string FileEntryRecord::upload_date() const {
  return DecodeCounted(image_, kDateOffset, kDateCapacity);
}
std::uint16_t FileEntryRecord::day_number() const { return DecodeU16(image_, kDayNumberOffset); }
// Signed, so that -1 can mean none. Compare with kNoExtended before using it as a record number; 0
// is a real record.
std::int32_t FileEntryRecord::extended() const { return DecodeI32(image_, kExtendedOffset); }
std::uint8_t FileEntryRecord::status() const { return DecodeU8(image_, kStatusOffset); }

void FileEntryRecord::set_file_name(std::string_view text) {
  EncodeCounted(image_, kNameOffset, kNameCapacity, text);
}
void FileEntryRecord::set_description(std::string_view text) {
  EncodeCounted(image_, kDescriptionOffset, kDescriptionCapacity, text);
}
void FileEntryRecord::set_points(std::uint16_t value) { EncodeU16(image_, kPointsOffset, value); }
void FileEntryRecord::set_downloads(std::uint16_t value) {
  EncodeU16(image_, kDownloadsOffset, value);
}
void FileEntryRecord::set_size_remainder(std::uint8_t value) {
  EncodeU8(image_, kRemainderOffset, value);
}
// The caller divides and cuts to 16 bits, and must set the remainder from the same size.
void FileEntryRecord::set_blocks(std::uint16_t value) { EncodeU16(image_, kBlocksOffset, value); }
void FileEntryRecord::set_uploader_number(std::uint16_t value) {
  EncodeU16(image_, kUploaderNumberOffset, value);
}
// Independent of the uploader's number: a change of uploader needs both setters.
void FileEntryRecord::set_uploader_name(std::string_view text) {
  EncodeCounted(image_, kUploaderNameOffset, kUploaderNameCapacity, text);
}
void FileEntryRecord::set_upload_date(std::string_view text) {
  EncodeCounted(image_, kDateOffset, kDateCapacity, text);
}
void FileEntryRecord::set_day_number(std::uint16_t value) {
  EncodeU16(image_, kDayNumberOffset, value);
}
void FileEntryRecord::set_extended(std::int32_t record) {
  EncodeI32(image_, kExtendedOffset, record);
}
void FileEntryRecord::set_status(std::uint8_t value) { EncodeU8(image_, kStatusOffset, value); }

// ExtendedRecord

ExtendedRecord ExtendedRecord::Decode(std::span<const std::byte> image) {
  return DecodeImage<ExtendedRecord>(image);
}
void ExtendedRecord::Encode(std::span<std::byte> image) const { EncodeImage(*this, image); }
std::string ExtendedRecord::line(std::size_t index) const {
  if (index >= extended::kLineCount) throw std::out_of_range("extended line index");
  return DecodeCounted(image_, index * extended::kLineWidth, extended::kLineCapacity);
}
void ExtendedRecord::set_line(std::size_t index, std::string_view text) {
  if (index >= extended::kLineCount) throw std::out_of_range("extended line index");
  EncodeCounted(image_, index * extended::kLineWidth, extended::kLineCapacity, text);
}

// Assign is defined in this source file, not in the header, so other sources can link to it only
// for the sizes instantiated here. A new record format needs its own line.
template class RecordImage<file_base::kSize>;
template class RecordImage<user::kSize>;
template class RecordImage<file_entry::kSize>;
template class RecordImage<extended::kSize>;

}  // namespace bbs
