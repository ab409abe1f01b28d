/*
 * Keeps one bit a record for whether an entry names it, and turns the bits into new numbers
 * without gaps. Mark or MarkAll sets the bits, then Rank counts them; NewNumber, Renumbered, kept
 * and first_dropped rest on those counts, so a Mark after Rank would leave them stale.
 */
#include "packer/extended_map.h"

#include <bit>

namespace bbs {

ExtendedMap::ExtendedMap(std::uint64_t records)
    : records_(records), named_((records + 63) / 64, 0) {}

ExtendedMap::Named ExtendedMap::Mark(std::int32_t pointer) {
  if (pointer == -1) return Named::kNone;
  if (pointer < 0 || static_cast<std::uint64_t>(pointer) >= records_) return Named::kDangling;
  const auto record = static_cast<std::uint64_t>(pointer);
  const std::uint64_t bit = std::uint64_t{1} << (record % 64);
  if ((named_[record / 64] & bit) != 0) return Named::kShared;
  named_[record / 64] |= bit;
  return Named::kOwn;
}

void ExtendedMap::MarkAll() {
  for (std::uint64_t& word : named_) word = ~std::uint64_t{0};
  // Bits past the last record must stay clear, or Rank would count them as kept: 70 records leave
  // 6 bits (63) in the second word.
  if (records_ % 64 != 0) named_.back() = (std::uint64_t{1} << (records_ % 64)) - 1;
}

void ExtendedMap::Rank() {
  before_.assign(named_.size(), 0);
  std::uint64_t count = 0;
  first_dropped_ = records_;
  for (std::size_t word = 0; word < named_.size(); ++word) {
    before_[word] = static_cast<std::uint32_t>(count);
    count += static_cast<std::uint64_t>(std::popcount(named_[word]));
    if (first_dropped_ == records_) {
      const std::uint64_t valid = word + 1 < named_.size() || records_ % 64 == 0
                                      ? ~std::uint64_t{0}
                                      : (std::uint64_t{1} << (records_ % 64)) - 1;
      // The ones below the lowest clear bit give its place: 0b1011 in word 1 makes 64 + 2 = 66 the
      // first dropped.
      if ((named_[word] & valid) != valid) {
        first_dropped_ = word * 64 + static_cast<std::uint64_t>(std::countr_one(named_[word]));
      }
    }
  }
  kept_ = count;
}

std::uint32_t ExtendedMap::NewNumber(std::uint64_t record) const {
  // With records 0, 1 and 3 named, record 3 has two named bits below it and becomes 2.
  const std::uint64_t below = named_[record / 64] & ((std::uint64_t{1} << (record % 64)) - 1);
  return before_[record / 64] + static_cast<std::uint32_t>(std::popcount(below));
}

std::int32_t ExtendedMap::Renumbered(std::int32_t pointer) const {
  if (pointer < 0 || static_cast<std::uint64_t>(pointer) >= records_) return pointer;
  const auto record = static_cast<std::uint64_t>(pointer);
  if (!Kept(record)) return pointer;
  return static_cast<std::int32_t>(NewNumber(record));
}

}  // namespace bbs
