#pragma once

// CRC-32 as file echoes check their files with it (the TIC file's Crc): the reflected
// polynomial EDB88320, started at all ones and ended inverted, as ZIP and Ethernet compute it.
// "123456789" gives CBF43926.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace bbs {

class Crc32 {
 public:
  void Add(std::span<const std::byte> bytes) {
    for (std::byte b : bytes) Add(static_cast<unsigned char>(b));
  }
  void Add(std::string_view bytes) {
    for (char c : bytes) Add(static_cast<unsigned char>(c));
  }
  std::uint32_t value() const { return ~crc_; }

 private:
  static constexpr std::array<std::uint32_t, 256> kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return table;
  }();

  void Add(unsigned char byte) { crc_ = kTable[(crc_ ^ byte) & 0xFF] ^ (crc_ >> 8); }

  std::uint32_t crc_ = 0xFFFFFFFFu;
};

}  // namespace bbs
