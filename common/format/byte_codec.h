#pragma once

// Explicit little-endian integers and counted strings over byte images. Every access is bounds
// checked against the image it is given. For a format of fields one after another (the
// journal), integers appended to a growing byte string, and a reader that takes them back in
// order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bbs {

std::uint8_t DecodeU8(std::span<const std::byte> image, std::size_t offset);
std::uint16_t DecodeU16(std::span<const std::byte> image, std::size_t offset);
std::int32_t DecodeI32(std::span<const std::byte> image, std::size_t offset);
void EncodeU8(std::span<std::byte> image, std::size_t offset, std::uint8_t value);
void EncodeU16(std::span<std::byte> image, std::size_t offset, std::uint16_t value);
void EncodeI32(std::span<std::byte> image, std::size_t offset, std::int32_t value);

// A counted string of capacity N occupies N + 1 bytes at offset: a length byte, then the
// characters. A length byte above N (a damaged record) reads as N characters, and never past
// the end of the image.
std::string DecodeCounted(std::span<const std::byte> image, std::size_t offset,
                          std::size_t capacity);
// Stores the first `capacity` characters of text. The bytes beyond the stored length are left
// as they were.
void EncodeCounted(std::span<std::byte> image, std::size_t offset, std::size_t capacity,
                   std::string_view text);

void AppendU8(std::string& out, std::uint8_t value);
void AppendU32(std::string& out, std::uint32_t value);
void AppendU64(std::string& out, std::uint64_t value);

// Reads fields in order; any read past the end gives 0 or nothing and marks the reader bad for
// good.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  std::size_t offset() const { return at_; }
  bool AtEnd() const { return at_ == bytes_.size(); }
  // An unsigned little-endian integer of width bytes (at most 8).
  std::uint64_t Unsigned(int width);
  std::string_view Bytes(std::size_t count);
  // A field read well but holding a value the format does not allow.
  void MarkBad() { ok_ = false; }

 private:
  bool Has(std::size_t count);

  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace bbs
