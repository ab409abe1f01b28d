#pragma once

// FNV-1a, 32 bits: a fast hash of a few bytes at a time, for hash tables and for the failure
// report's location. Not for telling apart data that someone could choose to collide.

#include <cstdint>
#include <string_view>

namespace bbs {

class Fnv1a {
 public:
  constexpr void Add(unsigned char byte) { hash_ = (hash_ ^ byte) * 16777619u; }
  constexpr void Add(std::string_view bytes) {
    for (char c : bytes) Add(static_cast<unsigned char>(c));
  }
  constexpr std::uint32_t value() const { return hash_; }

 private:
  std::uint32_t hash_ = 2166136261u;
};

}  // namespace bbs
