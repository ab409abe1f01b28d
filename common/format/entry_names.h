#pragma once

// A set of names of at most 12 characters, compared as the BBS compares names: ASCII letters
// folded. The importers keep the names a base's .DIR file holds (the entry's name field, the
// 8.3 layout "GAME    .ZIP"), so that no file is added twice (--skip-existing, --unlisted);
// SHELVER keeps the names of a download folder's files, to find an entry's file
// (--by-presence).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "common/format/record_file.h"
#include "common/format/records.h"

namespace bbs {

// A set of entry names, kept in one flat table of 13 bytes a name, at most seven eighths full,
// and a filter of a byte a slot that answers most look-ups of a name that is not there
// without reading the table: the names of a .DIR file of 100,000 entries take 1.8 MB.
class EntryNames {
 public:
  // indexed keeps each name's record number too (IndexOf), 4 bytes a slot more.
  explicit EntryNames(bool indexed = false) : indexed_(indexed) {}
  // name is a name field's text (at most 12 characters; more are cut). A name already there
  // keeps its first record number.
  void Add(std::string_view name, std::uint32_t record = 0);
  bool Contains(std::string_view name) const;
  // The record number name was added with, for an indexed set; nothing when it is not there.
  std::optional<std::uint32_t> IndexOf(std::string_view name) const;
  // Each name (folded to lower case) with its record number, in no particular order.
  void ForEach(const std::function<void(std::string_view name, std::uint32_t record)>& each) const;
  // Makes room for that many names in all, so that the table need not grow on the way.
  void Reserve(std::size_t names);
  std::size_t size() const { return used_; }

 private:
  struct Slot {
    std::array<char, file_entry::kNameCapacity> text;
    std::uint8_t size;  // kEmpty for a free slot
  };
  static constexpr std::uint8_t kEmpty = 0xFF;
  static Slot Folded(std::string_view name);
  static std::size_t Hash(const Slot& key);
  static bool Same(const Slot& a, const Slot& b);
  // The slot that holds key, or the free slot where it would go.
  std::size_t Find(const Slot& key) const;
  void Rebuild(std::size_t slots);

  // The bit of the filter a hash sets.
  std::size_t FilterBit(std::size_t hash) const { return (hash >> 32) & (filter_.size() * 64 - 1); }

  std::vector<Slot> slots_;  // a power of two, or empty
  // A bit for each name's hash (FilterBit): a name whose bit is clear is not in the table.
  std::vector<std::uint64_t> filter_;
  std::vector<std::uint32_t> records_;  // beside slots_, for an indexed set
  bool indexed_ = false;
  std::size_t used_ = 0;
};

// Adds the name of every whole entry of an open .DIR file, read from its start in blocks of
// records (nothing is written), each with its record number, and leaves it positioned at its
// end.
void ReadEntryNames(RecordFile& dir, EntryNames& names);

}  // namespace bbs
