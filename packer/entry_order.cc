/*
 * Turns .DIR records into small keys and sorts those, so that a pack can work out the new order
 * without holding the records. KeyOf makes a key, EntryOrderer::Add feeds it to the one sort the
 * constructor or the first Add set up, and Finish gives the kept keys to the caller. Without
 * merging, that is a single pass. With merging, keys are sorted by name first, each group is
 * reduced to one survivor, and survivors by date or place go through a second sort.
 */
#include "packer/entry_order.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "common/format/records.h"
#include "common/run/present_files.h"
#include "common/util/ascii.h"

namespace bbs {

EntryKey KeyOf(std::span<const std::byte> record, std::uint32_t index) {
  const FileEntryRecord entry = FileEntryRecord::Decode(record);
  EntryKey key;
  OfferedNameBuffer buffer;
  const std::string_view name = OfferedFileName(entry.file_name(), buffer);
  key.name_size = static_cast<std::uint8_t>(std::min(name.size(), key.name.size()));
  for (std::size_t i = 0; i < key.name_size; ++i) key.name[i] = UpperAscii(name[i]);
  key.downloads = entry.downloads();
  key.date = DateKey(entry.upload_date());
  key.index = index;
  key.pointer = entry.extended();
  return key;
}

// "12-31-85" gives 1985 * 10000 + 12 * 100 + 31 = 19851231. The separators are not looked at, and
// a day up to 31 passes in any month. A part that is not two digits becomes -1 and fails the range
// check.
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

// Where one name begins the other, the shorter comes first: "AB" before "ABC".
int CompareNames(const EntryKey& a, const EntryKey& b) {
  const int by = std::memcmp(a.name.data(), b.name.data(), std::min(a.name_size, b.name_size));
  if (by != 0) return by;
  return static_cast<int>(a.name_size) - static_cast<int>(b.name_size);
}

}  // namespace

bool ByName::operator()(const EntryKey& a, const EntryKey& b) const {
  const int by = CompareNames(a, b);
  return by != 0 ? by < 0 : a.index < b.index;
}

bool ByDate::operator()(const EntryKey& a, const EntryKey& b) const {
  return a.date != b.date ? a.date > b.date : a.index < b.index;
}

EntryOrderer::EntryOrderer(bool merge, EntrySort sort,
                           std::function<std::unique_ptr<ScratchFile>()> scratch)
    : merge_(merge), sort_(sort), scratch_(std::move(scratch)) {
  // Merging needs the name order whatever the final sort is: it brings equal names together, and
  // ByName's tie on index keeps each group in file order.
  if (merge_ || sort_ == EntrySort::kName) {
    by_name_.emplace(scratch_, ByName{}, kRunKeys, kMergeBytes);
  } else if (sort_ == EntrySort::kDate) {
    by_date_.emplace(scratch_, ByDate{}, kRunKeys, kMergeBytes);
  }
}

void EntryOrderer::Add(const EntryKey& key) {
  if (by_name_) {
    by_name_->Add(key);
  } else if (by_date_) {
    by_date_->Add(key);
  } else {
    if (!by_place_) by_place_.emplace(scratch_, ByPlace{}, kRunKeys, kMergeBytes);
    by_place_->Add(key);
  }
}

void EntryOrderer::Finish(const std::function<void(const EntryKey&)>& each) {
  if (!merge_) {
    if (by_name_) by_name_->ForEach(each);
    if (by_date_) by_date_->ForEach(each);
    if (by_place_) by_place_->ForEach(each);
    return;
  }
  // The keys of one name come together, in file order: the group's survivor goes on, to the
  // caller when the order is by name, else to the sort of its order.
  std::optional<ExternalSort<EntryKey, ByDate>> by_date;
  std::optional<ExternalSort<EntryKey, ByPlace>> by_place;
  if (sort_ == EntrySort::kDate) by_date.emplace(scratch_, ByDate{}, kRunKeys, kMergeBytes);
  if (sort_ == EntrySort::kNone) by_place.emplace(scratch_, ByPlace{}, kRunKeys, kMergeBytes);
  auto pass_on = [&](const EntryKey& survivor) {
    if (by_date) {
      by_date->Add(survivor);
    } else if (by_place) {
      by_place->Add(survivor);
    } else {
      each(survivor);
    }
  };
  // The highest count is kept apart from the survivor, since a newer entry replaces the whole key.
  // Downloads 5 in 2020, then 2 in 2021, give the 2021 entry with 5.
  std::optional<EntryKey> newest;
  std::uint16_t most = 0;
  by_name_->ForEach([&](const EntryKey& key) {
    if (newest && CompareNames(*newest, key) == 0) {
      ++merged_;
      most = std::max(most, key.downloads);
      // Equal dates replace too, so the last in the file wins; an entry without a date (0) loses
      // to a dated one.
      if (key.date >= newest->date) newest = key;
      return;
    }
    if (newest) {
      newest->downloads = most;
      pass_on(*newest);
    }
    newest = key;
    most = key.downloads;
  });
  // The last group has no following name to send it on.
  if (newest) {
    newest->downloads = most;
    pass_on(*newest);
  }
  // Frees the first sort's memory and scratch file before the second is read back.
  by_name_.reset();
  if (by_date) by_date->ForEach(each);
  if (by_place) by_place->ForEach(each);
}

}  // namespace bbs
