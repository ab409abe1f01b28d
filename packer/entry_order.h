#pragma once

// The order of a base's entries after a pack: the entries of one name merged into one, and the
// rest ordered by name or by date. Each entry is held as a key of 24 bytes (its name as the BBS
// offers and compares it, its date, its download count and its place in the file), never as its
// record.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace bbs {

struct EntryKey {
  std::array<char, 12> name{};  // the offered name, letters in capitals, blanks gone
  std::uint8_t name_size = 0;
  std::uint16_t downloads = 0;
  std::uint32_t date = 0;   // YYYYMMDD as the entry shows it; 0 when it shows none
  std::uint32_t index = 0;  // its record in the file
};

// The key of one .DIR record (146 bytes) at index.
EntryKey KeyOf(std::span<const std::byte> record, std::uint32_t index);

// A date "MM?DD?YY" as YYYYMMDD (years 80-99 are 19YY, the rest 20YY); 0 for one that is not.
std::uint32_t DateKey(std::string_view date);

enum class EntrySort { kNone, kName, kDate };

struct EntryOrder {
  // The records kept, in their new order.
  std::vector<std::uint32_t> order;
  // Kept records whose download count becomes the highest of the entries merged into them.
  std::vector<std::pair<std::uint32_t, std::uint16_t>> downloads;
  std::uint32_t merged = 0;  // entries merged away
  bool sorted = false;       // the order differs from the file's
};

// keys are the kept entries in file order.
EntryOrder OrderEntries(std::vector<EntryKey> keys, bool merge, EntrySort sort);

}  // namespace bbs
