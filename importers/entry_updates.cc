#include "importers/entry_updates.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "common/format/records.h"
#include "importers/entry_builder.h"

namespace bbs {
namespace {

// The further lines of the ExtendedRecord at record of extended, the empty ones after the last
// with text left out; none for a record the file does not hold.
std::vector<std::string> ExtendedLinesAt(RecordFile& extended, std::int32_t record,
                                         std::uint64_t records) {
  std::vector<std::string> lines;
  if (record < 0 || static_cast<std::uint64_t>(record) >= records) return lines;
  std::array<std::byte, extended::kSize> image;
  extended.Seek(record);
  extended.Read(image);
  const ExtendedRecord old = ExtendedRecord::Decode(image);
  for (std::size_t i = 0; i < extended::kLineCount; ++i) lines.push_back(old.line(i));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The lines as an ExtendedRecord holds them (each cut to its width).
std::vector<std::string> AsStored(std::span<const std::string> lines) {
  const ExtendedRecord record = ExtendedRecordOf(lines);
  std::vector<std::string> stored;
  for (std::size_t i = 0; i < lines.size(); ++i) stored.push_back(record.line(i));
  return stored;
}

}  // namespace

void EntryUpdates::Note(const Change& change) {
  // Nothing to take back: an entry left as it is needs no change of its own.
  if (change.kind == Kind::kNone && !Changes(change.record)) return;
  if (change.record >= changed_.size()) changed_.resize(change.record + std::size_t{1} + 1024);
  changed_[change.record] = change.kind != Kind::kNone;
  changes_.push_back(change);
  changes_.back().sequence = static_cast<std::uint32_t>(changes_.size());
}

void EntryUpdates::Update(Session& session, ImportRun& run, const ImporterProfile& profile,
                          RecordFile& dir, std::uint32_t record, std::uint32_t size,
                          const StoredDescription& stored) {
  RecordFile& extended = *run.extended;
  Change change;
  change.record = record;
  change.size = size;
  std::int32_t keeps_extended = file_entry::kNoExtended;
  bool same = false;
  if (IsBases(record)) {
    // The entry as the base holds it, read before anything of it is rewritten.
    std::array<std::byte, file_entry::kSize> image;
    dir.Seek(record);
    dir.Read(image);
    dir.Seek(dir.Count());
    const FileEntryRecord old = FileEntryRecord::Decode(image);
    FileEntryRecord now = old;
    StampFile(now, profile, size, stored.description, run.ratio, session.host.Today());
    const std::vector<std::string> old_lines =
        ExtendedLinesAt(extended, old.extended(), first_new_extended_);
    const bool same_lines = old_lines == AsStored(stored.extended);
    if (same_lines && !old_lines.empty()) keeps_extended = old.extended();
    same = same_lines && now.blocks() == old.blocks() &&
           now.size_remainder() == old.size_remainder() && now.description() == old.description() &&
           (old.status() & file_entry::kStatusOffline) == 0;
  }
  if (same) {
    // As the file and its description are: an earlier line's change gives way to this one.
    change.kind = Kind::kNone;
    Note(change);
    return;
  }
  if (!stored.extended.empty() && keeps_extended == file_entry::kNoExtended) {
    // A new ExtendedRecord, at EXTENDED.DAT's end, before the entry names it.
    const ExtendedRecord more = ExtendedRecordOf(stored.extended);
    const std::int64_t position = extended.Count();
    extended.Seek(position);
    extended.Write(more.bytes());
    keeps_extended = static_cast<std::int32_t>(position);
  }
  change.kind = Kind::kUpdate;
  change.extended = keeps_extended;
  // No more than the entry's description field holds.
  const std::string_view text =
      std::string_view(stored.description)
          .substr(0, std::min<std::size_t>(stored.description.size(),
                                           file_entry::kDescriptionCapacity));
  if (text_.empty() || text_.back().size() + text.size() > kTextBlock) {
    text_.emplace_back().reserve(kTextBlock);
  }
  change.text_at =
      static_cast<std::uint32_t>((text_.size() - 1) * kTextBlock + text_.back().size());
  change.text_size = static_cast<std::uint8_t>(text.size());
  text_.back() += text;
  Note(change);
}

void EntryUpdates::TakeOffline(std::uint32_t record) {
  Change change;
  change.record = record;
  change.kind = Kind::kOffline;
  Note(change);
}

void EntryUpdates::Apply(Session& session, ImportRun& run, const ImporterProfile& profile,
                         RecordFile& dir) {
  if (changes_.empty()) return;
  // The last change of each entry, in the order of the records.
  std::sort(changes_.begin(), changes_.end(), [](const Change& a, const Change& b) {
    return a.record != b.record ? a.record < b.record : a.sequence < b.sequence;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < changes_.size(); ++i) {
    if (i + 1 < changes_.size() && changes_[i + 1].record == changes_[i].record) continue;
    if (changes_[i].kind != Kind::kNone) changes_[kept++] = changes_[i];
  }
  changes_.resize(kept);
  std::vector<std::uint32_t> records;
  records.reserve(changes_.size());
  for (const Change& change : changes_) records.push_back(change.record);
  const HostDate today = session.host.Today();
  BaseTally& tally = session.tally.current();
  session.journal.RewriteInPlace(
      dir, records, [&](std::uint64_t record, std::span<std::byte> bytes) {
        const auto at = std::lower_bound(
            changes_.begin(), changes_.end(), record,
            [](const Change& change, std::uint64_t r) { return change.record < r; });
        const Change& change = *at;
        const FileEntryRecord old = FileEntryRecord::Decode(bytes);
        FileEntryRecord entry = old;
        if (change.kind == Kind::kOffline) {
          entry.set_status(entry.status() | file_entry::kStatusOffline);
        } else {
          StampFile(entry, profile, change.size, TextOf(change), run.ratio, today);
          entry.set_extended(change.extended);
          entry.set_status(entry.status() & ~file_entry::kStatusOffline);
        }
        const std::span<const std::byte> now = entry.bytes();
        if (std::equal(now.begin(), now.end(), old.bytes().begin())) return false;
        // An entry this run added and then updated (its name listed twice) is one added.
        if (IsBases(change.record)) {
          ++(change.kind == Kind::kOffline ? tally.set_offline : tally.updated);
        }
        std::copy(now.begin(), now.end(), bytes.begin());
        return true;
      });
  changes_.clear();
  changes_.shrink_to_fit();
  text_.clear();
  changed_.clear();
}

}  // namespace bbs
