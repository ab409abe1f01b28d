// Putting back the record files a run appended to: a ROMFILER or ECHOFILER base's .DIR file and
// EXTENDED.DAT, or a ROMFILER batch's, cut back to what they held; or, for a base or batch
// found complete, the listings and TIC files its run read erased.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/format/records.h"
#include "common/host/host_file.h"
#include "common/journal/base_put_back.h"
#include "common/journal/journal_format.h"

namespace bbs::put_back {
namespace {

// The host path of a DOS path; empty when it names none.
std::string HostPathOrNone(DosFileSystem& files, std::string_view dos_path) {
  DosResult<std::string> host_path = files.HostPathOf(dos_path);
  return host_path.failed() ? std::string() : std::move(host_path.value());
}

}  // namespace

PutBackResult BasePutBack::PutBack(const AppendingEntry& appending) {
  const bool erases_tics =
      appending.erased_listing != nullptr && appending.erased_listing->tic_files;
  if (appending.erased_listing != nullptr && !erases_tics) {
    // ECHOFILER erases the listing only once the base is complete.
    // A listing whose look-up fails may still be there: the base is put back.
    const DosResult<Found> listing =
        files_.Check(record_.download_path() + std::string(appending.erased_listing->name));
    if (FindsNoFile(listing) || Finds(listing, Existence::kDirectoryMissing)) return {};
  }
  // Each file, open from here on: what it holds now bounds what the journal is read for.
  base_files_.resize(appending.files.size());
  for (std::size_t i = 0; i < appending.files.size(); ++i) {
    const std::string path = HostPathOf(appending.files[i].role);
    if (!OpenBaseFile(host_, path, base_files_[i])) return Halted(Failure(path));
  }
  // The announcements of the base's writes, in order: none means that nothing was written.
  std::vector<std::vector<Announced>> announced(appending.files.size());
  std::uint64_t offset = header_size_;
  if (!ReadAnnouncements(appending, offset, announced)) return Halted(Failure(""));
  // The records the base rewrote in place, listed after the announcements once they were
  // written.
  std::vector<JournalOverwrite> rewritten = ReadRewritten(appending, offset);
  // The TIC files' list is written after the last announcement (and the rewritten records)
  // once the base's records all are on disk: with it, the base is complete, and what is left
  // is to erase the TICs it names.
  std::vector<TicToErase> tics;
  if (erases_tics && ReadJournalErasures(journal_, offset, header_.nonce, tics)) {
    const bool base_is_the_runs = HoldsTheRunsRecords(appending, announced);
    PutBackResult result;
    AddErasures(result, FinishErasuresIn(record_, kTicFiles, tics, base_is_the_runs), header_.base,
                base_is_the_runs, kTicFiles);
    return result;
  }
  // The rewritten records first: an appended record the base rewrote holds what the run
  // announced only once its bytes are set back. Nothing is written until every file is known
  // to hold only what the run wrote: the files are compared as the old bytes will leave them.
  OrHalt<std::vector<const JournalOverwrite*>> to_write = RewrittenToPutBack(appending, rewritten);
  if (const Halt* halt = std::get_if<Halt>(&to_write)) return Halted(*halt);
  rewritten_ = std::move(std::get<std::vector<const JournalOverwrite*>>(to_write));
  OrHalt<std::vector<Action>> found = FilesToCutBack(appending, announced);
  if (const Halt* halt = std::get_if<Halt>(&found)) return Halted(*halt);
  const bool rewrote = !rewritten_.empty();
  if (std::optional<Halt> halt = PutBackRewritten(rewritten_)) return Halted(*halt);
  rewritten_.clear();
  // In the header's order: the .DIR file first, so that no entry points at an extended
  // description cut off before it.
  std::vector<const Action*> order;
  for (const Action& action : std::get<std::vector<Action>>(found)) order.push_back(&action);
  PutBackResult result = CutBackAll(order, 0);
  if (rewrote && order.empty()) result.outcome = PutBackOutcome::kPutBack;
  return result;
}

// The lists of records rewritten in place from offset on, which is set past the last: no more
// of them than the .DIR file holds records, and a list more.
std::vector<JournalOverwrite> BasePutBack::ReadRewritten(const AppendingEntry& appending,
                                                         std::uint64_t& offset) {
  std::uint64_t records = 0;
  for (std::size_t i = 0; i < appending.files.size(); ++i) {
    if (appending.files[i].role == FileRole::kBaseDir && base_files_[i].regular()) {
      records = base_files_[i].size / file_entry::kSize;
    }
  }
  std::vector<JournalOverwrite> rewritten, list;
  std::size_t size = 0;
  while (rewritten.size() <= records &&
         ReadJournalOverwrites(journal_, offset, header_.nonce, list, size)) {
    files_.BetweenBlocks();
    offset += size;
    std::move(list.begin(), list.end(), std::back_inserter(rewritten));
  }
  return rewritten;
}

// The records the run rewrote in place that are to get their old bytes back, when every one of
// them holds, byte by byte, what the run wrote there or what it had before (a write cut short, a
// power cut that kept one of a record's two pages); otherwise the base has changed since.
OrHalt<std::vector<const JournalOverwrite*>> BasePutBack::RewrittenToPutBack(
    const AppendingEntry& appending, const std::vector<JournalOverwrite>& rewritten) {
  std::vector<const JournalOverwrite*> to_write;
  rewritten_file_ = nullptr;
  if (rewritten.empty()) return to_write;
  std::size_t dir = appending.files.size();
  for (std::size_t i = 0; i < appending.files.size(); ++i) {
    if (appending.files[i].role == FileRole::kBaseDir) dir = i;
  }
  if (dir == appending.files.size()) return to_write;
  BaseFile& base_file = base_files_[dir];
  const JournalFile& file = appending.files[dir];
  if (!base_file.regular()) return to_write;  // gone: nothing of the run's to set back
  if (base_file.identity != file.identity) return ChangedSince(base_file.path);
  std::string now(file_entry::kSize, '\0');
  for (const JournalOverwrite& record : rewritten) {
    files_.BetweenBlocks();
    const std::uint64_t at = record.record * file_entry::kSize;
    if (at + file_entry::kSize > base_file.size || !ReadAll(base_file.file, at, now) ||
        now.size() != file_entry::kSize) {
      return ChangedSince(base_file.path);
    }
    // Each byte the old one or the run's: the run's write, whole or in part.
    bool runs = false;
    for (std::size_t i = 0; i < file_entry::kSize; ++i) {
      if (now[i] == record.old_bytes[i]) continue;
      if (now[i] != record.new_bytes[i]) return ChangedSince(base_file.path);
      runs = true;
    }
    if (runs) to_write.push_back(&record);
  }
  if (!to_write.empty() && !base_file.writable) return Failure(base_file.path);
  rewritten_file_ = &base_file;
  return to_write;
}

// Writes back the old bytes of each record in to_write, and has them reach the disk.
std::optional<Halt> BasePutBack::PutBackRewritten(
    const std::vector<const JournalOverwrite*>& to_write) {
  if (to_write.empty()) return std::nullopt;
  BaseFile& base_file = base_files_[static_cast<std::size_t>(rewritten_file_ - base_files_.data())];
  for (const JournalOverwrite* record : to_write) {
    if (!WriteAll(base_file.file, record->record * file_entry::kSize, record->old_bytes)) {
      return Failure(base_file.path);
    }
  }
  if (!Synced(base_file.file.Sync())) return Failure(base_file.path);
  return std::nullopt;
}

// bytes, read from base_file at start, as they are once the rewritten records have their old
// bytes back.
void BasePutBack::AsBeforeTheRewrites(const BaseFile& base_file, std::uint64_t start,
                                      std::string& bytes) const {
  if (&base_file != rewritten_file_) return;
  const std::uint64_t end = start + bytes.size();
  for (const JournalOverwrite* record : rewritten_) {
    const std::uint64_t at = record->record * file_entry::kSize;
    const std::uint64_t from = std::max(at, start);
    const std::uint64_t to = std::min(at + file_entry::kSize, end);
    if (from >= to) continue;
    std::copy_n(record->old_bytes.begin() + static_cast<std::ptrdiff_t>(from - at), to - from,
                bytes.begin() + static_cast<std::ptrdiff_t>(from - start));
  }
}

// Reads the announcements from offset on, one after the other, into the pages each file of
// the header was announced to be written with; offset is set to the end of the last. They end
// at the first torn one, at kMaxJournalPages pages in all, and where no more can describe
// what the files hold: at one that announces nothing (a run never writes one), after one of
// less than kJournalAnnouncementBytes (a run's last), once every file's next start is at or
// past what it holds now, and at one that takes the bytes announced in all past twice what
// the files hold from their starts and two announcements more (what a run killed or cut off
// by a power cut may have announced and not written). So a journal is read within bounds
// proportional to its base's files. false when the journal could not be read.
bool BasePutBack::ReadAnnouncements(const AppendingEntry& appending, std::uint64_t& offset,
                                    std::vector<std::vector<Announced>>& announced) {
  std::vector<std::uint64_t> starts;
  std::uint64_t budget = 2 * kJournalAnnouncementBytes;
  for (std::size_t i = 0; i < appending.files.size(); ++i) {
    starts.push_back(appending.files[i].from());
    if (base_files_[i].regular() && base_files_[i].size > starts[i]) {
      budget += 2 * (base_files_[i].size - starts[i]);
    }
  }
  std::uint64_t pages = 0, bytes_in_all = 0;
  for (bool first = true;; first = false) {
    files_.BetweenBlocks();
    bool within = false;  // a file holds bytes from its next start on
    for (std::size_t i = 0; i < starts.size(); ++i) {
      within = within || (base_files_[i].regular() && base_files_[i].size > starts[i]);
    }
    if (!first && !within) return true;
    std::string bytes(8 * starts.size(), '\0');
    if (!ReadJournalAt(journal_, offset, bytes)) return false;
    const std::size_t size = JournalWritesBytes(starts, bytes);
    if (size == 0) return true;
    bytes.assign(size, '\0');
    if (!ReadJournalAt(journal_, offset, bytes)) return false;
    JournalWrites writes;
    if (!DecodeJournalWrites(bytes, starts, header_.nonce, writes)) return true;  // torn: the end
    const std::uint64_t bytes_announced = BytesAnnounced(writes, starts);
    if (bytes_announced == 0) return true;  // no run's
    bytes_in_all += bytes_announced;
    if (bytes_in_all > budget) return true;  // more than the files can show
    pages += TakePages(writes, starts, announced);
    if (pages > kMaxJournalPages) return true;
    offset += size;
    if (bytes_announced < kJournalAnnouncementBytes) return true;  // the run's last
  }
}

// The bytes one announcement adds to the files, from their next starts.
std::uint64_t BasePutBack::BytesAnnounced(const JournalWrites& writes,
                                          const std::vector<std::uint64_t>& starts) {
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < starts.size(); ++i) bytes += writes.files[i].end - starts[i];
  return bytes;
}

// Takes one announcement's pages into announced, each file's next start moved to its end: the
// number of pages taken.
std::uint64_t BasePutBack::TakePages(const JournalWrites& writes,
                                     std::vector<std::uint64_t>& starts,
                                     std::vector<std::vector<Announced>>& announced) {
  std::uint64_t pages = 0;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::vector<std::uint64_t>& digests = writes.files[i].pages;
    pages += digests.size();
    for (std::size_t p = 0; p < digests.size(); ++p) {
      announced[i].push_back({starts[i] / kJournalPageBytes + p, writes.files[i].end, digests[p]});
    }
    starts[i] = writes.files[i].end;
  }
  return pages;
}

// The files of the base that hold what the run wrote, in the header's order; a file changed
// since (the first), or one that could not be read, halts.
OrHalt<std::vector<BasePutBack::Action>> BasePutBack::FilesToCutBack(
    const AppendingEntry& appending, const std::vector<std::vector<Announced>>& announced) {
  std::vector<Action> actions;
  std::optional<Halt> changed;
  auto changed_since = [&changed](const std::string& path) {
    if (!changed) changed = ChangedSince(path);
  };
  for (std::size_t i = 0; i < appending.files.size(); ++i) {
    const JournalFile& file = appending.files[i];
    BaseFile& base_file = base_files_[i];
    if (!base_file.regular()) continue;  // gone, or never a file the base could have changed
    // A created file the run had not told yet (it holds nothing of the run's until it has):
    // only an empty one can be it, and it is removed, never cut.
    if (file.created && file.identity == FileIdentity()) {
      if (base_file.size == 0) actions.push_back({&base_file, &file});
      continue;
    }
    if (base_file.identity != file.identity) {
      changed_since(base_file.path);  // another file: a copy, a backup put in its place
      continue;
    }
    if (file.created && base_file.size == 0) {
      actions.push_back({&base_file, &file});
      continue;
    }
    // The run only ever made a file longer than it was: one shorter was cut by someone else
    // (and putting back never grows a file).
    if (base_file.size < file.length) {
      changed_since(base_file.path);
      continue;
    }
    const KnownWrites* known = known_ != nullptr && i < known_->size() ? &(*known_)[i] : nullptr;
    std::optional<Match> match =
        known ? CompareKnown(base_file, file, *known) : Compare(base_file, file, announced[i]);
    if (!match) return Failure(base_file.path);
    if (*match == Match::kAsBefore) continue;
    if (*match == Match::kOther) {
      changed_since(base_file.path);
      continue;
    }
    actions.push_back({&base_file, &file});
  }
  if (changed) return *changed;
  return actions;
}

// Whether each file of the base is the one the run wrote and holds every page it announced,
// as it wrote them (what was appended after, an upload since, counts for nothing): the base's
// entries are still the run's. false when one is gone, another file, or not as written.
bool BasePutBack::HoldsTheRunsRecords(const AppendingEntry& appending,
                                      const std::vector<std::vector<Announced>>& announced) {
  for (std::size_t i = 0; i < appending.files.size(); ++i) {
    const JournalFile& file = appending.files[i];
    BaseFile& base_file = base_files_[i];
    if (!base_file.regular() || base_file.identity == FileIdentity() ||
        base_file.identity != file.identity) {
      return false;
    }
    const std::vector<Announced>& pages = announced[i];
    std::string bytes;
    for (std::size_t a = 0; a < pages.size(); ++a) {
      // A page's last announcement covers the most of it.
      if (a + 1 < pages.size() && pages[a + 1].page == pages[a].page) continue;
      const std::uint64_t start = std::max(file.from(), pages[a].page * kJournalPageBytes);
      const std::uint64_t stop = std::min((pages[a].page + 1) * kJournalPageBytes, pages[a].end);
      if (stop > base_file.size) return false;
      bytes.assign(static_cast<std::size_t>(stop - start), '\0');
      if (!ReadAll(base_file.file, start, bytes) || bytes.size() != stop - start ||
          DigestOf(bytes, header_.nonce) != pages[a].digest) {
        return false;
      }
    }
  }
  return true;
}

// What a file of size bytes holds from file.from() on: as before, what the run wrote (each
// page one the journal announced, zeros after it, or the page as before: the old partial
// record, zeros after the old end), or something else. Null when it cannot be read.
std::optional<BasePutBack::Match> BasePutBack::Compare(BaseFile& base_file, const JournalFile& file,
                                                       const std::vector<Announced>& announced) {
  const std::uint64_t from = file.from();
  const std::uint64_t size = base_file.size;
  std::uint64_t end = file.length;
  for (const Announced& page : announced) end = std::max(end, page.end);
  if (size > end) return Match::kOther;
  HostFile& open = base_file.file;
  bool as_before = size == file.length;
  std::string bytes;
  std::size_t next = 0;  // the first announced page not before this one (they are in order)
  const std::uint64_t pages = JournalPageCount(from, size);
  for (std::uint64_t i = 0; i < pages; ++i) {
    files_.BetweenBlocks();
    const std::uint64_t start = JournalPageStart(from, i);
    const std::uint64_t page = start / kJournalPageBytes;
    const std::uint64_t page_end = (page + 1) * kJournalPageBytes;
    const std::uint64_t stop = std::min(page_end, size);
    bytes.assign(static_cast<std::size_t>(stop - start), '\0');
    if (!ReadAll(open, start, bytes)) return std::nullopt;
    if (bytes.size() != stop - start) return Match::kOther;  // cut short meanwhile
    AsBeforeTheRewrites(base_file, start, bytes);
    if (IsOld(bytes, start, file)) continue;
    as_before = false;
    while (next < announced.size() && announced[next].page < page) ++next;
    bool mine = false;
    for (std::size_t a = next; !mine && a < announced.size() && announced[a].page == page; ++a) {
      const std::uint64_t covered = std::min(page_end, announced[a].end);
      if (covered > stop) continue;  // the page as announced is longer than the file
      const std::string_view written =
          std::string_view(bytes).substr(0, static_cast<std::size_t>(covered - start));
      mine = DigestOf(written, header_.nonce) == announced[a].digest &&
             std::string_view(bytes).substr(written.size()).find_first_not_of('\0') ==
                 std::string_view::npos;
    }
    if (!mine) return Match::kOther;
  }
  if (as_before && !file.created) return Match::kAsBefore;
  return Match::kRunsOwn;
}

// The same for the run's own base: every byte it wrote up to known.start (by its Digest), then
// any part of what it was writing (each byte that, or the old partial record's where it was).
std::optional<BasePutBack::Match> BasePutBack::CompareKnown(BaseFile& base_file,
                                                            const JournalFile& file,
                                                            const KnownWrites& known) {
  const std::uint64_t from = file.from();
  const std::uint64_t size = base_file.size;
  HostFile& open = base_file.file;
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(
                        size - from, known.start - from + known.held.size())),
                    '\0');
  if (size - from > bytes.size()) return Match::kOther;
  if (!ReadAll(open, from, bytes)) return std::nullopt;
  if (bytes.size() != size - from) return Match::kOther;
  AsBeforeTheRewrites(base_file, from, bytes);
  if (size == file.length && IsOld(bytes, from, file)) {
    return file.created ? Match::kRunsOwn : Match::kAsBefore;
  }
  if (size < known.start) return Match::kOther;
  const std::size_t head = static_cast<std::size_t>(known.start - from);
  if (DigestOf(std::string_view(bytes).substr(0, head), header_.nonce) != known.digest) {
    return Match::kOther;
  }
  for (std::size_t at = head; at < bytes.size(); ++at) {
    const std::uint64_t offset = from + at;
    const bool old =
        offset < file.length && bytes[at] == file.tail[static_cast<std::size_t>(offset - from)];
    if (bytes[at] != known.held[at - head] && !old) return Match::kOther;
  }
  return Match::kRunsOwn;
}

// Whether bytes, which a file holds from offset start on, are as before the run: the old
// partial record where it was, zeros after the old end.
bool BasePutBack::IsOld(std::string_view bytes, std::uint64_t start, const JournalFile& file) {
  const std::uint64_t from = file.from();
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const std::uint64_t offset = start + at;
    const char was =
        offset < file.length ? file.tail[static_cast<std::size_t>(offset - from)] : '\0';
    if (bytes[at] != was) return false;
  }
  return true;
}

SetBack BasePutBack::CutBack(BaseFile& base_file, const JournalFile& file) {
  if (!base_file.writable) return {.done = false};
  HostFile& open = base_file.file;
  // Each file's own put-back reaches the disk before the journal that names it is emptied.
  if (file.created) {
    // Emptied first: should the removal fail, the base still offers nothing it did not before.
    if (base_file.size > 0 && (open.Truncate(0) != 0 || !Synced(open.Sync()))) {
      return {.done = false};
    }
    return RemoveBaseFile(base_file);
  }
  if (open.Truncate(file.from()) != 0) return {.done = false};
  if (!file.tail.empty() && !WriteAll(open, file.from(), file.tail)) return {.done = false};
  return {.done = Synced(open.Sync()) && open.Close() == 0};
}

PutBackResult BasePutBack::CutBackAll(const std::vector<const Action*>& order, std::uint32_t base) {
  PutBackResult result;
  result.base = base;
  for (const Action* action : order) {
    const SetBack set_back = CutBack(*action->base_file, *action->file);
    if (set_back.removed) result.removed_any = true;
    if (!set_back.done) {
      result.outcome = PutBackOutcome::kFailed;
      result.file = action->base_file->path;
      return result;
    }
  }
  if (!order.empty()) result.outcome = PutBackOutcome::kPutBack;
  return result;
}

// ---- An importer's batch of bases: EXTENDED.DAT and each joined base's .DIR file appended to,
// put back as one: any base foreign or any file changed since, and nothing is touched.

PutBackResult BasePutBack::PutBackBatch(const JournalFile& extended) {
  DosResult<std::string> fbases = files_.HostPathOf(place_.fbases_path);
  if (fbases.failed()) return Halted(Failure(""));
  fbases_host_ = std::move(fbases.value());
  if (!OpenBaseFile(host_, fbases_host_, fbases_) || !fbases_.regular()) {
    return Halted(Failure(fbases_host_));
  }
  if (header_.fbases == FileIdentity() || fbases_.identity != header_.fbases) {
    // Named by its first base, which the journal's first join gives.
    PutBackResult foreign;
    foreign.outcome = PutBackOutcome::kForeign;
    std::string head(12, '\0');
    if (ReadJournalAt(journal_, header_size_, head)) {
      if (const std::size_t size = JournalJoinBytes(head); size > 0) {
        std::string bytes(size, '\0');
        JournalJoin join;
        if (ReadJournalAt(journal_, header_size_, bytes) &&
            DecodeJournalJoin(bytes, header_.nonce, join)) {
          foreign.base = join.base;
        }
      }
    }
    return foreign;
  }
  AppendingEntry batch;
  batch.files.push_back(extended);
  base_files_.resize(1);
  const std::string extended_path = HostPathOf(FileRole::kExtended);
  if (!OpenBaseFile(host_, extended_path, base_files_[0])) {
    return Halted(Failure(extended_path));
  }
  std::vector<std::vector<Announced>> announced(1);
  BatchRead read = ReadBatch(batch, announced);
  PutBackResult result;
  result.bases = read.bases;
  if (read.halt) {
    result.outcome = read.halt->outcome;
    result.file = read.halt->file;
    result.base = read.foreign_base;
    return result;
  }
  if (read.bases.empty()) return result;  // no base joined: nothing was written
  result.base = read.bases.front();
  if (read.listed) {
    // Every record of the batch is on disk: what is left is to erase what its bases read.
    result.batch_complete = true;
    FinishBatchErasures(read, HoldsTheRunsRecords(batch, announced), result);
    return result;
  }
  OrHalt<std::vector<Action>> found = FilesToCutBack(batch, announced);
  if (const Halt* halt = std::get_if<Halt>(&found)) {
    result.outcome = halt->outcome;
    result.file = halt->file;
    return result;
  }
  // Each .DIR file first, then EXTENDED.DAT, so that no entry points at an extended
  // description cut off before it.
  std::vector<const Action*> order;
  for (const bool dirs : {true, false}) {
    for (const Action& action : std::get<std::vector<Action>>(found)) {
      if ((action.file->role == FileRole::kBaseDir) == dirs) order.push_back(&action);
    }
  }
  PutBackResult cut = CutBackAll(order, result.base);
  cut.bases = std::move(result.bases);
  return cut;
}

// Reads the batch's joins and announcements in written order, from the header's end: each join
// adds its base's .DIR file (open from here on) once its FBASES.DAT record is found to be this
// installation's; a restart (a join of base 0) leaves only EXTENDED.DAT as it then was. The
// reading ends at the first torn record, at one that announces nothing, at kMaxJournalPages
// pages, or at the journal's end; a halt when it cannot go on.
BasePutBack::BatchRead BasePutBack::ReadBatch(AppendingEntry& batch,
                                              std::vector<std::vector<Announced>>& announced) {
  BatchRead read;
  std::uint64_t offset = header_size_;
  std::vector<std::uint64_t> starts{batch.files[0].from()};
  std::uint64_t pages = 0;
  for (std::size_t records = 0; records <= 4 * kMaxJournalJoins + kMaxJournalPages; ++records) {
    files_.BetweenBlocks();
    std::string head(12, '\0');
    if (!ReadJournalAt(journal_, offset, head)) {
      read.halt = Failure("");
      return read;
    }
    if (const std::size_t most = JournalBatchErasuresBytes(head); most > 0) {
      // The list of what the batch erases: only a restart may follow it.
      if (read.listed) return read;
      std::string bytes(most, '\0');
      if (!ReadJournalAt(journal_, offset, bytes)) {
        read.halt = Failure("");
        return read;
      }
      std::size_t size = 0;
      if (!DecodeJournalBatchErasures(bytes, header_.nonce, read.erasures, size)) return read;
      offset += size;
      read.listed = true;
      continue;
    }
    if (const std::size_t size = JournalJoinBytes(head); size > 0) {
      std::string bytes(size, '\0');
      if (!ReadJournalAt(journal_, offset, bytes)) {
        read.halt = Failure("");
        return read;
      }
      JournalJoin join;
      if (!DecodeJournalJoin(bytes, header_.nonce, join)) return read;
      if (read.listed && join.base != 0) return read;
      offset += size;
      if (join.base == 0) {
        // The bases before are on disk (and what they erase, erased): the batch starts again
        // from here.
        if (join.dir.identity != batch.files[0].identity) return read;
        read.listed = false;
        read.erasures.clear();
        read.joined_records.clear();
        batch.files.assign(1, join.dir);
        base_files_.resize(1);
        announced.assign(1, {});
        starts.assign(1, join.dir.from());
        read.bases.clear();
        pages = 0;
        continue;
      }
      JournalFile& last = batch.files.back();
      if (!read.bases.empty() && read.bases.back() == join.base && last.created &&
          last.identity == FileIdentity() && join.dir.created) {
        last = join.dir;  // the .DIR file the base made, now told
        continue;
      }
      if (read.bases.size() >= kMaxJournalJoins) return read;
      if (std::optional<Halt> halt = JoinBase(join, read)) {
        read.halt = std::move(halt);
        return read;
      }
      batch.files.push_back(join.dir);
      announced.emplace_back();
      starts.push_back(join.dir.from());
      continue;
    }
    if (read.listed) return read;
    std::string bytes(8 * starts.size(), '\0');
    if (!ReadJournalAt(journal_, offset, bytes)) {
      read.halt = Failure("");
      return read;
    }
    const std::size_t size = JournalWritesBytes(starts, bytes);
    if (size == 0) return read;
    bytes.assign(size, '\0');
    if (!ReadJournalAt(journal_, offset, bytes)) {
      read.halt = Failure("");
      return read;
    }
    JournalWrites writes;
    if (!DecodeJournalWrites(bytes, starts, header_.nonce, writes)) return read;
    const std::uint64_t bytes_announced = BytesAnnounced(writes, starts);
    if (bytes_announced == 0) return read;  // no run's
    pages += TakePages(writes, starts, announced);
    if (pages > kMaxJournalPages) return read;
    offset += size;
  }
  return read;
}

// A base joining the batch: its FBASES.DAT record must be the one the run read (else kForeign,
// read.foreign_base naming it), and its .DIR file is then opened.
std::optional<Halt> BasePutBack::JoinBase(const JournalJoin& join, BatchRead& read) {
  std::string now(file_base::kSize, '\0');
  if (!ReadAll(fbases_.file, std::uint64_t{join.base - 1} * file_base::kSize, now)) {
    return Failure(fbases_host_);
  }
  if (now.size() != file_base::kSize || join.base_image != now ||
      (!join.dir.created && join.dir.identity == FileIdentity())) {
    read.foreign_base = join.base;
    return Halt{PutBackOutcome::kForeign, {}};
  }
  FileBaseRecord record;
  record.Assign(std::as_bytes(std::span(now.data(), now.size())));
  read.joined_records.emplace_back(join.base, record);
  const BaseDir dir = BaseDirOf(record, place_.data_path, {join.dir_place});
  const std::string path = HostPathOrNone(files_, dir.dos_path);
  BaseFile& base_file = base_files_.emplace_back();
  if (!OpenBaseFile(host_, path, base_file)) return Failure(path);
  read.bases.push_back(join.base);
  return std::nullopt;
}

// The batch's list, base by base in its order: each base's files erased where they are still
// what the run read, none when the batch's files no longer hold its records. A base whose
// files cannot be erased leaves the others to be erased all the same.
void BasePutBack::FinishBatchErasures(const BatchRead& read, bool batch_is_the_runs,
                                      PutBackResult& result) {
  const std::vector<BatchErasure>& erasures = read.erasures;
  std::size_t i = 0;
  while (i < erasures.size()) {
    const BatchErasure& first = erasures[i];
    std::vector<TicToErase> files;
    for (; i < erasures.size() && erasures[i].base == first.base &&
           erasures[i].listing == first.listing;
         ++i) {
      files.push_back({erasures[i].name, erasures[i].identity});
    }
    const ListingFile* listing = ListingFileOfJournalByte(first.listing);
    const FileBaseRecord* record = nullptr;
    for (const auto& [number, joined] : read.joined_records) {
      if (number == first.base) record = &joined;
    }
    // A base the batch does not join, or a listing no run erases, is no run's: passed over.
    if (listing == nullptr || record == nullptr) continue;
    AddErasures(result, FinishErasuresIn(*record, *listing, files, batch_is_the_runs), first.base,
                batch_is_the_runs, *listing);
  }
}

}  // namespace bbs::put_back
