#include "common/journal/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>
#include <variant>

#include "common/format/records.h"
#include "common/host/failure.h"
#include "common/util/ascii.h"

namespace bbs {
namespace {

std::uint32_t NewNonce() {
  static std::random_device device;
  return device();
}

// Which file a path names itself (a link is none): 0 0 when it names no regular file.
FileIdentity IdentityOf(Host& host, const std::string& path) {
  HostFileInfo info;
  if (host.StatLink(path, info) != 0 || info.kind != HostFileKind::kRegular) return {};
  return {info.device, info.inode};
}

// Which file an open record file is: the file its handle reaches. A host that cannot tell
// fails the run, at where.
FileIdentity IdentityOf(Host& host, const RecordFile& file, const std::source_location& where) {
  HostFileInfo info;
  if (!file.is_open()) return {};
  if (int err = host.Identify(file.handle(), info); err != 0) {
    FailIo(DosErrorFromErrno(err), where, {"read", file.dos_path(), file.host_path(), err});
  }
  return {info.device, info.inode};
}

std::string Reason(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = LowerAscii(text[0]);
  return text;
}

}  // namespace

BaseJournal::BaseJournal(DosFileSystem& files) : files_(files) {
  for (FileWatch& watch : watches_) watch.journal = this;
}

void BaseJournal::CannotJournal(const std::string& reason) {
  memory_ = true;
  if (report_ != nullptr) report_->CannotJournal(path_, reason);
}

int BaseJournal::ReadAt(std::uint64_t offset, std::span<std::byte> into, std::size_t& count) {
  count = 0;
  if (memory_) {
    if (offset < memory_bytes_.size()) {
      count = static_cast<std::size_t>(
          std::min<std::uint64_t>(into.size(), memory_bytes_.size() - offset));
      std::memcpy(into.data(), memory_bytes_.data() + offset, count);
    }
    return 0;
  }
  if (!file_.is_open()) return 0;
  return file_.Read(offset, into, count);
}

std::optional<std::uint32_t> BaseJournal::Start(JournalReport& report, std::string_view data_path,
                                                std::string_view fbases_path,
                                                const std::source_location& where) {
  report_ = &report;
  files_.set_sync_notice([this](const std::string& host_path, int err) {
    if (report_ != nullptr) report_->CannotSync(host_path, Reason(err));
  });
  place_.data_path = data_path;
  place_.fbases_path = fbases_path;
  std::string dos_path(data_path);
  dos_path += kJournalName;
  if (DosResult found = files_.HostPathOf(dos_path, path_); found.failed()) {
    FailIo(std::move(found), where);
  }
  if (DosResult found = files_.HostPathOf(fbases_path, fbases_host_); found.failed()) {
    FailIo(std::move(found), where);
  }

  Host& host = files_.host();
  HostFileInfo info;
  int err = host.StatLink(path_, info);
  if (err == ENOENT) return std::nullopt;
  if (err != 0) {
    CannotJournal(Reason(err));
    return std::nullopt;
  }
  if (info.kind != HostFileKind::kRegular) {
    // A link where the journal should be is never followed, and the run changes nothing.
    if (DosResult link = files_.RefuseLink(dos_path); link.failed()) FailIo(std::move(link), where);
    CannotJournal("not a regular file");
    return std::nullopt;
  }
  HostFile found(host, path_, OpenMode::kReadOnly);
  if (err = found.error(); err != 0) {
    CannotJournal(Reason(err));
    return std::nullopt;
  }
  PutBackResult result =
      PutBackJournal(files_, place_,
                     [&found](std::uint64_t offset, std::span<std::byte> into, std::size_t& count) {
                       return found.Read(offset, into, count);
                     });
  found.Close();
  put_back_found_ = result;
  files_.NoteHostRemoved();  // any file putting back removed
  if (result.outcome == PutBackOutcome::kFailed || result.outcome == PutBackOutcome::kOlder) {
    // The journal stays, so that a later run (or the release that wrote it) can try again;
    // nothing else is done.
    keep_ = true;
    if (result.outcome == PutBackOutcome::kOlder) {
      report.PutBackFound(path_, result);
    } else {
      report.NotPutBack({result.file.empty() ? path_ : result.file});
    }
    return result.base;
  }
  if (err = host.Remove(path_); err != 0 && err != ENOENT) {
    report.PutBackFound(path_, result);
    CannotJournal(Reason(err));
    return std::nullopt;
  }
  files_.NoteHostRemoved();
  report.PutBackFound(path_, result);
  return std::nullopt;
}

void BaseJournal::Open() {
  if (memory_ || file_.is_open()) return;
  HostFile file(files_.host(), path_, OpenMode::kCreateNew);
  const int err = file.error();
  if (err == EEXIST) {
    HostFileInfo info;
    if (files_.host().StatLink(path_, info) == 0 && info.kind != HostFileKind::kRegular) {
      if (DosResult link = files_.RefuseLink(place_.data_path + std::string(kJournalName));
          link.failed()) {
        FailIo(std::move(link), std::source_location::current());
      }
      CannotJournal("not a regular file");
      return;
    }
  }
  if (err != 0) {
    CannotJournal(Reason(err));
    return;
  }
  file_ = std::move(file);
  created_ = true;
}

FailedFile BaseJournal::Failed(std::string_view operation, int host_error) const {
  return {std::string(operation), place_.data_path + std::string(kJournalName), path_, host_error};
}

void BaseJournal::WriteAt(std::uint64_t offset, std::string_view bytes,
                          const std::source_location& where) {
  if (memory_) {
    const std::size_t at = static_cast<std::size_t>(offset);
    if (memory_bytes_.size() < at + bytes.size()) memory_bytes_.resize(at + bytes.size());
    memory_bytes_.replace(at, bytes.size(), bytes);
    return;
  }
  std::size_t put = 0;
  int err = file_.Write(offset, std::as_bytes(std::span(bytes.data(), bytes.size())), put);
  if (err != 0) FailIo(DosErrorFromErrno(err), where, Failed("write", err));
  if (put != bytes.size()) FailIo(kErrIncompleteWrite, where, Failed("write", 0));
}

void BaseJournal::Begin() {
  if (active_) throw std::logic_error("a base is in progress");
  if (path_.empty()) throw std::logic_error("journal not started");
  header_.nonce = NewNonce();
  // The base in progress from here on, even if writing its journal fails half way: putting it
  // back then finds every file as it was.
  active_ = true;
  written_ = false;
  unsynced_ = false;
  end_ = 0;
  pending_ = EncodeJournalHeader(header_);
  header_size_ = pending_.size();
}

void BaseJournal::Append(const std::source_location& where) {
  if (pending_.empty()) return;
  WriteAt(end_, pending_, where);
  end_ += pending_.size();
  pending_.clear();
  unsynced_ = true;
}

void BaseJournal::WriteJournal(const std::source_location& where) {
  Append(where);
  if (!unsynced_) return;
  unsynced_ = false;
  if (memory_ || !file_.is_open()) return;
  if (int err = files_.Sync(file_.handle(), path_); err != 0) {
    FailIo(DosErrorFromErrno(err), where, Failed("sync", err));
  }
  if (created_ && !folder_synced_) {
    if (int err = files_.SyncFolderOf(path_); err != 0) {
      FailIo(DosErrorFromErrno(err), where, Failed("sync", err));
    }
    folder_synced_ = true;
  }
}

template <typename Entry>
Entry& BaseJournal::StartHeader(const BaseToChange& base) {
  header_ = JournalHeader();
  header_.base = base.number;
  header_.base_image.assign(reinterpret_cast<const char*>(base.image.data()), base.image.size());
  header_.dir_place = base.dir_place;
  header_.fbases = IdentityOf(files_.host(), fbases_host_);
  return header_.entry.emplace<Entry>();
}

void BaseJournal::BeginAppending(const AppendingBase& appending,
                                 const std::source_location& where) {
  const BaseToChange& base = appending.base;
  AppendingEntry& entry = StartHeader<AppendingEntry>(base);
  entry.erased_listing = appending.erased_listing;
  RecordFile* files[2] = {&appending.dir, &appending.extended};
  for (std::size_t i = 0; i < 2; ++i) {
    JournalFile file;
    file.role = i == 0 ? FileRole::kBaseDir : FileRole::kExtended;
    file.created = i == 0 && base.dir_created;
    if (!file.created) {
      const RecordFile& open = *files[i];
      file.identity = IdentityOf(files_.host(), open, where);
      file.length = open.Length();
      const std::uint64_t whole = static_cast<std::uint64_t>(open.Count()) * open.record_size();
      if (whole < file.length) {
        // A partial record at the end: an append writes over it, so it is kept here. Read
        // through the record file's own handle: the file the run checked and writes, whatever
        // is at its path since.
        file.tail.assign(static_cast<std::size_t>(file.length - whole), '\0');
        std::size_t got = 0;
        int err = files_.host().Read(
            open.handle(), whole,
            std::as_writable_bytes(std::span(file.tail.data(), file.tail.size())), got);
        if (err != 0 || got != file.tail.size()) {
          FailIo(kErrGeneralFailure, where, {"read", open.dos_path(), open.host_path(), err});
        }
      }
    }
    FileWatch& watch = watches_[i];
    watch.from = watch.start = file.from();
    watch.page_head.clear();
    watch.held.clear();
    entry.files.push_back(std::move(file));
  }
  Begin();
  // A .DIR file about to be created is a change: the journal that removes it comes first.
  if (base.dir_created) WriteJournal(where);
  for (std::size_t i = 0; i < 2; ++i) {
    watches_[i].written = Digest(header_.nonce);
    watches_[i].file = files[i];
    files[i]->set_watch(&watches_[i]);
  }
}

void BaseJournal::BeginToggling(TogglingBase toggling, const std::source_location& where) {
  const BaseToChange& base = toggling.base;
  TogglingEntry& entry = StartHeader<TogglingEntry>(base);
  entry.dir_created = base.dir_created;
  if (!base.dir_created) entry.dir = IdentityOf(files_.host(), toggling.dir, where);
  entry.acs_set = !toggling.acs_field.empty();
  entry.acs = std::move(toggling.acs_field);
  Begin();
  if (base.dir_created) WriteJournal(where);
}

void BaseJournal::DirCreated(const RecordFile& dir, const std::source_location& where) {
  if (!active_) return;
  const FileIdentity identity = IdentityOf(files_.host(), dir, where);
  if (identity == FileIdentity()) return;  // a host that cannot tell: the file stays 0 0
  if (auto* appending = std::get_if<AppendingEntry>(&header_.entry)) {
    for (JournalFile& file : appending->files) {
      if (file.role == FileRole::kBaseDir && file.created) file.identity = identity;
    }
  } else {
    std::get<TogglingEntry>(header_.entry).dir = identity;
  }
  // The header again, the identity in it, after the one on disk: written with what the journal
  // writes next, and synced with it, before the file's first record.
  pending_ += EncodeJournalHeader(header_);
}

void BaseJournal::FileWatch::Hold(std::uint64_t offset, std::span<const std::byte> data,
                                  const std::source_location& at) {
  if (!journal->active_ || journal->written_) {
    throw std::logic_error("a record file written outside its base's batch");
  }
  if (offset != start + held.size()) throw std::logic_error("a journaled file is only appended to");
  if (held.empty()) where = at;
  if (held.capacity() < kHoldBytes) held.reserve(kHoldBytes + data.size());  // grown once
  held.append(reinterpret_cast<const char*>(data.data()), data.size());
  if (journal->watches_[0].held.size() + journal->watches_[1].held.size() >= kHoldBytes) {
    journal->Announce(at);
  }
}

void BaseJournal::NoteToggled(std::uint64_t first, std::uint32_t count,
                              std::vector<std::uint8_t> bits, std::uint64_t key) {
  JournalBlock block;
  block.first = first;
  block.count = count;
  block.bits = std::move(bits);
  block.key = key;
  // Only a block whose bits are in the journal is put back; its records are not written until
  // Commit has the journal on disk.
  pending_ += EncodeJournalBlock(block, header_.nonce);
  Append(std::source_location::current());
}

void BaseJournal::Commit(const std::source_location& where) {
  if (!active_) return;
  if (std::holds_alternative<AppendingEntry>(header_.entry)) {
    CommitAppending(where);
  } else {
    WriteJournal(where);
  }
}

void BaseJournal::Announce(const std::source_location& where) {
  if (watches_[0].held.empty() && watches_[1].held.empty()) return;
  const std::size_t file_count = std::get<AppendingEntry>(header_.entry).files.size();
  JournalWrites writes;
  for (std::size_t i = 0; i < file_count; ++i) {
    FileWatch& watch = watches_[i];
    JournalWrites::File announced{watch.start + watch.held.size(), {}};
    if (!watch.held.empty()) {
      // The first page with what earlier parts put in it, then the held bytes' own pages.
      const std::uint64_t first_end = (watch.start / kJournalPageBytes + 1) * kJournalPageBytes;
      const std::size_t in_first = static_cast<std::size_t>(
          std::min<std::uint64_t>(watch.held.size(), first_end - watch.start));
      Digest first(header_.nonce);
      first.Add(watch.page_head);
      first.Add(std::string_view(watch.held).substr(0, in_first));
      announced.pages = JournalPageDigests(
          watch.start + in_first, std::string_view(watch.held).substr(in_first), header_.nonce);
      announced.pages.insert(announced.pages.begin(), first.Value());
    }
    writes.files.push_back(std::move(announced));
  }
  pending_ += EncodeJournalWrites(writes, header_.nonce);
  WriteJournal(where);
  // EXTENDED.DAT first, so that no entry on disk names an extended record not yet written.
  for (std::size_t i : {std::size_t{1}, std::size_t{0}}) {
    FileWatch& watch = watches_[i];
    if (watch.held.empty()) continue;
    if (watch.file == nullptr) throw std::logic_error("a journaled file closed with records held");
    watch.file->WriteHeld(
        watch.start, std::as_bytes(std::span(watch.held.data(), watch.held.size())), watch.where);
  }
  for (FileWatch& watch : watches_) {
    if (watch.held.empty()) continue;
    watch.written.Add(watch.held);
    watch.start += watch.held.size();
    // The bytes of the page that holds the new start, for the next announcement's first page.
    const std::uint64_t page =
        std::max(watch.from, watch.start / kJournalPageBytes * kJournalPageBytes);
    const std::size_t keep = static_cast<std::size_t>(watch.start - page);
    if (keep <= watch.held.size()) {
      watch.page_head.assign(watch.held, watch.held.size() - keep, keep);
    } else {
      watch.page_head += watch.held;  // the same page as before
    }
    watch.held.clear();
  }
}

void BaseJournal::CommitAppending(const std::source_location& where) {
  if (written_) return;
  Announce(where);
  written_ = true;
  // The base's records reach the disk before anything counts on them (the listing's erase, the
  // journal emptied).
  for (std::size_t i : {std::size_t{1}, std::size_t{0}}) {
    if (watches_[i].file != nullptr) watches_[i].file->Sync(watches_[i].where);
  }
}

void BaseJournal::ReleaseFiles() {
  for (FileWatch& watch : watches_) {
    if (watch.file != nullptr) watch.file->set_watch(nullptr);
    watch.file = nullptr;
    watch.held.clear();
    watch.held.shrink_to_fit();
  }
}

void BaseJournal::NoteErasures(const std::vector<TicToErase>& tics,
                               const std::source_location& where) {
  if (!active_ || tics.empty()) return;
  // Every record is announced, written and synced before the list says the base is complete;
  // the list reaches the disk before the first TIC is erased.
  Commit(where);
  pending_ += EncodeJournalErasures(tics, header_.nonce);
  WriteJournal(where);
}

void BaseJournal::EndBase(const std::source_location& where) {
  if (!active_) return;
  Commit(where);
  files_.SettlePending();  // the base's records reach the files before it counts as complete
  ReleaseFiles();
  pending_.clear();
  if (memory_) {
    memory_bytes_.clear();
  } else if (file_.is_open() && end_ > 0) {
    if (int err = file_.Truncate(0); err != 0) {
      FailIo(DosErrorFromErrno(err), where, Failed("write", err));
    }
    // The emptied journal reaches the disk before the base is shown complete: a power cut from
    // here on keeps the base as the run left it.
    if (int err = files_.Sync(file_.handle(), path_); err != 0) {
      FailIo(DosErrorFromErrno(err), where, Failed("sync", err));
    }
  }
  active_ = false;
  end_ = 0;
}

std::vector<std::string> BaseJournal::PutBackInProgress() {
  if (!active_) return {};
  active_ = false;
  pending_.clear();
  if (end_ == 0) {
    // Nothing of the base's journal was written, so nothing of the base was changed.
    ReleaseFiles();
    return {};
  }
  // What the run wrote of each file: a write cut short anywhere is its own.
  std::vector<KnownWrites> known;
  if (std::holds_alternative<AppendingEntry>(header_.entry)) {
    for (const FileWatch& watch : watches_) {
      known.push_back({watch.start, watch.written.Value(), watch.held});
    }
  }
  PutBackResult result;
  try {
    result = PutBackJournal(
        files_, place_,
        [this](std::uint64_t offset, std::span<std::byte> into, std::size_t& count) {
          return ReadAt(offset, into, count);
        },
        known.empty() ? nullptr : &known);
  } catch (...) {
    ReleaseFiles();
    keep_ = true;  // out of memory, say: the journal on disk is for the next run
    return {};
  }
  ReleaseFiles();
  end_ = 0;
  if (result.removed_any) files_.NoteHostRemoved();
  if (result.outcome != PutBackOutcome::kFailed) {
    if (memory_) {
      memory_bytes_.clear();
    } else if (file_.is_open()) {
      file_.Truncate(0);
    }
    if (result.outcome != PutBackOutcome::kPutBack && report_ != nullptr) {
      try {
        report_->PutBackFound(path_, result);
      } catch (const IoFailure&) {
        // The console is gone.
      }
    }
    return {};
  }
  keep_ = true;
  return {result.file.empty() ? path_ : result.file};
}

void BaseJournal::Finish() {
  file_.Close();
  // Nothing is left of this run's journal; should the removal fail, the next run removes the
  // empty journal it finds. Once a base was journaled, the removal reaches the disk, so that a
  // power cut after the run cannot take back its last base.
  if (created_ && !keep_ && !active_ && files_.host().Remove(path_) == 0 && folder_synced_) {
    files_.SyncFolderOf(path_);
  }
}

}  // namespace bbs
