#pragma once

// The entries of a base that a run rewrites in place (--update): a listed file whose name the
// base already holds gets its entry updated rather than a second one, and with a TIC's Replaces
// the entries of the files it replaces, gone from the folder, are taken offline. The changes
// wait, one per entry (the last one made stands), until the base's listing is read; then they
// are written together, the base's appended records first, through the journal, which can put
// each rewritten record back (BaseJournal::RewriteInPlace).

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/record_file.h"
#include "common/run/program.h"
#include "importers/importer.h"
#include "importers/importer_profile.h"
#include "importers/indented_listing.h"

namespace bbs {

class EntryUpdates {
 public:
  // dir and extended are the base's files as its step opened them, before anything is added:
  // the records from their counts on are this run's own.
  EntryUpdates(const RecordFile& dir, const RecordFile& extended)
      : first_new_(static_cast<std::uint64_t>(dir.Count())),
        first_new_extended_(static_cast<std::uint64_t>(extended.Count())) {}

  // The entry at record (the base's, or one this run added) names the listed file, of size
  // bytes and with stored as its description: it gets them, the run's date and its offline bit
  // cleared, every other byte as it was. An entry already of that size and description, and
  // online, is left as it is. A new ExtendedRecord is appended when the description's further
  // lines are not those the entry names.
  void Update(Session& session, ImportRun& run, const ImporterProfile& profile, RecordFile& dir,
              std::uint32_t record, std::uint32_t size, const StoredDescription& stored);
  // The entry at record, one of the base's own, is taken offline.
  void TakeOffline(std::uint32_t record);
  // Whether the run changes the entry at record.
  bool Changes(std::uint32_t record) const { return record < changed_.size() && changed_[record]; }
  // Whether record is one the base held before this run.
  bool IsBases(std::uint32_t record) const { return record < first_new_; }

  // Writes the changes, once the base's listing is read and before its .DIR file is closed;
  // each entry updated or taken offline is counted in the base's tally.
  void Apply(Session& session, ImportRun& run, const ImporterProfile& profile, RecordFile& dir);

 private:
  // A change as it was made; a later one for the same entry stands in its place. Descriptions
  // are kept one after the other in blocks of text_, so that a change takes 24 bytes and its
  // text, and nothing is copied as they grow.
  enum class Kind : std::uint8_t { kUpdate, kOffline, kNone };
  struct Change {
    std::uint32_t record = 0;
    std::uint32_t size = 0;
    std::int32_t extended = -1;
    std::uint32_t sequence = 0;  // the order the changes were made in
    std::uint32_t text_at = 0;   // block * kTextBlock + offset in it
    std::uint8_t text_size = 0;
    Kind kind = Kind::kNone;
  };
  static constexpr std::size_t kTextBlock = 64 * 1024;
  void Note(const Change& change);
  std::string_view TextOf(const Change& change) const {
    return std::string_view(text_[change.text_at / kTextBlock])
        .substr(change.text_at % kTextBlock, change.text_size);
  }

  std::uint64_t first_new_;
  std::uint64_t first_new_extended_;
  std::deque<Change> changes_;
  std::vector<std::string> text_;
  std::vector<bool> changed_;  // by record: the last change made to it changes it
};

}  // namespace bbs
