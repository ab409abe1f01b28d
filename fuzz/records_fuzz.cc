// The four record formats on any bytes: decode then encode gives back the same image; every
// counted field reads no further than its capacity and its record, whatever its length byte
// says; writing each field back with its own value changes only length bytes that claimed more
// than the field holds. The byte codec is also fed spans of exactly the fuzzer's bytes with any
// offset and capacity, so a read outside them is caught by AddressSanitizer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/format/byte_codec.h"
#include "common/format/records.h"
#include "fuzz/fuzz_support.h"

namespace {

using bbs::DecodeCounted;

struct CountedField {
  std::size_t offset;
  std::size_t read_capacity;   // what the getter reads at most
  std::size_t write_capacity;  // what the setter stores at most
};

// The counted text a field must give: min(length byte, capacity) characters, and never past the
// end of the image.
std::string ModelCounted(std::span<const std::byte> image, std::size_t offset,
                         std::size_t capacity) {
  std::size_t length = std::to_integer<std::size_t>(image[offset]);
  length = std::min({length, capacity, image.size() - offset - 1});
  return std::string(reinterpret_cast<const char*>(image.data()) + offset + 1, length);
}

template <typename Record>
Record DecodeChecked(std::span<const std::byte> image) {
  Record record = Record::Decode(image);
  std::array<std::byte, Record::kBytes> out{};
  record.Encode(out);
  FUZZ_CHECK(std::equal(out.begin(), out.end(), image.begin()), "decode-encode changed bytes");
  return record;
}

// Every length byte clamped to what its setter stores; the expected image after writing each
// field back with its own value.
std::vector<std::byte> Clamped(std::span<const std::byte> image,
                               const std::vector<CountedField>& fields) {
  std::vector<std::byte> expected(image.begin(), image.end());
  for (const CountedField& field : fields) {
    std::size_t length = std::to_integer<std::size_t>(image[field.offset]);
    expected[field.offset] = std::byte(
        static_cast<unsigned char>(std::min({length, field.read_capacity, field.write_capacity})));
  }
  return expected;
}

void CheckFields(std::span<const std::byte> image, const std::vector<CountedField>& fields,
                 const std::vector<std::string>& decoded) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string model = ModelCounted(image, fields[i].offset, fields[i].read_capacity);
    FUZZ_CHECK(decoded[i] == model, "counted field at %zu", fields[i].offset);
  }
}

template <typename Record>
void CheckRewrite(const Record& rewritten, std::span<const std::byte> image,
                  const std::vector<CountedField>& fields) {
  std::vector<std::byte> expected = Clamped(image, fields);
  auto bytes = rewritten.bytes();
  FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), expected.begin()),
             "writing the fields back changed more than the length bytes");
}

void FuzzFileBase(std::span<const std::byte> image) {
  namespace f = bbs::file_base;
  auto record = DecodeChecked<bbs::FileBaseRecord>(image);
  std::vector<CountedField> fields = {
      {f::kNameOffset, f::kNameCapacity, f::kNameCapacity},
      {f::kDirNameOffset, f::kDirNameCapacity, f::kDirNameCapacity},
      {f::kDownloadPathOffset, f::kSize - f::kDownloadPathOffset - 1,
       f::kFlagsOffset - f::kDownloadPathOffset - 1},
      {f::kAcsOffset, f::kAcsCapacity, f::kAcsCapacity}};
  CheckFields(image, fields,
              {record.name(), record.dir_name(), record.download_path(), record.acs()});
  FUZZ_CHECK(record.flags() == std::to_integer<std::uint8_t>(image[f::kFlagsOffset]), "flags");
  bbs::FileBaseRecord copy = record;
  // The setters in an order where a long download path could spill into the fields after it.
  copy.set_download_path(record.download_path());
  copy.set_flags(record.flags());
  copy.set_acs(record.acs());
  copy.set_name(record.name());
  copy.set_dir_name(record.dir_name());
  // A download path longer than its room claims bytes of the fields after it; writing it back
  // stores only what fits, so the bytes beyond are the ones read.
  CheckRewrite(copy, image, fields);
}

void FuzzUser(std::span<const std::byte> image) {
  auto record = DecodeChecked<bbs::UserRecord>(image);
  std::vector<CountedField> fields = {
      {bbs::user::kNameOffset, bbs::user::kNameCapacity, bbs::user::kNameCapacity}};
  CheckFields(image, fields, {record.name()});
  bbs::UserRecord copy = record;
  copy.set_name(record.name());
  CheckRewrite(copy, image, fields);
}

void FuzzEntry(std::span<const std::byte> image) {
  namespace e = bbs::file_entry;
  auto record = DecodeChecked<bbs::FileEntryRecord>(image);
  std::vector<CountedField> fields = {
      {e::kNameOffset, e::kNameCapacity, e::kNameCapacity},
      {e::kDescriptionOffset, e::kDescriptionCapacity, e::kDescriptionCapacity},
      {e::kUploaderNameOffset, e::kUploaderNameCapacity, e::kUploaderNameCapacity},
      {e::kDateOffset, e::kDateCapacity, e::kDateCapacity}};
  CheckFields(
      image, fields,
      {record.file_name(), record.description(), record.uploader_name(), record.upload_date()});
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(image[at]) |
                                      std::to_integer<unsigned>(image[at + 1]) << 8);
  };
  FUZZ_CHECK(record.points() == u16(e::kPointsOffset), "points");
  FUZZ_CHECK(record.blocks() == u16(e::kBlocksOffset), "blocks");
  FUZZ_CHECK(record.day_number() == u16(e::kDayNumberOffset), "day number");
  std::uint32_t pointer = 0;
  for (int i = 3; i >= 0; --i) {
    pointer = pointer << 8 | std::to_integer<std::uint32_t>(image[e::kExtendedOffset + i]);
  }
  FUZZ_CHECK(record.extended() == static_cast<std::int32_t>(pointer), "extended pointer");
  bbs::FileEntryRecord copy = record;
  copy.set_file_name(record.file_name());
  copy.set_description(record.description());
  copy.set_points(record.points());
  copy.set_downloads(record.downloads());
  copy.set_size_remainder(record.size_remainder());
  copy.set_blocks(record.blocks());
  copy.set_uploader_number(record.uploader_number());
  copy.set_uploader_name(record.uploader_name());
  copy.set_upload_date(record.upload_date());
  copy.set_day_number(record.day_number());
  copy.set_extended(record.extended());
  copy.set_status(record.status());
  CheckRewrite(copy, image, fields);
}

void FuzzExtended(std::span<const std::byte> image) {
  namespace x = bbs::extended;
  auto record = DecodeChecked<bbs::ExtendedRecord>(image);
  std::vector<CountedField> fields;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < x::kLineCount; ++i) {
    fields.push_back({i * x::kLineWidth, x::kLineCapacity, x::kLineCapacity});
    lines.push_back(record.line(i));
  }
  CheckFields(image, fields, lines);
  bool threw = false;
  try {
    (void)record.line(x::kLineCount);
  } catch (const std::out_of_range&) {
    threw = true;
  }
  FUZZ_CHECK(threw, "line 5 of an extended record was given");
  bbs::ExtendedRecord copy = record;
  for (std::size_t i = 0; i < x::kLineCount; ++i) copy.set_line(i, lines[i]);
  CheckRewrite(copy, image, fields);
}

template <typename Record>
void CheckWrongSizeRefused(std::span<const std::byte> bytes) {
  if (bytes.size() == Record::kBytes) return;
  bool threw = false;
  try {
    (void)Record::Decode(bytes);
  } catch (const std::invalid_argument&) {
    threw = true;
  }
  FUZZ_CHECK(threw, "an image of %zu bytes was taken as a %zu-byte record", bytes.size(),
             Record::kBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::as_bytes(std::span(data, size));

  // The codec over exactly these bytes with an offset and a capacity taken from them.
  if (size >= 2) {
    std::size_t offset = data[0] % (size + 2);
    std::size_t capacity = data[1];
    try {
      std::string text = DecodeCounted(bytes, offset, capacity);
      FUZZ_CHECK(offset < size, "a field outside its image was read");
      FUZZ_CHECK(text == ModelCounted(bytes, offset, capacity), "counted string");
    } catch (const std::out_of_range&) {
      FUZZ_CHECK(offset >= size, "a field inside its image was refused");
    }
  }

  CheckWrongSizeRefused<bbs::FileBaseRecord>(bytes);
  CheckWrongSizeRefused<bbs::UserRecord>(bytes);
  CheckWrongSizeRefused<bbs::FileEntryRecord>(bytes);
  CheckWrongSizeRefused<bbs::ExtendedRecord>(bytes);

  // Each format over the bytes, repeated to fill the record (zeros for no input).
  auto image_of = [&](std::size_t record_size) {
    std::vector<std::byte> image(record_size);
    if (size == 0) return image;
    for (std::size_t at = 0; at < record_size; at += size) {
      std::memcpy(image.data() + at, data, std::min(size, record_size - at));
    }
    return image;
  };
  FuzzFileBase(image_of(bbs::file_base::kSize));
  FuzzUser(image_of(bbs::user::kSize));
  FuzzEntry(image_of(bbs::file_entry::kSize));
  FuzzExtended(image_of(bbs::extended::kSize));
  return 0;
}
