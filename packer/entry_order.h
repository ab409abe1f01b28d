#pragma once

// The order of a base's entries after a pack: the entries of one name merged into one, and the
// rest ordered by name or by date. Each entry is held as a key of 28 bytes (its name as the BBS
// offers and compares it, its date, its download count and its place in the file), never as its
// record, and the keys are sorted in bounded memory (external_sort.h): however many entries a
// base holds, ordering it takes a few MiB.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "packer/external_sort.h"
#include "packer/scratch_file.h"

namespace bbs {

struct EntryKey {
  std::array<char, 12> name{};  // the offered name, letters in capitals, blanks gone
  std::uint8_t name_size = 0;
  std::uint16_t downloads = 0;
  std::uint32_t date = 0;     // YYYYMMDD as the entry shows it; 0 when it shows none
  std::uint32_t index = 0;    // its record in the file
  std::int32_t pointer = -1;  // its extended description's record
};

// The key of one .DIR record (146 bytes) at index.
EntryKey KeyOf(std::span<const std::byte> record, std::uint32_t index);

// A date "MM?DD?YY" as YYYYMMDD (years 80-99 are 19YY, the rest 20YY); 0 for one that is not.
std::uint32_t DateKey(std::string_view date);

enum class EntrySort { kNone, kName, kDate };

// Orders name by name as DOS folds it, then by place in the file.
struct ByName {
  bool operator()(const EntryKey& a, const EntryKey& b) const;
};
// Newest first, then by place in the file.
struct ByDate {
  bool operator()(const EntryKey& a, const EntryKey& b) const;
};
// By place in the file.
struct ByPlace {
  bool operator()(const EntryKey& a, const EntryKey& b) const { return a.index < b.index; }
};

// Takes a base's entries in file order and gives the kept ones in their new order.
class EntryOrderer {
 public:
  // How many keys one run of a sort holds in memory, and what its merge reads through.
  static constexpr std::size_t kRunKeys = 32 * 1024;
  static constexpr std::size_t kMergeBytes = 1024 * 1024;

  // merge: the entries of one name become the newest of them (by date, of one date the last in
  // the file) with the highest download count of them all.
  EntryOrderer(bool merge, EntrySort sort, std::function<std::unique_ptr<ScratchFile>()> scratch);
  void Add(const EntryKey& key);
  // Gives each kept entry's key in its new order, downloads the count it gets; once.
  void Finish(const std::function<void(const EntryKey&)>& each);
  std::uint32_t merged() const { return merged_; }

 private:
  bool merge_;
  EntrySort sort_;
  std::function<std::unique_ptr<ScratchFile>()> scratch_;
  std::optional<ExternalSort<EntryKey, ByName>> by_name_;
  std::optional<ExternalSort<EntryKey, ByDate>> by_date_;
  std::optional<ExternalSort<EntryKey, ByPlace>> by_place_;
  std::uint32_t merged_ = 0;
};

}  // namespace bbs
