#include "common/journal/put_back.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/format/byte_codec.h"
#include "common/format/records.h"
#include "common/host/host_file.h"
#include "common/journal/journal_format.h"
#include "common/util/paths.h"

namespace bbs {
namespace {

constexpr std::size_t kRecord = file_entry::kSize;

// The host path of a DOS path; empty when it names none.
std::string HostPathOrNone(DosFileSystem& files, std::string_view dos_path) {
  DosResult<std::string> host_path = files.HostPathOf(dos_path);
  return host_path.failed() ? std::string() : std::move(host_path.value());
}
// Records looked at in one read while a block is checked or set back.
constexpr std::size_t kChunkRecords = 1024;
constexpr std::size_t kAcsBytes = file_base::kAcsCapacity + 1;

// Reads up to bytes.size() at offset; bytes is cut to what was there. False on a failure.
bool ReadAll(HostFile& file, std::uint64_t offset, std::string& bytes) {
  std::size_t got = 0;
  int err = file.Read(offset, std::as_writable_bytes(std::span(bytes.data(), bytes.size())), got);
  bytes.resize(got);
  return err == 0;
}

bool WriteAll(HostFile& file, std::uint64_t offset, std::string_view bytes) {
  std::size_t put = 0;
  return file.Write(offset, std::as_bytes(std::span(bytes.data(), bytes.size())), put) == 0 &&
         put == bytes.size();
}

// A sync that reached the disk, or that the file system cannot make (nothing more to wait for).
bool Synced(int err) { return err == 0 || SyncRefused(err); }

// A file of the base as putting back holds it: opened without following a link in its last
// component, then known by its handle alone, so that every read, write, truncation and sync
// goes to the file that was checked, whatever is at its path since.
struct HeldFile {
  std::string path;  // the host's, for what is reported
  HostFile file;     // open when a regular file was found at path
  bool writable = false;
  std::uint64_t size = 0;
  FileIdentity identity;
  bool regular() const { return file.is_open(); }
};

// Opens the regular file at path, to read and write when it may (to read only otherwise: a file
// that needs nothing is then left as it is). Nothing is held when path names no regular file
// (gone, a symbolic link, a directory, a FIFO). false when it could not be opened or told.
bool HoldFile(Host& host, const std::string& path, HeldFile& held) {
  held = HeldFile();
  held.path = path;
  if (path.empty()) return true;
  HostFile file(host, path, OpenMode::kReadWrite);
  held.writable = true;
  if (file.error() == EACCES || file.error() == EPERM || file.error() == EROFS) {
    file = HostFile(host, path, OpenMode::kReadOnly);
    held.writable = false;
  }
  switch (file.error()) {
    case 0:
      break;
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
      return true;
    default:
      return false;
  }
  HostFileInfo info;
  if (host.Identify(file.handle(), info) != 0) return false;
  if (info.kind != HostFileKind::kRegular) return true;
  held.size = info.size;
  held.identity = {info.device, info.inode};
  held.file = std::move(file);
  return true;
}

// Whether record r of a block was offline before the run.
bool WasOffline(const JournalBlock& block, std::uint64_t r) {
  return UnpackJournalBit(block.bits, r);
}
// The status byte of record i of records.
char& StatusOf(std::string& records, std::uint64_t i) {
  return records[static_cast<std::size_t>(i * kRecord + file_entry::kStatusOffset)];
}
bool IsOffline(char status) { return file_entry::IsOffline(static_cast<std::uint8_t>(status)); }
void FlipOffline(char& status) { status = static_cast<char>(status ^ file_entry::kStatusOffline); }

// Puts back the base a journal names: reads the journal's header, makes sure that its base
// record is this installation's, and sets back what the run can be shown to have written.
class BasePutBack {
 public:
  BasePutBack(DosFileSystem& files, const PutBackPlace& place, const JournalReadAt& journal,
              const std::vector<KnownWrites>* known)
      : files_(files), host_(files.host()), place_(place), journal_(journal), known_(known) {}

  PutBackResult Run() {
    std::string head(2 * (kJournalHeaderBytes + kMaxJournalBodyBytes), '\0');
    if (!ReadJournalAt(journal_, 0, head)) return Failed("");
    if (IsOlderJournal(head, result_.base)) {
      result_.outcome = PutBackOutcome::kOlder;
      return result_;
    }
    if (!DecodeJournalHeaders(head, header_, header_size_)) return result_;
    if (const auto* appending = std::get_if<AppendingEntry>(&header_.entry);
        appending != nullptr && appending->joins) {
      PutBackBatch(appending->files.front());
      return result_;
    }
    result_.base = header_.base;
    result_.dir_place = header_.dir_place;
    if (!ReadBaseRecord()) return result_;
    if (result_.outcome != PutBackOutcome::kNothing) return result_;
    std::visit([this](const auto& entry) { PutBack(entry); }, header_.entry);
    return result_;
  }

 private:
  PutBackResult& Failed(std::string file) {
    result_.outcome = PutBackOutcome::kFailed;
    result_.file = std::move(file);
    return result_;
  }
  void ChangedSince(const std::string& file) {
    if (result_.outcome != PutBackOutcome::kNothing) return;
    result_.outcome = PutBackOutcome::kChangedSince;
    result_.file = file;
  }

  // The base's FBASES.DAT record as it is now; a journal whose record differs (but for the ACS
  // that SHELVER sets) was written for another installation, or for a base since changed.
  bool ReadBaseRecord() {
    DosResult<std::string> fbases = files_.HostPathOf(place_.fbases_path);
    if (fbases.failed()) {
      Failed("");
      return false;
    }
    fbases_host_ = std::move(fbases.value());
    std::string now(file_base::kSize, '\0');
    if (header_.base > 0) {
      if (!HoldFile(host_, fbases_host_, fbases_) || !fbases_.regular() ||
          !ReadAll(fbases_.file, std::uint64_t{header_.base - 1} * file_base::kSize, now)) {
        Failed(fbases_host_);
        return false;
      }
    }
    // FBASES.DAT itself must be the file the run read, by its identity, which a run always
    // journals: in a copy of the installation (a backup, a trial copy) it is another file, and a
    // journal without one is no run's.
    bool same = header_.base > 0 && now.size() == file_base::kSize &&
                header_.base_image.size() == file_base::kSize && header_.fbases != FileIdentity() &&
                fbases_.identity == header_.fbases && NamesItsFiles();
    for (std::size_t i = 0; same && i < file_base::kSize; ++i) {
      bool acs = i >= file_base::kAcsOffset && i < file_base::kAcsOffset + kAcsBytes;
      if (acs && std::holds_alternative<StatusEntry>(header_.entry)) continue;
      if (now[i] != header_.base_image[i]) same = false;
    }
    if (!same) {
      result_.outcome = PutBackOutcome::kForeign;
      return true;
    }
    record_now_ = now;
    record_.Assign(std::as_bytes(std::span(now.data(), now.size())));
    // The .DIR file where the run kept it, as its journal says.
    const BaseDir dir = BaseDirOf(record_, place_.data_path, {result_.dir_place});
    dir_host_ = HostPathOrNone(files_, dir.dos_path);
    return true;
  }

  // Whether every file of the base that the run did not create is named by its identity, as a
  // run journals them (a created file's is 0 0 until it is made).
  bool NamesItsFiles() const {
    if (const auto* appending = std::get_if<AppendingEntry>(&header_.entry)) {
      for (const JournalFile& file : appending->files) {
        if (!file.created && file.identity == FileIdentity()) return false;
      }
      return true;
    }
    const StatusEntry& toggling = std::get<StatusEntry>(header_.entry);
    return toggling.dir_created || toggling.dir != FileIdentity();
  }

  std::string HostPathOf(FileRole role) {
    if (role == FileRole::kBaseDir) return dir_host_;
    return HostPathOrNone(files_, place_.data_path + std::string(kExtendedName));
  }

  // ---- ROMFILER and ECHOFILER: record files appended to.

  void PutBack(const AppendingEntry& appending) {
    const bool erases_tics =
        appending.erased_listing != nullptr && appending.erased_listing->tic_files;
    if (appending.erased_listing != nullptr && !erases_tics) {
      // ECHOFILER erases the listing only once the base is complete.
      Existence listing =
          files_.Check(record_.download_path() + std::string(appending.erased_listing->name))
              .answer;
      if (listing == Existence::kFileMissing || listing == Existence::kDirectoryMissing) return;
    }
    // Each file, held from here on: what it holds now bounds what the journal is read for.
    held_.resize(appending.files.size());
    for (std::size_t i = 0; i < appending.files.size(); ++i) {
      const std::string path = HostPathOf(appending.files[i].role);
      if (!HoldFile(host_, path, held_[i])) {
        Failed(path);
        return;
      }
    }
    // The announcements of the base's writes, in order: none means that nothing was written.
    std::vector<std::vector<Announced>> announced(appending.files.size());
    std::uint64_t offset = header_size_;
    if (!ReadAnnouncements(appending, offset, announced)) {
      Failed("");
      return;
    }
    // The records the base rewrote in place, listed after the announcements once they were
    // written.
    std::vector<JournalOverwrite> rewritten = ReadRewritten(appending, offset);
    // The TIC files' list is written after the last announcement (and the rewritten records)
    // once the base's records all are on disk: with it, the base is complete, and what is left
    // is to erase the TICs it names.
    std::vector<TicToErase> tics;
    if (erases_tics && ReadJournalErasures(journal_, offset, header_.nonce, tics)) {
      FinishErasures(tics, HoldsTheRunsRecords(appending, announced));
      return;
    }
    // The rewritten records first: an appended record the base rewrote holds what the run
    // announced only once its bytes are set back.
    const bool rewrote = PutBackRewritten(appending, rewritten);
    if (result_.outcome != PutBackOutcome::kNothing) return;
    const std::vector<Action> actions = FilesToCutBack(appending, announced);
    if (result_.outcome != PutBackOutcome::kNothing) return;
    if (rewrote && actions.empty()) result_.outcome = PutBackOutcome::kPutBack;
    // In the header's order: the .DIR file first, so that no entry points at an extended
    // description cut off before it.
    for (const Action& action : actions) {
      if (!CutBack(*action.held, *action.file)) {
        Failed(action.held->path);
        return;
      }
    }
    if (!actions.empty()) result_.outcome = PutBackOutcome::kPutBack;
  }

  // The lists of records rewritten in place from offset on, which is set past the last: no
  // more of them than the .DIR file holds records, and a list more.
  std::vector<JournalOverwrite> ReadRewritten(const AppendingEntry& appending,
                                              std::uint64_t& offset) {
    std::uint64_t records = 0;
    for (std::size_t i = 0; i < appending.files.size(); ++i) {
      if (appending.files[i].role == FileRole::kBaseDir && held_[i].regular()) {
        records = held_[i].size / file_entry::kSize;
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

  // Writes back the old bytes of each record the run rewrote in place, when every one of them
  // holds, byte by byte, what the run wrote there or what it had before (a write cut short, a
  // power cut that kept one of a record's two pages); otherwise the base has changed since, and
  // nothing is written. Whether a record was written back.
  bool PutBackRewritten(const AppendingEntry& appending,
                        const std::vector<JournalOverwrite>& rewritten) {
    if (rewritten.empty()) return false;
    std::size_t dir = appending.files.size();
    for (std::size_t i = 0; i < appending.files.size(); ++i) {
      if (appending.files[i].role == FileRole::kBaseDir) dir = i;
    }
    if (dir == appending.files.size()) return false;
    HeldFile& held = held_[dir];
    const JournalFile& file = appending.files[dir];
    if (!held.regular()) return false;  // gone: nothing of the run's to set back
    if (held.identity != file.identity) {
      ChangedSince(held.path);
      return false;
    }
    std::vector<const JournalOverwrite*> to_write;
    std::string now(file_entry::kSize, '\0');
    for (const JournalOverwrite& record : rewritten) {
      files_.BetweenBlocks();
      const std::uint64_t at = record.record * file_entry::kSize;
      if (at + file_entry::kSize > held.size || !ReadAll(held.file, at, now) ||
          now.size() != file_entry::kSize) {
        ChangedSince(held.path);
        return false;
      }
      // Each byte the old one or the run's: the run's write, whole or in part.
      bool runs = false;
      for (std::size_t i = 0; i < file_entry::kSize; ++i) {
        if (now[i] == record.old_bytes[i]) continue;
        if (now[i] != record.new_bytes[i]) {
          ChangedSince(held.path);
          return false;
        }
        runs = true;
      }
      if (runs) to_write.push_back(&record);
    }
    if (to_write.empty()) return false;
    if (!held.writable) {
      Failed(held.path);
      return false;
    }
    for (const JournalOverwrite* record : to_write) {
      if (!WriteAll(held.file, record->record * file_entry::kSize, record->old_bytes)) {
        Failed(held.path);
        return false;
      }
    }
    if (!Synced(held.file.Sync())) {
      Failed(held.path);
      return false;
    }
    return true;
  }

  // A page an announcement names: the file's page number, the announcement's end, its Digest.
  struct Announced {
    std::uint64_t page;
    std::uint64_t end;
    std::uint64_t digest;
  };

  // Reads the announcements from offset on, one after the other, into the pages each file of
  // the header was announced to be written with; offset is set to the end of the last. They end
  // at the first torn one, at kMaxJournalPages pages in all, and where no more can describe
  // what the files hold: at one that announces nothing (a run never writes one), after one of
  // less than kJournalAnnouncementBytes (a run's last), once every file's next start is at or
  // past what it holds now, and at one that takes the bytes announced in all past twice what
  // the files hold from their starts and two announcements more (what a run killed or cut off
  // by a power cut may have announced and not written). So a journal is read within bounds
  // proportional to its base's files. false when the journal could not be read.
  bool ReadAnnouncements(const AppendingEntry& appending, std::uint64_t& offset,
                         std::vector<std::vector<Announced>>& announced) {
    std::vector<std::uint64_t> starts;
    std::uint64_t budget = 2 * kJournalAnnouncementBytes;
    for (std::size_t i = 0; i < appending.files.size(); ++i) {
      starts.push_back(appending.files[i].from());
      if (held_[i].regular() && held_[i].size > starts[i]) {
        budget += 2 * (held_[i].size - starts[i]);
      }
    }
    std::uint64_t pages = 0, bytes_in_all = 0;
    for (bool first = true;; first = false) {
      files_.BetweenBlocks();
      bool within = false;  // a file holds bytes from its next start on
      for (std::size_t i = 0; i < starts.size(); ++i) {
        within = within || (held_[i].regular() && held_[i].size > starts[i]);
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
  static std::uint64_t BytesAnnounced(const JournalWrites& writes,
                                      const std::vector<std::uint64_t>& starts) {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) bytes += writes.files[i].end - starts[i];
    return bytes;
  }

  // Takes one announcement's pages into announced, each file's next start moved to its end: the
  // number of pages taken.
  static std::uint64_t TakePages(const JournalWrites& writes, std::vector<std::uint64_t>& starts,
                                 std::vector<std::vector<Announced>>& announced) {
    std::uint64_t pages = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::vector<std::uint64_t>& digests = writes.files[i].pages;
      pages += digests.size();
      for (std::size_t p = 0; p < digests.size(); ++p) {
        announced[i].push_back(
            {starts[i] / kJournalPageBytes + p, writes.files[i].end, digests[p]});
      }
      starts[i] = writes.files[i].end;
    }
    return pages;
  }

  enum class Match { kAsBefore, kRunsOwn, kOther };
  // A file to cut back, with what the journal says of it.
  struct Action {
    HeldFile* held;
    const JournalFile* file;
  };

  // The files of the base that hold what the run wrote, in the header's order. A file changed
  // since (or one that could not be read) sets result_, and what is given then is not to be
  // acted on.
  std::vector<Action> FilesToCutBack(const AppendingEntry& appending,
                                     const std::vector<std::vector<Announced>>& announced) {
    std::vector<Action> actions;
    for (std::size_t i = 0; i < appending.files.size(); ++i) {
      const JournalFile& file = appending.files[i];
      HeldFile& held = held_[i];
      if (!held.regular()) continue;  // gone, or never a file the base could have changed
      // A created file the run had not told yet (it holds nothing of the run's until it has):
      // only an empty one can be it, and it is removed, never cut.
      if (file.created && file.identity == FileIdentity()) {
        if (held.size == 0) actions.push_back({&held, &file});
        continue;
      }
      if (held.identity != file.identity) {
        ChangedSince(held.path);  // another file: a copy, a backup put in its place
        continue;
      }
      if (file.created && held.size == 0) {
        actions.push_back({&held, &file});
        continue;
      }
      // The run only ever made a file longer than it was: one shorter was cut by someone else
      // (and putting back never grows a file).
      if (held.size < file.length) {
        ChangedSince(held.path);
        continue;
      }
      const KnownWrites* known = known_ != nullptr && i < known_->size() ? &(*known_)[i] : nullptr;
      std::optional<Match> match =
          known ? CompareKnown(held, file, *known) : Compare(held, file, announced[i]);
      if (!match) {
        Failed(held.path);
        return {};
      }
      if (*match == Match::kAsBefore) continue;
      if (*match == Match::kOther) {
        ChangedSince(held.path);
        continue;
      }
      actions.push_back({&held, &file});
    }
    return actions;
  }

  // Whether each file of the base is the one the run wrote and holds every page it announced,
  // as it wrote them (what was appended after, an upload since, counts for nothing): the base's
  // entries are still the run's. false when one is gone, another file, or not as written.
  bool HoldsTheRunsRecords(const AppendingEntry& appending,
                           const std::vector<std::vector<Announced>>& announced) {
    for (std::size_t i = 0; i < appending.files.size(); ++i) {
      const JournalFile& file = appending.files[i];
      HeldFile& held = held_[i];
      if (!held.regular() || held.identity == FileIdentity() || held.identity != file.identity) {
        return false;
      }
      const std::vector<Announced>& pages = announced[i];
      std::string bytes;
      for (std::size_t a = 0; a < pages.size(); ++a) {
        // A page's last announcement covers the most of it.
        if (a + 1 < pages.size() && pages[a + 1].page == pages[a].page) continue;
        const std::uint64_t start = std::max(file.from(), pages[a].page * kJournalPageBytes);
        const std::uint64_t stop = std::min((pages[a].page + 1) * kJournalPageBytes, pages[a].end);
        if (stop > held.size) return false;
        bytes.assign(static_cast<std::size_t>(stop - start), '\0');
        if (!ReadAll(held.file, start, bytes) || bytes.size() != stop - start ||
            DigestOf(bytes, header_.nonce) != pages[a].digest) {
          return false;
        }
      }
    }
    return true;
  }

  // Erases each TIC file the list names that is still in the base's download folder and still
  // the file the run read, with the same bytes; none when the base's records are no longer the
  // run's (base_is_the_runs false: restored from a backup, say), whose TICs then wait for a
  // later run. What is left is told (kTicsLeft).
  void FinishErasures(const std::vector<TicToErase>& tics, bool base_is_the_runs) {
    FinishErasuresIn(record_, header_.base, kTicFiles, tics, base_is_the_runs);
  }

  // The same for the files of base number (record) of one listing kind: a listing, known by its
  // device, inode and size alone, or TICs, by their bytes too. The first base that leaves any
  // sets the outcome, and the first failure is what the result names.
  void FinishErasuresIn(const FileBaseRecord& record, std::uint32_t number,
                        const ListingFile& listing, const std::vector<TicToErase>& files,
                        bool base_is_the_runs) {
    std::string folder;  // the host's, found from the first file there
    int dir = -1;
    bool held_dir = false;
    bool removed = false;
    std::vector<std::string> left;
    auto failed = [&](const std::string& path) {
      if (result_.outcome != PutBackOutcome::kFailed) Failed(path);
    };
    for (const TicToErase& tic : files) {
      // The journal is outside input too: only a plain name inside the download folder, and
      // only the listing's own.
      if (!IsPlainFileName(tic.name)) continue;
      if (!listing.Names(tic.name)) continue;
      const std::string path = HostPathOrNone(files_, record.download_path() + tic.name);
      if (path.empty()) continue;
      if (folder.empty()) {
        folder = HostDirectoryOf(path);
        held_dir = host_.OpenDirectory(folder, dir) == 0;
      }
      if (HostDirectoryOf(path) != folder) continue;
      HostFileInfo info;
      if (const int err = host_.StatLink(path, info); err != 0) {
        // Gone already: erased by the run, whose folder may not have reached the disk.
        if (err == ENOENT && base_is_the_runs) removed = true;
        continue;
      }
      if (info.kind != HostFileKind::kRegular) continue;
      if (!base_is_the_runs) {
        left.push_back(tic.name);
        continue;
      }
      const std::optional<bool> still =
          IsStillTheTic(held_dir ? dir : -1, path, tic.identity, listing.tic_files);
      if (!still) {
        failed(path);
        break;
      }
      if (!*still) {
        left.push_back(tic.name);
        continue;
      }
      const int err =
          held_dir ? host_.RemoveAt(dir, std::string(HostNameOf(path))) : host_.Remove(path);
      if (err != 0 && err != ENOENT) {
        failed(path);
        break;
      }
      if (err == 0) removed = result_.removed_any = true;
    }
    if (removed && !Synced(held_dir ? host_.SyncDirectoryAt(dir) : host_.SyncDirectory(folder))) {
      failed(folder);
    }
    if (held_dir) host_.CloseDirectory(dir);
    if (result_.outcome == PutBackOutcome::kNothing && !left.empty()) {
      result_.outcome = PutBackOutcome::kTicsLeft;
      result_.base = number;
      result_.base_changed = !base_is_the_runs;
      result_.listing_left = !listing.tic_files;
      result_.tics_left = std::move(left);
      result_.file = folder;
    }
  }

  // Whether the TIC at path (in the folder held as dir, or -1) is still the file the run read:
  // the same file, looked at in its folder without following a link, of the same size, and its
  // bytes the same by their Digest. Null when it could not be read.
  std::optional<bool> IsStillTheTic(int dir, const std::string& path, const TicIdentity& was,
                                    bool by_bytes = true) {
    if (was.device == 0 && was.inode == 0) return false;  // the run could not tell which it was
    auto same_file = [&](const HostFileInfo& info) {
      return info.kind == HostFileKind::kRegular && info.device == was.device &&
             info.inode == was.inode && info.size == was.size;
    };
    HostFileInfo info;
    const int looked = dir >= 0 ? host_.StatLinkAt(dir, std::string(HostNameOf(path)), info)
                                : host_.StatLink(path, info);
    if (looked != 0 || !same_file(info)) return false;
    HostFile file(host_, path, OpenMode::kReadOnly);
    if (file.error() == ENOENT || file.error() == ELOOP) return false;
    if (file.error() != 0) return std::nullopt;
    if (host_.Identify(file.handle(), info) != 0) return std::nullopt;
    if (!same_file(info)) return false;
    if (!by_bytes) return true;  // a listing, known by its device, inode and size
    if (was.size > kTicFileMax) return false;
    std::string bytes(static_cast<std::size_t>(was.size) + 1, '\0');
    if (!ReadAll(file, 0, bytes)) return std::nullopt;
    return bytes.size() == was.size && DigestOf(bytes) == was.digest;
  }

  // What a file of size bytes holds from file.from() on: as before, what the run wrote (each
  // page one the journal announced, zeros after it, or the page as before: the old partial
  // record, zeros after the old end), or something else. Null when it cannot be read.
  std::optional<Match> Compare(HeldFile& held, const JournalFile& file,
                               const std::vector<Announced>& announced) {
    const std::uint64_t from = file.from();
    const std::uint64_t size = held.size;
    std::uint64_t end = file.length;
    for (const Announced& page : announced) end = std::max(end, page.end);
    if (size > end) return Match::kOther;
    HostFile& open = held.file;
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
  std::optional<Match> CompareKnown(HeldFile& held, const JournalFile& file,
                                    const KnownWrites& known) {
    const std::uint64_t from = file.from();
    const std::uint64_t size = held.size;
    HostFile& open = held.file;
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(
                          size - from, known.start - from + known.held.size())),
                      '\0');
    if (size - from > bytes.size()) return Match::kOther;
    if (!ReadAll(open, from, bytes)) return std::nullopt;
    if (bytes.size() != size - from) return Match::kOther;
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
  static bool IsOld(std::string_view bytes, std::uint64_t start, const JournalFile& file) {
    const std::uint64_t from = file.from();
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      const std::uint64_t offset = start + at;
      const char was =
          offset < file.length ? file.tail[static_cast<std::size_t>(offset - from)] : '\0';
      if (bytes[at] != was) return false;
    }
    return true;
  }

  bool CutBack(HeldFile& held, const JournalFile& file) {
    if (!held.writable) return false;
    HostFile& open = held.file;
    // Each file's own put-back reaches the disk before the journal that names it is emptied.
    if (file.created) {
      // Emptied first: should the removal fail, the base still offers nothing it did not before.
      if (held.size > 0 && (open.Truncate(0) != 0 || !Synced(open.Sync()))) return false;
      return RemoveHeld(held);
    }
    if (open.Truncate(file.from()) != 0) return false;
    if (!file.tail.empty() && !WriteAll(open, file.from(), file.tail)) return false;
    return Synced(open.Sync()) && open.Close() == 0;
  }

  // Removes the name of a held file the run created (now empty), in its folder: only while that
  // name is still the held file, looked at in the folder without following a link. Its folder
  // reaches the disk. false on a failure.
  bool RemoveHeld(HeldFile& held) {
    const std::string folder = HostDirectoryOf(held.path);
    const std::string name = std::string(HostNameOf(held.path));
    auto still = [&held](int err, const HostFileInfo& info) {
      return err == 0 && info.kind == HostFileKind::kRegular &&
             FileIdentity{info.device, info.inode} == held.identity;
    };
    if (held.file.Close() != 0) return false;
    HostFileInfo info;
    int dir = -1;
    if (host_.OpenDirectory(folder, dir) == 0) {
      bool done = true;
      if (still(host_.StatLinkAt(dir, name, info), info) && host_.RemoveAt(dir, name) == 0) {
        result_.removed_any = true;
        done = Synced(host_.SyncDirectoryAt(dir));
      }
      host_.CloseDirectory(dir);
      return done;
    }
    if (!still(host_.StatLink(held.path, info), info)) return true;
    if (host_.Remove(held.path) != 0) return true;  // emptied, which is as good
    result_.removed_any = true;
    return Synced(host_.SyncDirectory(folder));
  }

  // ---- An importer's batch of bases: EXTENDED.DAT and each joined base's .DIR file appended to,
  // put back as one: any base foreign or any file changed since, and nothing is touched.

  void PutBackBatch(const JournalFile& extended) {
    DosResult<std::string> fbases = files_.HostPathOf(place_.fbases_path);
    if (fbases.failed()) {
      Failed("");
      return;
    }
    fbases_host_ = std::move(fbases.value());
    if (!HoldFile(host_, fbases_host_, fbases_) || !fbases_.regular()) {
      Failed(fbases_host_);
      return;
    }
    if (header_.fbases == FileIdentity() || fbases_.identity != header_.fbases) {
      // Named by its first base, which the journal's first join gives.
      result_.outcome = PutBackOutcome::kForeign;
      std::string head(12, '\0');
      if (ReadJournalAt(journal_, header_size_, head)) {
        if (const std::size_t size = JournalJoinBytes(head); size > 0) {
          std::string bytes(size, '\0');
          JournalJoin join;
          if (ReadJournalAt(journal_, header_size_, bytes) &&
              DecodeJournalJoin(bytes, header_.nonce, join)) {
            result_.base = join.base;
          }
        }
      }
      return;
    }
    AppendingEntry batch;
    batch.files.push_back(extended);
    held_.resize(1);
    const std::string extended_path = HostPathOf(FileRole::kExtended);
    if (!HoldFile(host_, extended_path, held_[0])) {
      Failed(extended_path);
      return;
    }
    std::vector<std::vector<Announced>> announced(1);
    if (!ReadBatch(batch, announced)) return;
    if (result_.bases.empty()) return;  // no base joined: nothing was written
    result_.base = result_.bases.front();
    if (listed_) {
      // Every record of the batch is on disk: what is left is to erase what its bases read.
      result_.batch_complete = true;
      FinishBatchErasures(HoldsTheRunsRecords(batch, announced));
      return;
    }
    const std::vector<Action> actions = FilesToCutBack(batch, announced);
    if (result_.outcome != PutBackOutcome::kNothing) return;
    // Each .DIR file first, then EXTENDED.DAT, so that no entry points at an extended
    // description cut off before it.
    for (const bool dirs : {true, false}) {
      for (const Action& action : actions) {
        if ((action.file->role == FileRole::kBaseDir) != dirs) continue;
        if (!CutBack(*action.held, *action.file)) {
          Failed(action.held->path);
          return;
        }
      }
    }
    if (!actions.empty()) result_.outcome = PutBackOutcome::kPutBack;
  }

  // Reads the batch's joins and announcements in written order, from the header's end: each join
  // adds its base's .DIR file (held from here on) once its FBASES.DAT record is found to be this
  // installation's; a restart (a join of base 0) leaves only EXTENDED.DAT as it then was. The
  // reading ends at the first torn record, at one that announces nothing, at kMaxJournalPages
  // pages, or at the journal's end. false when it cannot go on: result_ then says why.
  bool ReadBatch(AppendingEntry& batch, std::vector<std::vector<Announced>>& announced) {
    std::uint64_t offset = header_size_;
    std::vector<std::uint64_t> starts{batch.files[0].from()};
    std::vector<JournalFile> joined_dirs;
    std::uint64_t pages = 0;
    for (std::size_t records = 0; records <= 4 * kMaxJournalJoins + kMaxJournalPages; ++records) {
      files_.BetweenBlocks();
      std::string head(12, '\0');
      if (!ReadJournalAt(journal_, offset, head)) {
        Failed("");
        return false;
      }
      if (const std::size_t most = JournalBatchErasuresBytes(head); most > 0) {
        // The list of what the batch erases: only a restart may follow it.
        if (listed_) return true;
        std::string bytes(most, '\0');
        if (!ReadJournalAt(journal_, offset, bytes)) {
          Failed("");
          return false;
        }
        std::size_t size = 0;
        if (!DecodeJournalBatchErasures(bytes, header_.nonce, erasures_, size)) return true;
        offset += size;
        listed_ = true;
        continue;
      }
      if (const std::size_t size = JournalJoinBytes(head); size > 0) {
        std::string bytes(size, '\0');
        if (!ReadJournalAt(journal_, offset, bytes)) {
          Failed("");
          return false;
        }
        JournalJoin join;
        if (!DecodeJournalJoin(bytes, header_.nonce, join)) return true;
        if (listed_ && join.base != 0) return true;
        offset += size;
        if (join.base == 0) {
          // The bases before are on disk (and what they erase, erased): the batch starts again
          // from here.
          if (join.dir.identity != batch.files[0].identity) return true;
          listed_ = false;
          erasures_.clear();
          joined_records_.clear();
          batch.files.assign(1, join.dir);
          held_.resize(1);
          announced.assign(1, {});
          starts.assign(1, join.dir.from());
          result_.bases.clear();
          pages = 0;
          continue;
        }
        JournalFile& last = batch.files.back();
        if (!result_.bases.empty() && result_.bases.back() == join.base && last.created &&
            last.identity == FileIdentity() && join.dir.created) {
          last = join.dir;  // the .DIR file the base made, now told
          continue;
        }
        if (result_.bases.size() >= kMaxJournalJoins) return true;
        if (!JoinBase(join)) return false;
        batch.files.push_back(join.dir);
        announced.emplace_back();
        starts.push_back(join.dir.from());
        continue;
      }
      if (listed_) return true;
      std::string bytes(8 * starts.size(), '\0');
      if (!ReadJournalAt(journal_, offset, bytes)) {
        Failed("");
        return false;
      }
      const std::size_t size = JournalWritesBytes(starts, bytes);
      if (size == 0) return true;
      bytes.assign(size, '\0');
      if (!ReadJournalAt(journal_, offset, bytes)) {
        Failed("");
        return false;
      }
      JournalWrites writes;
      if (!DecodeJournalWrites(bytes, starts, header_.nonce, writes)) return true;
      const std::uint64_t bytes_announced = BytesAnnounced(writes, starts);
      if (bytes_announced == 0) return true;  // no run's
      pages += TakePages(writes, starts, announced);
      if (pages > kMaxJournalPages) return true;
      offset += size;
    }
    return true;
  }

  // A base joining the batch: its FBASES.DAT record must be the one the run read, and its .DIR
  // file is then held. false when it is not (kForeign) or could not be read.
  bool JoinBase(const JournalJoin& join) {
    std::string now(file_base::kSize, '\0');
    if (!ReadAll(fbases_.file, std::uint64_t{join.base - 1} * file_base::kSize, now)) {
      Failed(fbases_host_);
      return false;
    }
    if (now.size() != file_base::kSize || join.base_image != now ||
        (!join.dir.created && join.dir.identity == FileIdentity())) {
      result_.outcome = PutBackOutcome::kForeign;
      result_.base = join.base;
      return false;
    }
    FileBaseRecord record;
    record.Assign(std::as_bytes(std::span(now.data(), now.size())));
    joined_records_.emplace_back(join.base, record);
    const BaseDir dir = BaseDirOf(record, place_.data_path, {join.dir_place});
    const std::string path = HostPathOrNone(files_, dir.dos_path);
    HeldFile& held = held_.emplace_back();
    if (!HoldFile(host_, path, held)) {
      Failed(path);
      return false;
    }
    result_.bases.push_back(join.base);
    return true;
  }

  // The batch's list, base by base in its order: each base's files erased where they are still
  // what the run read, none when the batch's files no longer hold its records. A base whose
  // files cannot be erased leaves the others to be erased all the same.
  void FinishBatchErasures(bool batch_is_the_runs) {
    std::size_t i = 0;
    while (i < erasures_.size()) {
      const BatchErasure& first = erasures_[i];
      std::vector<TicToErase> files;
      for (; i < erasures_.size() && erasures_[i].base == first.base &&
             erasures_[i].listing == first.listing;
           ++i) {
        files.push_back({erasures_[i].name, erasures_[i].identity});
      }
      const ListingFile* listing = ListingFileOfJournalByte(first.listing);
      const FileBaseRecord* record = nullptr;
      for (const auto& [number, joined] : joined_records_) {
        if (number == first.base) record = &joined;
      }
      // A base the batch does not join, or a listing no run erases, is no run's: passed over.
      if (listing == nullptr || record == nullptr) continue;
      FinishErasuresIn(*record, first.base, *listing, files, batch_is_the_runs);
    }
  }

  // ---- SHELVER: offline bits and an ACS rewritten in place.

  void PutBack(const StatusEntry& toggling) {
    HeldFile& dir = held_.emplace_back();
    if (!HoldFile(host_, dir_host_, dir)) {
      Failed(dir_host_);
      return;
    }
    // A created file the run had not told yet is only ever empty.
    const bool told = !toggling.dir_created || toggling.dir != FileIdentity();
    if (dir.regular() && told && dir.identity != toggling.dir) {
      ChangedSince(dir_host_);
      return;
    }
    bool restore_bits = false;
    if (dir.regular() && toggling.dir_created) {
      // Made empty by the run, which toggles nothing in it.
      if (dir.size > 0) {
        ChangedSince(dir_host_);
        return;
      }
    } else if (dir.regular()) {
      std::optional<bool> checked = CheckBlocks(dir);
      if (!checked) return;
      restore_bits = *checked;
    }
    bool restore_acs = false;
    if (toggling.acs_set) {
      // Each byte the one the run set or the one before: a power cut may keep a page of the
      // field and not the other.
      const std::string_view acs_now =
          std::string_view(record_now_).substr(file_base::kAcsOffset, kAcsBytes);
      const std::string_view acs_before =
          std::string_view(header_.base_image).substr(file_base::kAcsOffset, kAcsBytes);
      for (std::size_t i = 0; i < acs_now.size(); ++i) {
        if (acs_now[i] == acs_before[i]) continue;
        if (i >= toggling.acs.size() || acs_now[i] != toggling.acs[i]) {
          ChangedSince(fbases_host_);
          return;
        }
        restore_acs = true;
      }
    }
    if (restore_bits && !RestoreBlocks(dir)) return;
    if (dir.regular() && toggling.dir_created) {
      if (!dir.writable || !RemoveHeld(dir)) {
        Failed(dir_host_);
        return;
      }
      result_.outcome = PutBackOutcome::kPutBack;
    }
    if (restore_acs) {
      HostFile& open = fbases_.file;
      std::string acs = header_.base_image.substr(file_base::kAcsOffset, kAcsBytes);
      if (!fbases_.writable ||
          !WriteAll(open,
                    std::uint64_t{header_.base - 1} * file_base::kSize + file_base::kAcsOffset,
                    acs) ||
          !Synced(open.Sync()) || open.Close() != 0) {
        Failed(fbases_host_);
        return;
      }
    }
    if (restore_bits || restore_acs) result_.outcome = PutBackOutcome::kPutBack;
  }

  // The next of the journal's blocks, which must lie inside the .DIR file as it was found: true
  // when block is the next one, false after the last; null when the journal could not be read or
  // the file was shortened since (result_ says which).
  std::optional<bool> NextBlock(JournalBlockReader& blocks, const HeldFile& dir,
                                JournalBlock& block) {
    switch (blocks.Next(block)) {
      case JournalBlockReader::Step::kEnd:
        return false;
      case JournalBlockReader::Step::kUnreadable:
        Failed("");
        return std::nullopt;
      case JournalBlockReader::Step::kBlock:
        break;
    }
    if ((block.first + block.count) * kRecord > dir.size) {
      ChangedSince(dir_host_);  // shortened since
      return std::nullopt;
    }
    return true;
  }

  // Reads the block's records from the open .DIR file, kChunkRecords at a time, giving each
  // chunk to each(records, done), done being the index in the block of its first record; each
  // may change the records and gives false to stop. false when a read failed (result_ says so)
  // or each stopped.
  template <typename Each>
  bool ForEachChunk(HostFile& open, const JournalBlock& block, std::string& records, Each each) {
    for (std::uint64_t done = 0; done < block.count;) {
      const std::uint64_t n = std::min<std::uint64_t>(kChunkRecords, block.count - done);
      records.assign(static_cast<std::size_t>(n * kRecord), '\0');
      if (!ReadAll(open, (block.first + done) * kRecord, records) ||
          records.size() != n * kRecord) {
        Failed(dir_host_);
        return false;
      }
      if (!each(records, done)) return false;
      done += n;
    }
    return true;
  }

  // Whether the .DIR file holds each of the journal's blocks as the run wrote it or as it was:
  // every record's offline bit the one it had or toggled (a span's records may reach the disk
  // toggled in any order), and the records, each taken as toggled, giving the block's
  // RecordsKey. Gives whether any record is toggled; null when the file changed since or could
  // not be read (result_ says which).
  std::optional<bool> CheckBlocks(HeldFile& dir) {
    HostFile& open = dir.file;
    JournalBlockReader blocks(journal_, header_size_, header_.nonce);
    JournalBlock block;
    std::string records;
    bool any = false;
    for (;;) {
      files_.BetweenBlocks();
      const std::optional<bool> next = NextBlock(blocks, dir, block);
      if (!next) return std::nullopt;
      if (!*next) return any;
      RecordsKey key(header_.nonce);
      const bool read =
          ForEachChunk(open, block, records, [&](std::string& chunk, std::uint64_t done) {
            for (std::uint64_t i = 0; i < chunk.size() / kRecord; ++i) {
              char& status = StatusOf(chunk, i);
              const bool toggled = IsOffline(status) != WasOffline(block, done + i);
              any = any || toggled;
              if (!toggled) FlipOffline(status);  // the record as the run wrote it
            }
            key.Add(chunk);
            return true;
          });
      if (!read) return std::nullopt;
      if (key.Value() != block.key) {
        ChangedSince(dir_host_);
        return std::nullopt;
      }
    }
  }

  // Sets back the offline bit of each record of the journal's blocks that has it toggled, the
  // changed records of a chunk in one write, then has the .DIR file reach the disk. false when
  // it could not be read or written, or was shortened since (result_ says which).
  bool RestoreBlocks(HeldFile& dir) {
    if (!dir.writable) {
      Failed(dir_host_);
      return false;
    }
    HostFile& open = dir.file;
    JournalBlockReader blocks(journal_, header_size_, header_.nonce);
    JournalBlock block;
    std::string records;
    for (;;) {
      const std::optional<bool> next = NextBlock(blocks, dir, block);
      if (!next) return false;
      if (!*next) break;
      const bool restored =
          ForEachChunk(open, block, records, [&](std::string& chunk, std::uint64_t done) {
            const std::uint64_t n = chunk.size() / kRecord;
            std::uint64_t first_changed = n, last_changed = 0;
            for (std::uint64_t i = 0; i < n; ++i) {
              char& status = StatusOf(chunk, i);
              if (IsOffline(status) == WasOffline(block, done + i)) continue;
              FlipOffline(status);
              first_changed = std::min(first_changed, i);
              last_changed = i;
            }
            if (first_changed == n) return true;
            const std::string_view run = std::string_view(chunk).substr(
                static_cast<std::size_t>(first_changed * kRecord),
                static_cast<std::size_t>((last_changed - first_changed + 1) * kRecord));
            if (WriteAll(open, (block.first + done + first_changed) * kRecord, run)) {
              return true;
            }
            Failed(dir_host_);
            return false;
          });
      if (!restored) return false;
    }
    if (!Synced(open.Sync()) || open.Close() != 0) {
      Failed(dir_host_);
      return false;
    }
    return true;
  }

  DosFileSystem& files_;
  Host& host_;
  const PutBackPlace& place_;
  const JournalReadAt& journal_;
  const std::vector<KnownWrites>* known_;
  JournalHeader header_;
  std::size_t header_size_ = 0;
  std::string record_now_;
  FileBaseRecord record_;
  std::string dir_host_, fbases_host_;
  HeldFile fbases_;
  std::vector<HeldFile> held_;  // the base's files, in the header's order
  // A batch's: each joined base's record, and the list of what it erases once complete.
  std::vector<std::pair<std::uint32_t, FileBaseRecord>> joined_records_;
  std::vector<BatchErasure> erasures_;
  bool listed_ = false;
  PutBackResult result_;
};

}  // namespace

PutBackResult PutBackJournal(DosFileSystem& files, const PutBackPlace& place,
                             const JournalReadAt& journal, const std::vector<KnownWrites>* known) {
  return BasePutBack(files, place, journal, known).Run();
}

}  // namespace bbs
