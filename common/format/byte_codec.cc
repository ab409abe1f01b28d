/*
 * Reads and writes little-endian integers and counted strings at given offsets of an image, and
 * appends or takes back fields in sequence. The two halves report trouble differently: the image
 * functions call Need before they touch the bytes and let it throw, while ByteReader sets a
 * lasting flag. A caller of ByteReader can so read several fields and test ok() once before using
 * them.
 */
#include "common/format/byte_codec.h"

#include <algorithm>
#include <stdexcept>

namespace bbs {
namespace {

void Need(std::size_t image_size, std::size_t offset, std::size_t width) {
  // Subtracts rather than adds, because offset + width could wrap; the first test keeps the
  // subtraction from wrapping too. In an image of 10, offset 8 leaves 2 bytes, so a width of 4
  // throws.
  if (offset > image_size || width > image_size - offset) {
    throw std::out_of_range("field outside its record image");
  }
}

}  // namespace

void AppendU8(std::string& out, std::uint8_t value) { out.push_back(static_cast<char>(value)); }

void AppendU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void AppendU64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t ByteReader::Unsigned(int width) {
  // A failed read leaves at_ where it was, and its 0 looks like a stored 0; only ok() tells them
  // apart.
  if (!Has(static_cast<std::size_t>(width))) return 0;
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    value |= std::uint64_t{static_cast<unsigned char>(bytes_[at_ + i])} << (8 * i);
  }
  at_ += static_cast<std::size_t>(width);
  return value;
}

std::string_view ByteReader::Bytes(std::size_t count) {
  if (!Has(count)) return {};
  std::string_view text = bytes_.substr(at_, count);
  at_ += count;
  return text;
}

bool ByteReader::Has(std::size_t count) {
  // at_ moves only after this check has passed, so it never exceeds the size and the subtraction
  // cannot wrap. Once a read of 4 has failed with 3 bytes left, a read of 1 fails as well.
  if (!ok_ || bytes_.size() - at_ < count) ok_ = false;
  return ok_;
}

std::uint8_t DecodeU8(std::span<const std::byte> image, std::size_t offset) {
  Need(image.size(), offset, 1);
  return std::to_integer<std::uint8_t>(image[offset]);
}

std::uint16_t DecodeU16(std::span<const std::byte> image, std::size_t offset) {
  Need(image.size(), offset, 2);
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(image[offset]) |
                                    std::to_integer<unsigned>(image[offset + 1]) << 8);
}

std::int32_t DecodeI32(std::span<const std::byte> image, std::size_t offset) {
  Need(image.size(), offset, 4);
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= std::to_integer<std::uint32_t>(image[offset + i]) << (8 * i);
  }
  return static_cast<std::int32_t>(value);
}

void EncodeU8(std::span<std::byte> image, std::size_t offset, std::uint8_t value) {
  Need(image.size(), offset, 1);
  image[offset] = std::byte{value};
}

void EncodeU16(std::span<std::byte> image, std::size_t offset, std::uint16_t value) {
  Need(image.size(), offset, 2);
  image[offset] = std::byte(value & 0xFF);
  image[offset + 1] = std::byte(value >> 8);
}

void EncodeI32(std::span<std::byte> image, std::size_t offset, std::int32_t value) {
  Need(image.size(), offset, 4);
  auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) image[offset + i] = std::byte((bits >> (8 * i)) & 0xFF);
}

std::string DecodeCounted(std::span<const std::byte> image, std::size_t offset,
                          std::size_t capacity) {
  Need(image.size(), offset, 1);
  std::size_t length = std::min<std::size_t>(std::to_integer<std::size_t>(image[offset]), capacity);
  // With a length byte of 200, a capacity of 12 and 8 bytes left after it, the length is cut to 12
  // and then to 8.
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
  // Asks room for the stored characters, not the full capacity, and does so before the first
  // write, so a throw leaves the image unchanged. The capacity must be at most 255 for the length
  // to fit its byte.
  Need(image.size(), offset, length + 1);
  image[offset] = std::byte(static_cast<unsigned char>(length));
  for (std::size_t i = 0; i < length; ++i) {
    image[offset + 1 + i] = std::byte(static_cast<unsigned char>(text[i]));
  }
}

}  // namespace bbs
