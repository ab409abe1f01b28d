#pragma once

// Which ExtendedRecords of EXTENDED.DAT some entry names, and each kept record's new number: a
// bit a record for "named" and a count of the named records before each 64 records, so that
// 1 GB of EXTENDED.DAT (5.2 million records) takes about 1 MB.

#include <cstdint>
#include <vector>

namespace bbs {

class ExtendedMap {
 public:
  explicit ExtendedMap(std::uint64_t records);

  // An entry's pointer. What it is to the pack:
  enum class Named { kNone, kOwn, kShared, kDangling };
  // Marks the record pointer names: kNone for -1, kDangling for a pointer past the end (or
  // below -1), kShared when an entry named it before, else kOwn.
  Named Mark(std::int32_t pointer);
  // Every record named, whatever the entries say: none goes, and no pointer moves.
  void MarkAll();
  // Once every entry is marked: the counts for NewNumber.
  void Rank();
  bool Kept(std::uint64_t record) const { return (named_[record / 64] >> (record % 64)) & 1; }
  // A kept record's number once the records no entry names are gone.
  std::uint32_t NewNumber(std::uint64_t record) const;
  // The pointer an entry gets: a kept record's new number, any other pointer as it is.
  std::int32_t Renumbered(std::int32_t pointer) const;
  std::uint64_t records() const { return records_; }
  std::uint64_t kept() const { return kept_; }
  // The first record no entry names (records() when every one is named): a pointer below it
  // keeps its number.
  std::uint64_t first_dropped() const { return first_dropped_; }

 private:
  std::uint64_t records_;
  std::vector<std::uint64_t> named_;
  std::vector<std::uint32_t> before_;  // named records before each word
  std::uint64_t kept_ = 0;
  std::uint64_t first_dropped_ = 0;
};

}  // namespace bbs
