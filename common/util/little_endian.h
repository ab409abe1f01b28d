#pragma once

// Unsigned little-endian integers of 1 to 8 bytes, the one order every format of the project
// lays its integers out in: put at a place, taken from one, or appended to a byte string.
// Nothing is bounds checked here; the format layer's byte_codec checks each field against its
// image.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace bbs {

// Any of the byte types the project's buffers hold.
template <typename Byte>
concept OneByte = sizeof(Byte) == 1;

// The low width bytes of value at out, the least significant first.
template <OneByte Byte>
void PutLittleEndian(Byte* out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<Byte>((value >> (8 * i)) & 0xFF);
}

// The width bytes at in as an unsigned integer, the least significant first.
template <OneByte Byte>
std::uint64_t GetLittleEndian(const Byte* in, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    value |= std::uint64_t{static_cast<unsigned char>(in[i])} << (8 * i);
  }
  return value;
}

inline void AppendLittleEndian(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The little-endian 64-bit word at `at`, in one load on a little-endian host: what Digest and
// RecordsKey hash.
inline std::uint64_t LittleEndianWord(const std::byte* at) {
  std::uint64_t value;
  std::memcpy(&value, at, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

}  // namespace bbs
