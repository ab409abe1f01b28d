#pragma once

// Explicit little-endian integers and counted strings over byte images. Every access is bounds
// checked against the image it is given.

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

}  // namespace bbs
