#include "packer/entry_order.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/format/records.h"
#include "common/util/ascii.h"
#include "shelver/present_files.h"

namespace bbs {

EntryKey KeyOf(std::span<const std::byte> record, std::uint32_t index) {
  const FileEntryRecord entry = FileEntryRecord::Decode(record);
  EntryKey key;
  const std::string name = OfferedFileName(entry.file_name());
  key.name_size = static_cast<std::uint8_t>(std::min(name.size(), key.name.size()));
  for (std::size_t i = 0; i < key.name_size; ++i) {
    const char c = name[i];
    key.name[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  key.downloads = entry.unused_field();
  key.date = DateKey(entry.upload_date());
  key.index = index;
  return key;
}

std::uint32_t DateKey(std::string_view date) {
  if (date.size() != 8) return 0;
  auto two = [&](std::size_t at) -> int {
    if (date[at] < '0' || date[at] > '9' || date[at + 1] < '0' || date[at + 1] > '9') return -1;
    return (date[at] - '0') * 10 + (date[at + 1] - '0');
  };
  const int month = two(0), day = two(3), year = two(6);
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 0) return 0;
  const int full = year >= 80 ? 1900 + year : 2000 + year;
  return static_cast<std::uint32_t>(full * 10000 + month * 100 + day);
}

namespace {

bool NameLess(const EntryKey& a, const EntryKey& b) {
  const int by = std::memcmp(a.name.data(), b.name.data(), std::min(a.name_size, b.name_size));
  if (by != 0) return by < 0;
  return a.name_size < b.name_size;
}

bool SameName(const EntryKey& a, const EntryKey& b) {
  return a.name_size == b.name_size && std::memcmp(a.name.data(), b.name.data(), a.name_size) == 0;
}

}  // namespace

EntryOrder OrderEntries(std::vector<EntryKey> keys, bool merge, EntrySort sort) {
  EntryOrder result;
  if (merge) {
    // Each name's entries together, in file order; the newest by date stays (the last of the
    // newest), with the highest download count of them all.
    std::vector<EntryKey> by_name = keys;
    std::stable_sort(by_name.begin(), by_name.end(), NameLess);
    std::vector<bool> kept_index;
    std::vector<std::uint32_t> dropped;
    for (std::size_t from = 0; from < by_name.size();) {
      std::size_t to = from + 1;
      while (to < by_name.size() && SameName(by_name[from], by_name[to])) ++to;
      std::size_t newest = from;
      std::uint16_t most = by_name[from].downloads;
      for (std::size_t i = from + 1; i < to; ++i) {
        if (by_name[i].date >= by_name[newest].date) newest = i;
        most = std::max(most, by_name[i].downloads);
      }
      for (std::size_t i = from; i < to; ++i) {
        if (i != newest) dropped.push_back(by_name[i].index);
      }
      if (to - from > 1 && most != by_name[newest].downloads) {
        result.downloads.emplace_back(by_name[newest].index, most);
      }
      from = to;
    }
    result.merged = static_cast<std::uint32_t>(dropped.size());
    std::sort(dropped.begin(), dropped.end());
    std::erase_if(keys, [&](const EntryKey& key) {
      return std::binary_search(dropped.begin(), dropped.end(), key.index);
    });
  }
  if (sort == EntrySort::kName) {
    std::stable_sort(keys.begin(), keys.end(), NameLess);
  } else if (sort == EntrySort::kDate) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const EntryKey& a, const EntryKey& b) { return a.date > b.date; });
  }
  result.order.reserve(keys.size());
  for (const EntryKey& key : keys) result.order.push_back(key.index);
  result.sorted = !std::is_sorted(result.order.begin(), result.order.end());
  return result;
}

}  // namespace bbs
