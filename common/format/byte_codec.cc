/*
 * Reads and writes fields in byte images and byte strings. The Decode and Encode functions check
 * the field's range before touching it and throw when it does not fit. ByteReader instead
 * remembers the failure, so a caller can read several fields and test ok() once before trusting
 * them.
 */
#include "common/format/byte_codec.h"

#include <algorithm>
#include <stdexcept>

#include "common/util/little_endian.h"

namespace bbs {
namespace {

void Need(std::size_t image_size, std::size_t offset, std::size_t width) {
  // Written as a subtraction because offset + width could wrap. In a 10-byte image, offset 8 with
  // width 4 fails, as 4 is more than the 2 bytes left.
  if (offset > image_size || width > image_size - offset) {
    throw std::out_of_range("field outside its record image");
  }
}

}  // namespace

void AppendU8(std::string& out, std::uint8_t value) { out.push_back(static_cast<char>(value)); }

void AppendU32(std::string& out, std::uint32_t value) { AppendLittleEndian(out, value, 4); }

void AppendU64(std::string& out, std::uint64_t value) { AppendLittleEndian(out, value, 8); }

std::uint64_t ByteReader::Unsigned(int width) {
  // A 0 here may be a real value or a failed read; ok() tells them apart.
  if (!Has(static_cast<std::size_t>(width))) return 0;
  const std::uint64_t value = GetLittleEndian(bytes_.data() + at_, width);
  at_ += static_cast<std::size_t>(width);
  return value;
}

std::string_view ByteReader::Bytes(std::size_t count) {
  if (!Has(count)) return {};
  // This is a view into the reader's input, which must outlive it.
  std::string_view text = bytes_.substr(at_, count);
  at_ += count;
  return text;
}

bool ByteReader::Has(std::size_t count) {
  // at_ moves only after this check passes, so it stays within the input and the subtraction
  // cannot wrap. Once ok_ is false, even a read of 0 bytes fails.
  if (!ok_ || bytes_.size() - at_ < count) ok_ = false;
  return ok_;
}

std::uint8_t DecodeU8(std::span<const std::byte> image, std::size_t offset) {
  Need(image.size(), offset, 1);
  return std::to_integer<std::uint8_t>(image[offset]);
}

std::uint16_t DecodeU16(std::span<const std::byte> image, std::size_t offset) {
  Need(image.size(), offset, 2);
  return static_cast<std::uint16_t>(GetLittleEndian(image.data() + offset, 2));
}

std::int32_t DecodeI32(std::span<const std::byte> image, std::size_t offset) {
  Need(image.size(), offset, 4);
  // The unsigned step keeps the bit pattern, so four bytes of FF read as -1.
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(GetLittleEndian(image.data() + offset, 4)));
}

void EncodeU8(std::span<std::byte> image, std::size_t offset, std::uint8_t value) {
  Need(image.size(), offset, 1);
  image[offset] = std::byte{value};
}

void EncodeU16(std::span<std::byte> image, std::size_t offset, std::uint16_t value) {
  Need(image.size(), offset, 2);
  PutLittleEndian(image.data() + offset, value, 2);
}

void EncodeI32(std::span<std::byte> image, std::size_t offset, std::int32_t value) {
  Need(image.size(), offset, 4);
  PutLittleEndian(image.data() + offset, static_cast<std::uint32_t>(value), 4);
}

std::string DecodeCounted(std::span<const std::byte> image, std::size_t offset,
                          std::size_t capacity) {
  Need(image.size(), offset, 1);
  std::size_t length = std::min<std::size_t>(std::to_integer<std::size_t>(image[offset]), capacity);
  // Need has shown that the length byte is inside the image, so this cannot wrap. With capacity 8,
  // a length byte of 200 and 5 bytes after it, 200 becomes 8 and then 5.
  length = std::min(length, image.size() - offset - 1);
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(std::to_integer<unsigned char>(image[offset + 1 + i]));
  }
  return text;
}

void EncodeCounted(std::span<std::byte> image, std::size_t offset, std::size_t capacity,
                   std::string_view text) {
  std::size_t length = std::min(text.size(), capacity);
  // Checked before the first write, so a throw leaves the image unchanged. It covers the
  // characters stored, not the full capacity, which must be at most 255 for the length to fit its
  // byte.
  Need(image.size(), offset, length + 1);
  image[offset] = std::byte(static_cast<unsigned char>(length));
  for (std::size_t i = 0; i < length; ++i) {
    image[offset + 1 + i] = std::byte(static_cast<unsigned char>(text[i]));
  }
}

}  // namespace bbs
