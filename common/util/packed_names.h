#pragma once

// Names packed one after another into one string, each a 16-bit little-endian length and then
// its bytes, each named by the offset where it starts: a folder's names in one allocation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/util/little_endian.h"

namespace bbs {

// The bytes a name takes in the pool.
constexpr std::size_t PackedNameSize(std::string_view name) { return 2 + name.size(); }

// Appends a name of at most 0xFFFF bytes.
inline void AppendPackedName(std::string& pool, std::string_view name) {
  AppendLittleEndian(pool, name.size(), 2);
  pool.append(name);
}

// The name that starts at offset.
inline std::string_view PackedNameAt(std::string_view pool, std::uint32_t offset) {
  const char* at = pool.data() + offset;
  return {at + 2, static_cast<std::size_t>(GetLittleEndian(at, 2))};
}

}  // namespace bbs
