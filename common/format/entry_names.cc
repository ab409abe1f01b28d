#include "common/format/entry_names.h"

#include <algorithm>
#include <span>
#include <string>

#include "common/format/byte_codec.h"
#include "common/util/ascii.h"
#include "common/util/hash.h"

namespace bbs {

EntryNames::Slot EntryNames::Folded(std::string_view name) {
  Slot key{};
  key.size = static_cast<std::uint8_t>(std::min(name.size(), key.text.size()));
  for (std::size_t i = 0; i < key.size; ++i) {
    key.text[i] = LowerAscii(name[i]);
  }
  return key;
}

std::size_t EntryNames::Hash(const Slot& key) {
  Fnv1a hash;
  hash.Add(std::string_view(key.text.data(), key.size));
  // FNV-1a's low bits, which pick the slot, depend only on the low bits of each byte: names
  // that differ in their digits alone ("F0000001.ZIP", "F0000002.ZIP", ...) fill runs of
  // neighbouring slots. Its high bits, multiplied down, spread them.
  const std::uint64_t mixed = std::uint64_t{hash.value()} * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(mixed ^ (mixed >> 32));
}

bool EntryNames::Same(const Slot& a, const Slot& b) {
  // The bytes after a name are zero in every slot (Folded), so the whole texts compare.
  return a.size == b.size && a.text == b.text;
}

std::size_t EntryNames::Find(const Slot& key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = Hash(key) & mask;
  while (slots_[at].size != kEmpty && !Same(slots_[at], key)) at = (at + 1) & mask;
  return at;
}

void EntryNames::Rebuild(std::size_t slots) {
  std::vector<Slot> old;
  old.swap(slots_);
  std::vector<std::uint32_t> old_records;
  old_records.swap(records_);
  Slot empty{};
  empty.size = kEmpty;
  slots_.assign(slots, empty);
  if (indexed_) records_.assign(slots, 0);
  filter_.assign(slots / 8, 0);  // eight bits a slot; at least 64 slots
  for (std::size_t i = 0; i < old.size(); ++i) {
    const Slot& slot = old[i];
    if (slot.size == kEmpty) continue;
    const std::size_t bit = FilterBit(Hash(slot));
    filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    const std::size_t at = Find(slot);
    slots_[at] = slot;
    if (indexed_) records_[at] = old_records[i];
  }
}

void EntryNames::Reserve(std::size_t names) {
  // Linear probing stays short enough up to seven eighths full: about 4 slots looked at for a
  // name that is there, 32 for one that is not, 13 bytes each.
  std::size_t slots = slots_.empty() ? 64 : slots_.size();
  while (names * 8 > slots * 7) slots *= 2;
  if (slots != slots_.size()) Rebuild(slots);
}

void EntryNames::Add(std::string_view name, std::uint32_t record) {
  Reserve(used_ + 1);
  Slot key = Folded(name);
  std::size_t at = Find(key);
  if (slots_[at].size != kEmpty) return;
  slots_[at] = key;
  if (indexed_) records_[at] = record;
  const std::size_t bit = FilterBit(Hash(key));
  filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
  ++used_;
}

bool EntryNames::Contains(std::string_view name) const {
  if (slots_.empty()) return false;
  Slot key = Folded(name);
  const std::size_t bit = FilterBit(Hash(key));
  if ((filter_[bit / 64] >> (bit % 64) & 1) == 0) return false;
  return slots_[Find(key)].size != kEmpty;
}

std::optional<std::uint32_t> EntryNames::IndexOf(std::string_view name) const {
  if (slots_.empty() || !indexed_) return std::nullopt;
  Slot key = Folded(name);
  const std::size_t bit = FilterBit(Hash(key));
  if ((filter_[bit / 64] >> (bit % 64) & 1) == 0) return std::nullopt;
  const std::size_t at = Find(key);
  if (slots_[at].size == kEmpty) return std::nullopt;
  return records_[at];
}

void EntryNames::ForEach(
    const std::function<void(std::string_view name, std::uint32_t record)>& each) const {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].size == kEmpty) continue;
    each(std::string_view(slots_[i].text.data(), slots_[i].size), indexed_ ? records_[i] : 0);
  }
}

void ReadEntryNames(RecordFile& dir, EntryNames& names) {
  // 256 KiB of entries a read, a RecordFile block.
  constexpr std::size_t kBlockEntries = RecordFile::kBlockBytes / file_entry::kSize;
  const auto entries = static_cast<std::size_t>(dir.Count());
  names.Reserve(names.size() + entries);
  // No bigger than the file: a small .DIR file is read without a 256 KiB buffer to clear.
  std::vector<std::byte> block(std::min(entries, kBlockEntries) * file_entry::kSize);
  dir.Seek(0);
  while (dir.Position() < dir.Count()) {
    const std::int64_t count = dir.ReadRecords(block);
    for (std::int64_t r = 0; r < count; ++r) {
      std::span<const std::byte> entry = std::span(block).subspan(
          static_cast<std::size_t>(r) * file_entry::kSize, file_entry::kSize);
      names.Add(DecodeCounted(entry, file_entry::kNameOffset, file_entry::kNameCapacity),
                static_cast<std::uint32_t>(dir.Position() - count + r));
    }
  }
  dir.Seek(dir.Count());
}

}  // namespace bbs
