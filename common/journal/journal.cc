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
  for (InPlaceWatch& watch : in_place_) watch.journal = this;
}

namespace {

// Puts back the bases of the journal's sections that begin at from or later, the last first
// (each base's files as the bases before it left them); known is what the run wrote of the last.
// Gives the results in the sections' order, from the first reached: a section that fails or is
// an earlier release's stops the put-back, and the sections before it are left to a later run.
std::vector<PutBackResult> PutBackSections(DosFileSystem& files, const PutBackPlace& place,
                                           const JournalReadAt& journal, std::uint64_t from,
                                           const std::vector<KnownWrites>* known) {
  std::vector<JournalSection> sections;
  if (!ReadJournalSections(journal, sections)) {
    PutBackResult failed;
    failed.outcome = PutBackOutcome::kFailed;
    return {failed};
  }
  std::erase_if(sections, [from](const JournalSection& section) { return section.offset < from; });
  std::vector<PutBackResult> results;
  for (std::size_t i = sections.size(); i-- > 0;) {
    results.insert(results.begin(), PutBackJournal(files, place, SectionOf(journal, sections[i]),
                                                   i + 1 == sections.size() ? known : nullptr));
    const PutBackOutcome outcome = results.front().outcome;
    if (outcome == PutBackOutcome::kFailed || outcome == PutBackOutcome::kOlder) break;
  }
  return results;
}

}  // namespace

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
  DosResult<std::string> journal_host = files_.HostPathOf(dos_path);
  if (journal_host.failed()) FailIo(std::move(journal_host), where);
  path_ = std::move(journal_host.value());
  DosResult<std::string> fbases_host = files_.HostPathOf(fbases_path);
  if (fbases_host.failed()) FailIo(std::move(fbases_host), where);
  fbases_host_ = std::move(fbases_host.value());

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
    if (DosResult<> link = files_.RefuseLink(dos_path); link.failed()) {
      FailIo(std::move(link), where);
    }
    CannotJournal("not a regular file");
    return std::nullopt;
  }
  HostFile found(host, path_, OpenMode::kReadOnly);
  if (err = found.error(); err != 0) {
    CannotJournal(Reason(err));
    return std::nullopt;
  }
  std::vector<PutBackResult> results = PutBackSections(
      files_, place_,
      [&found](std::uint64_t offset, std::span<std::byte> into, std::size_t& count) {
        return found.Read(offset, into, count);
      },
      0, nullptr);
  found.Close();
  if (results.empty()) results.emplace_back();  // an empty journal: nothing to do
  put_back_found_ = results.front();
  files_.NoteHostRemoved();  // any file putting back removed
  const PutBackResult& first = results.front();
  if (first.outcome == PutBackOutcome::kFailed || first.outcome == PutBackOutcome::kOlder) {
    // The journal stays, so that a later run (or the release that wrote it) can try again;
    // nothing else is done. The bases after it that were put back are told.
    keep_ = true;
    if (first.outcome == PutBackOutcome::kOlder) {
      report.PutBackFound(path_, first);
    } else {
      report.NotPutBack({first.file.empty() ? path_ : first.file});
    }
    for (std::size_t i = 1; i < results.size(); ++i) report.PutBackFound(path_, results[i]);
    return first.base;
  }
  if (err = host.Remove(path_); err != 0 && err != ENOENT) {
    for (const PutBackResult& result : results) report.PutBackFound(path_, result);
    CannotJournal(Reason(err));
    return std::nullopt;
  }
  files_.NoteHostRemoved();
  for (const PutBackResult& result : results) report.PutBackFound(path_, result);
  return std::nullopt;
}

void BaseJournal::Open() {
  if (memory_ || file_.is_open()) return;
  HostFile file(files_.host(), path_, OpenMode::kCreateNew);
  const int err = file.error();
  if (err == EEXIST) {
    HostFileInfo info;
    if (files_.host().StatLink(path_, info) == 0 && info.kind != HostFileKind::kRegular) {
      if (DosResult<> link = files_.RefuseLink(place_.data_path + std::string(kJournalName));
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

std::string BaseJournal::DosPath() const { return place_.data_path + std::string(kJournalName); }

FailedFile BaseJournal::Failed(std::string_view operation, int host_error) const {
  return {std::string(operation), DosPath(), path_, host_error};
}

void BaseJournal::SyncJournal(const std::source_location& where) {
  if (DosResult<> synced = files_.Sync(file_, DosPath(), path_); synced.failed()) {
    FailIo(std::move(synced), where);
  }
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
  const std::string header = EncodeJournalHeader(header_);
  header_size_ = header.size();
  if (framed_) {
    // A section of the batch's journal, after the bases before it in the batch.
    if (end_ == 0) batch_started_ = files_.host().Milliseconds();
    if (end_ > section_at_ + kJournalSectionBytes) {
      // The base before it ends here: its frame says so, before anything of this base is
      // written (a frame read torn runs to the journal's end, as it did).
      WriteAt(section_at_, EncodeJournalSection(end_ - section_at_ - kJournalSectionBytes),
              std::source_location::current());
      unsynced_ = true;
    }
    section_at_ = end_;
    pending_ = EncodeJournalSection(0) + header;
    return;
  }
  unsynced_ = false;
  end_ = 0;
  section_at_ = 0;
  pending_ = header;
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
  SyncJournal(where);
  if (created_ && !folder_synced_) {
    if (DosResult<> synced = files_.SyncFolderOf(DosPath(), path_); synced.failed()) {
      FailIo(std::move(synced), where);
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

JournalFile BaseJournal::FileOf(const RecordFile& open, FileRole role,
                                const std::source_location& where) {
  JournalFile file;
  file.role = role;
  file.identity = IdentityOf(files_.host(), open, where);
  file.length = open.Length();
  const std::uint64_t whole = static_cast<std::uint64_t>(open.Count()) * open.record_size();
  if (whole < file.length) {
    // A partial record at the end: an append writes over it, so it is kept here. Read through
    // the record file's own handle: the file the run checked and writes, whatever is at its
    // path since.
    file.tail.assign(static_cast<std::size_t>(file.length - whole), '\0');
    std::size_t got = 0;
    int err = files_.host().Read(
        open.handle(), whole, std::as_writable_bytes(std::span(file.tail.data(), file.tail.size())),
        got);
    if (err != 0 || got != file.tail.size()) {
      FailIo(kErrGeneralFailure, where, {"read", open.dos_path(), open.host_path(), err});
    }
  }
  return file;
}

void BaseJournal::BeginAppending(const AppendingBase& appending,
                                 const std::source_location& where) {
  if (appending.batched && !cannot_hold_) {
    if (joined_ || StartJoined(appending.extended, where)) {
      Join(appending, where);
      return;
    }
    cannot_hold_ = true;  // the host gives no second handle: each base on its own
  }
  const BaseToChange& base = appending.base;
  AppendingEntry& entry = StartHeader<AppendingEntry>(base);
  entry.erased_listing = appending.erased_listing;
  RecordFile* files[2] = {&appending.dir, &appending.extended};
  for (std::size_t i = 0; i < 2; ++i) {
    JournalFile file;
    file.role = i == 0 ? FileRole::kBaseDir : FileRole::kExtended;
    file.created = i == 0 && base.dir_created;
    if (!file.created) file = FileOf(*files[i], file.role, where);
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

void BaseJournal::BeginStatusWrites(StatusBase toggling, const std::source_location& where) {
  const BaseToChange& base = toggling.base;
  StatusEntry& entry = StartHeader<StatusEntry>(base);
  entry.dir_created = base.dir_created;
  if (!base.dir_created) entry.dir = IdentityOf(files_.host(), toggling.dir, where);
  entry.acs_set = !toggling.acs_field.empty();
  entry.acs = std::move(toggling.acs_field);
  framed_ = true;
  Begin();
  // Watched from here, so that a file that goes is told (Gone); its writes are held once the
  // base's journal is complete (Commit).
  in_place_[0].file = &toggling.dir;
  in_place_[1].file = &toggling.fbases;
  for (InPlaceWatch& watch : in_place_) {
    watch.held = ~std::size_t{0};
    watch.file->set_watch(&watch);
  }
  for (const std::unique_ptr<DeferredFile>& held : deferred_files_) {
    held->base_mark = held->pieces.size();
  }
  if (base.dir_created) WriteJournal(where);
}

void BaseJournal::DirCreated(const RecordFile& dir, const std::source_location& where) {
  if (!active_) return;
  const FileIdentity identity = IdentityOf(files_.host(), dir, where);
  if (joined_) {
    FileWatch& watch = *batch_watches_.back();
    if (!Duplicate(dir, watch)) {
      FailIo(kErrGeneralFailure, where, {"open", dir.dos_path(), dir.host_path(), ENOSYS});
    }
    watch.identity = identity;
    if (identity == FileIdentity()) return;
    // The join again, the identity in it, before the file's first record.
    JoinedBase& base = joined_bases_.back();
    base.join.dir.identity = identity;
    pending_ += EncodeJournalJoin(base.join, header_.nonce);
    return;
  }
  if (identity == FileIdentity()) return;  // a host that cannot tell: the file stays 0 0
  if (auto* appending = std::get_if<AppendingEntry>(&header_.entry)) {
    for (JournalFile& file : appending->files) {
      if (file.role == FileRole::kBaseDir && file.created) file.identity = identity;
    }
  } else {
    std::get<StatusEntry>(header_.entry).dir = identity;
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
  if (in_batch) {
    held.append(reinterpret_cast<const char*>(data.data()), data.size());
    journal->joined_deferred_ += data.size();
    journal->JoinedDeferred(at);
    return;
  }
  if (held.capacity() < kHoldBytes) held.reserve(kHoldBytes + data.size());  // grown once
  held.append(reinterpret_cast<const char*>(data.data()), data.size());
  if (journal->watches_[0].held.size() + journal->watches_[1].held.size() >= kHoldBytes) {
    journal->Announce(at);
  }
}

void BaseJournal::NoteStatusBlock(std::uint64_t first, std::uint32_t count,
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
  if (!active_ || joined_) return;  // a batch's base is committed with its batch
  if (std::holds_alternative<AppendingEntry>(header_.entry)) {
    CommitAppending(where);
  } else if (!flushed_ && !cannot_hold_) {
    // The base's writes wait in the batch, which has the journal on disk before any of them.
    Append(where);
    holding_ = true;
  } else {
    WriteJournal(where);
  }
}

void BaseJournal::HoldInPlace(InPlaceWatch& watch, std::uint64_t offset,
                              std::span<const std::byte> data, const std::source_location& where) {
  if (watch.file == nullptr) throw std::logic_error("a record file written after it went");
  if (!holding_) {
    // Its journal on disk already (or the base not yet begun to change): written as ever.
    watch.file->WriteDeferred(offset, data, where);
    return;
  }
  constexpr std::size_t kNone = ~std::size_t{0};
  if (watch.held == kNone) {
    // The batch writes the file through a handle of its own on that very file; a file met again
    // (FBASES.DAT, base after base) is the same one.
    const FileIdentity identity = IdentityOf(files_.host(), *watch.file, where);
    for (std::size_t i = 0; i < deferred_files_.size() && identity != FileIdentity(); ++i) {
      if (deferred_files_[i]->identity == identity) watch.held = i;
    }
    int copy = -1;
    if (watch.held == kNone && identity != FileIdentity() && deferred_files_.size() < kBatchFiles) {
      if (files_.host().Duplicate(watch.file->handle(), copy) == 0) {
        auto held = std::make_unique<DeferredFile>();
        held->file = HostFile(files_.host(), copy);
        held->dos_path = watch.file->dos_path();
        held->host_path = watch.file->host_path();
        held->identity = identity;
        deferred_files_.push_back(std::move(held));
        watch.held = deferred_files_.size() - 1;
      } else {
        cannot_hold_ = true;
      }
    }
  }
  if (watch.held == kNone || deferred_bytes_ + data.size() > kBatchHoldBytes) {
    // Written now, after what the batch holds: the rest of the batch holds nothing more.
    RecordFile& file = *watch.file;
    WriteDeferred(where);
    file.WriteDeferred(offset, data, where);
    return;
  }
  deferred_files_[watch.held]->pieces.push_back(
      {offset, std::string(reinterpret_cast<const char*>(data.data()), data.size()), where,
       batch_numbers_.size()});
  deferred_bytes_ += data.size();
}

void BaseJournal::WriteDeferred(const std::source_location& where) {
  WriteJournal(where);
  // Base by base, so that a failure leaves every base before the failing one written.
  written_bases_ = 0;
  const std::size_t bases = batch_numbers_.size() + (active_ ? 1 : 0);
  for (std::size_t base = 0; base < bases; ++base) {
    for (const std::unique_ptr<DeferredFile>& held : deferred_files_) {
      for (const DeferredFile::Piece& piece : held->pieces) {
        if (piece.base != base) continue;
        std::size_t put = 0;
        const int err = held->file.Write(
            piece.offset, std::as_bytes(std::span(piece.bytes.data(), piece.bytes.size())), put);
        held->written = true;
        if (err != 0 || put != piece.bytes.size()) {
          FailIo(err != 0 ? DosErrorFromErrno(err) : kErrIncompleteWrite, piece.where,
                 {"write", held->dos_path, held->host_path, err});
        }
        held->file.StartWriteBack(piece.offset, piece.bytes.size());
      }
    }
    written_bases_ = base + 1;
  }
  for (const std::unique_ptr<DeferredFile>& held : deferred_files_) {
    held->pieces.clear();
    held->base_mark = 0;
  }
  deferred_bytes_ = 0;
  holding_ = false;
  flushed_ = true;
}

void BaseJournal::SyncBatchFiles(const std::vector<BatchFile>& written,
                                 const std::source_location& where) {
  if (written.size() > 2) {
    // Many files: one syncfs for each file system has them all on disk at once.
    std::vector<std::uint64_t> devices;
    bool synced = true;
    for (const BatchFile& file : written) {
      if (std::find(devices.begin(), devices.end(), file.device) != devices.end()) continue;
      DosResult<DosFileSystem::FileSystemSynced> all =
          files_.SyncFileSystem(*file.file, *file.dos_path, *file.host_path);
      if (all.failed()) FailIo(std::move(all), where);
      if (all.value() == DosFileSystem::FileSystemSynced::kCannot) {
        synced = false;
        break;
      }
      devices.push_back(file.device);
    }
    if (synced) return;
  }
  for (const BatchFile& file : written) {
    DosResult<> one = files_.Sync(*file.file, *file.dos_path, *file.host_path);
    if (one.failed()) FailIo(std::move(one), where);
  }
}

void BaseJournal::SyncDeferred(const std::source_location& where) {
  std::vector<BatchFile> written;
  for (const std::unique_ptr<DeferredFile>& held : deferred_files_) {
    if (held->written) {
      written.push_back({&held->file, held->identity.device, &held->dos_path, &held->host_path});
    }
  }
  SyncBatchFiles(written, where);
}

void BaseJournal::CloseSection(const std::source_location& where) { Append(where); }

void BaseJournal::CommitBatch(const std::source_location& where) {
  if (joined_) {
    CommitJoined(where);
    return;
  }
  if (batch_bases_ == 0 || active_ || commit_broken_) return;
  // The journal on disk, then the bases' writes, then their files on disk, and only then the
  // journal emptied, on disk before any base of the batch is shown complete.
  try {
    WriteDeferred(where);
    SyncDeferred(where);
    // The batch's own handles go before the journal: a close that fails puts every base back.
    written_bases_ = 0;
    for (const std::unique_ptr<DeferredFile>& held : deferred_files_) {
      if (int err = held->file.Close(); err != 0) {
        FailIo(DosErrorFromErrno(err), where, {"close", held->dos_path, held->host_path, err});
      }
    }
    if (memory_) {
      memory_bytes_.clear();
    } else if (file_.is_open() && end_ > 0) {
      if (int err = file_.Truncate(0); err != 0) {
        FailIo(DosErrorFromErrno(err), where, Failed("write", err));
      }
      SyncJournal(where);
    }
  } catch (...) {
    commit_broken_ = true;
    throw;
  }
  end_ = 0;
  section_at_ = 0;
  unsynced_ = false;
  EndBatch(batch_numbers_.size());
}

void BaseJournal::EndBatch(std::size_t durable) {
  deferred_files_.clear();
  deferred_bytes_ = 0;
  holding_ = false;
  flushed_ = false;
  commit_broken_ = false;
  const auto split = batch_numbers_.begin() +
                     static_cast<std::ptrdiff_t>(std::min(durable, batch_numbers_.size()));
  const std::vector<std::uint32_t> numbers(batch_numbers_.begin(), split);
  const std::vector<std::uint32_t> put_back(split, batch_numbers_.end());
  batch_bases_ = 0;
  batch_numbers_.clear();
  batch_sections_.clear();
  if (batch_ended_) batch_ended_(numbers, put_back);
}

void BaseJournal::SalvageBatch() {
  auto put_back_from = [&](std::uint64_t from) {
    std::vector<PutBackResult> results;
    try {
      results = PutBackFrom(from, nullptr);
    } catch (...) {
      results.assign(1, PutBackResult{});
      results.front().outcome = PutBackOutcome::kFailed;
    }
    settled_.insert(settled_.begin(), results.begin(), results.end());
    settled_any_ = true;
    return std::none_of(results.begin(), results.end(), [](const PutBackResult& result) {
      return result.outcome == PutBackOutcome::kFailed;
    });
  };
  auto empty_journal = [&] {
    end_ = section_at_ = 0;
    if (memory_) {
      memory_bytes_.clear();
    } else if (file_.is_open()) {
      file_.Truncate(0);
    }
  };
  // The bases from the first not wholly written on are put back, and leave the journal.
  const std::size_t kept = std::min(written_bases_, batch_sections_.size());
  if (kept < batch_sections_.size()) {
    if (!put_back_from(batch_sections_[kept])) {
      keep_ = true;
      EndBatch(0);
      return;
    }
    end_ = batch_sections_[kept];
    if (memory_) {
      memory_bytes_.resize(static_cast<std::size_t>(end_));
    } else if (file_.is_open()) {
      file_.Truncate(end_);
    }
  }
  if (kept == 0) {
    empty_journal();
    EndBatch(0);
    return;
  }
  // Those before it are committed: their files on disk, then the journal emptied.
  try {
    const std::source_location here = std::source_location::current();
    SyncDeferred(here);
    if (!memory_ && file_.is_open()) {
      if (int err = file_.Truncate(0); err != 0) {
        FailIo(DosErrorFromErrno(err), here, Failed("write", err));
      }
      SyncJournal(here);
    }
    empty_journal();
    EndBatch(kept);
  } catch (const IoFailure&) {
    if (!put_back_from(0)) {
      keep_ = true;
      EndBatch(0);
      return;
    }
    empty_journal();
    EndBatch(0);
  }
}

std::vector<PutBackResult> BaseJournal::PutBackFrom(std::uint64_t from,
                                                    const std::vector<KnownWrites>* known) {
  return PutBackSections(
      files_, place_,
      [this](std::uint64_t offset, std::span<std::byte> into, std::size_t& count) {
        return ReadAt(offset, into, count);
      },
      from, known);
}

void BaseJournal::SettleBatch() {
  if (joined_) {
    SettleJoined();
    return;
  }
  if (!framed_) return;
  auto failed = [](const std::vector<PutBackResult>& results) {
    return std::any_of(results.begin(), results.end(), [](const PutBackResult& result) {
      return result.outcome == PutBackOutcome::kFailed;
    });
  };
  if (active_) {
    // The base in progress first: its writes the batch holds never go out, and its section,
    // the journal's last, is put back and then leaves the journal.
    active_ = false;
    pending_.clear();
    for (InPlaceWatch& watch : in_place_) {
      if (watch.file != nullptr) watch.file->set_watch(nullptr);
      watch.file = nullptr;
    }
    holding_ = false;
    deferred_bytes_ = 0;
    for (const std::unique_ptr<DeferredFile>& held : deferred_files_) {
      held->pieces.resize(held->base_mark);
      for (const DeferredFile::Piece& piece : held->pieces) deferred_bytes_ += piece.bytes.size();
    }
    if (end_ > section_at_) {
      try {
        settled_ = PutBackFrom(section_at_, nullptr);
      } catch (...) {
        settled_.assign(1, PutBackResult{});
        settled_.front().outcome = PutBackOutcome::kFailed;
      }
      settled_any_ = true;
      if (std::any_of(settled_.begin(), settled_.end(),
                      [](const PutBackResult& result) { return result.removed_any; })) {
        files_.NoteHostRemoved();
      }
      if (failed(settled_)) {
        // The journal stays for the next run, every base of the batch in it.
        keep_ = true;
        EndBatch(0);
        return;
      }
      end_ = section_at_;
      if (memory_) {
        memory_bytes_.resize(static_cast<std::size_t>(end_));
      } else if (file_.is_open()) {
        file_.Truncate(end_);
      }
    }
  }
  if (batch_bases_ == 0) return;
  if (!commit_broken_) {
    try {
      CommitBatch();
      return;
    } catch (const IoFailure& failure) {
      commit_failure_ = failure;
    } catch (...) {
      // Out of memory, say: the run's own failure is what it reports.
    }
  }
  SalvageBatch();
}

void BaseJournal::Announce(const std::source_location& where) {
  AnnounceWatches({&watches_[0], &watches_[1]}, {&watches_[1], &watches_[0]}, where);
}

void BaseJournal::AnnounceWatches(const std::vector<FileWatch*>& files,
                                  const std::vector<FileWatch*>& write_order,
                                  const std::source_location& where) {
  if (std::all_of(files.begin(), files.end(),
                  [](const FileWatch* watch) { return watch->held.empty(); })) {
    return;
  }
  JournalWrites writes;
  for (FileWatch* file : files) {
    FileWatch& watch = *file;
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
  for (FileWatch* file : write_order) {
    FileWatch& watch = *file;
    if (watch.held.empty()) continue;
    const auto bytes = std::as_bytes(std::span(watch.held.data(), watch.held.size()));
    if (watch.in_batch) {
      // Through the batch's own handle: the file may be closed by now.
      std::size_t put = 0;
      const int err = watch.own.Write(watch.start, bytes, put);
      watch.wrote = true;
      if (err != 0 || put != bytes.size()) {
        FailIo(err != 0 ? DosErrorFromErrno(err) : kErrIncompleteWrite, watch.where,
               {"write", watch.dos_path, watch.host_path, err});
      }
      watch.own.StartWriteBack(watch.start, bytes.size());
      continue;
    }
    if (watch.file == nullptr) throw std::logic_error("a journaled file closed with records held");
    watch.file->WriteDeferred(watch.start, bytes, watch.where);
  }
  for (FileWatch* file : files) {
    FileWatch& watch = *file;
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

std::uint64_t BaseJournal::RewriteInPlace(RecordFile& dir, std::span<const std::uint32_t> records,
                                          const Rewrite& rewrite,
                                          const std::source_location& where) {
  if (!active_ || joined_ || framed_ || records.empty()) {
    if (records.empty()) return 0;
    throw std::logic_error("records rewritten in place outside an importer's own base");
  }
  Commit(where);
  constexpr std::size_t kSize = file_entry::kSize;
  std::uint64_t rewritten = 0;
  std::vector<JournalOverwrite> listed;
  std::string now(kSize, '\0');
  // Neighbouring records are read in one call, and started for the disk in one: an update of
  // every entry of a base of 100,000 took 100,000 reads and as many starts of write-back.
  std::vector<std::byte> run;
  // The run of records from records[first] on that follow each other, no further than end.
  const auto run_end = [&](std::size_t first, std::size_t end) {
    std::size_t last = first + 1;
    while (last < end && records[last] == records[last - 1] + 1) ++last;
    return last;
  };
  for (std::size_t at = 0; at < records.size();) {
    listed.clear();
    const std::size_t end = std::min<std::size_t>(records.size(), at + kMaxJournalOverwrites);
    while (at < end) {
      const std::size_t last = run_end(at, end);
      const std::uint64_t first_record = records[at];
      // Through the record file's own handle: the bytes on disk now, the run's appends too.
      run.resize((last - at) * kSize);
      std::size_t got = 0;
      files_.BeforeCall();
      const int err = files_.host().Read(dir.handle(), first_record * kSize, run, got);
      if (err != 0 || got != run.size()) {
        FailIo(err != 0 ? DosErrorFromErrno(err) : kErrReadPastEnd, where,
               {"read", dir.dos_path(), dir.host_path(), err});
      }
      for (std::size_t i = 0; at < last; ++at, ++i) {
        JournalOverwrite overwrite;
        overwrite.record = records[at];
        overwrite.old_bytes.assign(reinterpret_cast<const char*>(run.data()) + i * kSize, kSize);
        now = overwrite.old_bytes;
        if (!rewrite(overwrite.record, std::as_writable_bytes(std::span(now.data(), now.size()))) ||
            now == overwrite.old_bytes) {
          continue;
        }
        overwrite.new_bytes = now;
        listed.push_back(std::move(overwrite));
      }
    }
    if (listed.empty()) continue;
    // The old bytes on disk before the first record is rewritten.
    pending_ += EncodeJournalOverwrites(listed, header_.nonce);
    WriteJournal(where);
    // Each record written on its own, as ever; a run of neighbours started for the disk at once.
    for (std::size_t i = 0; i < listed.size();) {
      std::size_t last = i;
      for (; last < listed.size() &&
             (last == i || listed[last].record == listed[last - 1].record + 1);
           ++last) {
        dir.WriteDeferred(listed[last].record * kSize,
                          std::as_bytes(std::span(listed[last].new_bytes.data(), kSize)), where,
                          false);
      }
      dir.StartWriteBack(listed[i].record * kSize, (last - i) * kSize);
      i = last;
    }
    dir.Sync(where);
    rewritten += listed.size();
  }
  return rewritten;
}

void BaseJournal::EndBase(const std::source_location& where) {
  if (!active_) return;
  if (joined_) {
    // The base joins the batch's complete bases; the batch is committed once it holds enough,
    // once it holds as many files as it may, or once its first base has waited long enough.
    FileWatch& dir = *batch_watches_.back();
    if (dir.file != nullptr) dir.file->set_watch(nullptr);
    dir.file = nullptr;
    active_ = false;
    if (erasures_in_progress_) {
      if (!erasures_in_progress_->files.empty()) {
        batch_erasures_.emplace_back(header_.base, std::move(*erasures_in_progress_));
      }
      erasures_in_progress_.reset();
    }
    ++batch_bases_;
    batch_numbers_.push_back(header_.base);
    std::size_t erasing = 0;
    for (const auto& [base, erasures] : batch_erasures_) erasing += erasures.files.size();
    if (joined_deferred_ >= kHoldBytes / 2 || batch_watches_.size() >= kBatchFiles ||
        joined_bases_.size() >= kMaxJournalJoins ||
        erasing > kMaxJournalBatchErasures - kMaxJournalErasures ||
        files_.host().Milliseconds() - batch_started_ >= kBatchMilliseconds) {
      CommitBatch(where);
    }
    return;
  }
  Commit(where);
  ReleaseFiles();
  if (framed_) {
    // A SHELVER base joins the batch, which is committed once it holds enough, once its first
    // base has waited long enough, or once it wrote what it held.
    for (InPlaceWatch& watch : in_place_) {
      if (watch.file != nullptr) watch.file->set_watch(nullptr);
      watch.file = nullptr;
    }
    holding_ = false;
    CloseSection(where);
    active_ = false;
    ++batch_bases_;
    batch_numbers_.push_back(header_.base);
    batch_sections_.push_back(section_at_);
    if (flushed_ || cannot_hold_ || deferred_bytes_ >= kBatchHoldBytes / 2 ||
        deferred_files_.size() >= kBatchFiles ||
        files_.host().Milliseconds() - batch_started_ >= kBatchMilliseconds) {
      CommitBatch(where);
    }
    return;
  }
  pending_.clear();
  if (memory_) {
    memory_bytes_.clear();
  } else if (file_.is_open() && end_ > 0) {
    if (int err = file_.Truncate(0); err != 0) {
      FailIo(DosErrorFromErrno(err), where, Failed("write", err));
    }
    // The emptied journal reaches the disk before the base is shown complete: a power cut from
    // here on keeps the base as the run left it.
    SyncJournal(where);
  }
  active_ = false;
  end_ = 0;
}

std::vector<std::string> BaseJournal::PutBackInProgress() {
  if ((framed_ || joined_) && !settled_any_ && (active_ || batch_bases_ > 0)) SettleBatch();
  if (settled_any_) {
    // What SettleBatch put back, told now, after the failure.
    settled_any_ = false;
    std::vector<std::string> not_put_back;
    for (const PutBackResult& result : settled_) {
      if (result.outcome == PutBackOutcome::kFailed) {
        keep_ = true;
        not_put_back.push_back(result.file.empty() ? path_ : result.file);
      } else if (result.outcome != PutBackOutcome::kPutBack && report_ != nullptr) {
        try {
          report_->PutBackFound(path_, result);
        } catch (const IoFailure&) {
          // The console is gone.
        }
      }
    }
    settled_.clear();
    return not_put_back;
  }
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
  if (created_ && !keep_ && !active_ && batch_bases_ == 0 && files_.host().Remove(path_) == 0 &&
      folder_synced_) {
    static_cast<void>(files_.SyncFolderOf(DosPath(), path_));  // the next run removes it
  }
}

// ---- An importer's batch of bases, one appending unit; ECHOFILER's erases what its bases read at
// the commit.

bool BaseJournal::Duplicate(const RecordFile& file, FileWatch& watch) {
  watch.dos_path = file.dos_path();
  watch.host_path = file.host_path();
  if (watch.own.is_open()) return true;
  int copy = -1;
  if (!file.is_open() || files_.host().Duplicate(file.handle(), copy) != 0) return false;
  watch.own = HostFile(files_.host(), copy);
  return true;
}

bool BaseJournal::StartJoined(RecordFile& extended, const std::source_location& where) {
  if (active_) throw std::logic_error("a base is in progress");
  if (path_.empty()) throw std::logic_error("journal not started");
  auto watch = std::make_unique<FileWatch>();
  watch->journal = this;
  watch->in_batch = true;
  if (!Duplicate(extended, *watch)) return false;
  header_ = JournalHeader();
  header_.fbases = IdentityOf(files_.host(), fbases_host_);
  AppendingEntry& entry = header_.entry.emplace<AppendingEntry>();
  entry.joins = true;
  entry.files.push_back(FileOf(extended, FileRole::kExtended, where));
  header_.nonce = NewNonce();
  watch->identity = entry.files[0].identity;
  watch->from = watch->start = entry.files[0].from();
  watch->written = Digest(header_.nonce);
  watch->file = &extended;
  extended.set_watch(watch.get());
  batch_watches_.push_back(std::move(watch));
  joined_ = true;
  written_ = false;
  unsynced_ = false;
  end_ = 0;
  section_at_ = 0;
  joined_deferred_ = 0;
  pending_ = EncodeJournalHeader(header_);
  header_size_ = pending_.size();
  batch_started_ = files_.host().Milliseconds();
  return true;
}

void BaseJournal::Join(const AppendingBase& appending, const std::source_location& where) {
  if (active_) throw std::logic_error("a base is in progress");
  const BaseToChange& base = appending.base;
  JoinedBase joined;
  joined.join.base = base.number;
  joined.join.base_image.assign(reinterpret_cast<const char*>(base.image.data()),
                                base.image.size());
  joined.join.dir_place = base.dir_place;
  auto watch = std::make_unique<FileWatch>();
  watch->journal = this;
  watch->in_batch = true;
  if (base.dir_created) {
    joined.join.dir.role = FileRole::kBaseDir;
    joined.join.dir.created = true;
  } else {
    joined.join.dir = FileOf(appending.dir, FileRole::kBaseDir, where);
    watch->identity = joined.join.dir.identity;
    if (!Duplicate(appending.dir, *watch)) {
      FailIo(kErrGeneralFailure, where,
             {"open", appending.dir.dos_path(), appending.dir.host_path(), ENOSYS});
    }
  }
  joined.at = end_ + pending_.size();
  joined.extended_deferred = batch_watches_.front()->held.size();
  watch->from = watch->start = joined.join.dir.from();
  watch->written = Digest(header_.nonce);
  pending_ += EncodeJournalJoin(joined.join, header_.nonce);
  header_.base = base.number;
  active_ = true;
  joined_bases_.push_back(std::move(joined));
  FileWatch& dir = *watch;
  batch_watches_.push_back(std::move(watch));
  // A .DIR file about to be created is a change: the join that removes it comes first.
  if (base.dir_created) WriteJournal(where);
  dir.file = &appending.dir;
  appending.dir.set_watch(&dir);
}

void BaseJournal::BeforeOpening(std::string_view dir_path, const std::source_location& where) {
  if (!joined_ || active_ || batch_bases_ == 0) return;
  DosResult<std::string> host_path = files_.HostPathOf(dir_path);
  if (host_path.failed()) return;
  const FileIdentity identity = IdentityOf(files_.host(), host_path.value());
  if (identity == FileIdentity()) return;
  for (const std::unique_ptr<FileWatch>& watch : batch_watches_) {
    if (watch->identity == identity) {
      CommitBatch(where);
      return;
    }
  }
}

void BaseJournal::BeforeReadingFolder(std::string_view download_path,
                                      const std::source_location& where) {
  if (!joined_ || active_ || batch_bases_ == 0 || batch_erasures_.empty()) return;
  auto folder_of = [this](std::string_view dos_path) -> FileIdentity {
    DosResult<std::string> host_path = files_.HostPathOf(dos_path);
    HostFileInfo info;
    if (host_path.failed() || files_.host().Stat(host_path.value(), info) != 0 ||
        info.kind != HostFileKind::kDirectory) {
      return {};
    }
    return {info.device, info.inode};
  };
  const FileIdentity folder = folder_of(download_path);
  if (folder == FileIdentity()) return;
  for (const auto& [base, erasures] : batch_erasures_) {
    if (folder_of(erasures.download_path) == folder) {
      CommitBatch(where);
      return;
    }
  }
}

void BaseJournal::JoinedDeferred(const std::source_location& where) {
  if (joined_deferred_ < kHoldBytes) return;
  if (joined_bases_.size() == 1) {
    AnnounceJoined(where);
  } else {
    RestartJoined(where);
  }
}

void BaseJournal::AnnounceJoined(const std::source_location& where) {
  std::vector<FileWatch*> files;
  for (const std::unique_ptr<FileWatch>& watch : batch_watches_) files.push_back(watch.get());
  AnnounceWatches(files, files, where);
  joined_deferred_ = 0;
}

void BaseJournal::RestartJoined(const std::source_location& where) {
  // The bases before the one in progress are committed without it: its bytes wait aside (its
  // .DIR file, in the journal, is announced with nothing written).
  JoinedBase in_progress = joined_bases_.back();
  FileWatch& extended = *batch_watches_.front();
  FileWatch& dir = *batch_watches_.back();
  std::string extended_own = extended.held.substr(in_progress.extended_deferred);
  extended.held.resize(in_progress.extended_deferred);
  std::string dir_own = std::move(dir.held);
  dir.held.clear();
  std::optional<std::uint64_t> restart_at;  // where the restart is written
  try {
    AnnounceJoined(where);
    SyncJoined(where);
    // What the bases before erase goes before the restart, which says they are all done.
    EraseJoined(where);
    restart_at = end_;
    // Then the batch starts again, from EXTENDED.DAT as it is now, with that base alone: on disk
    // before the bases before are shown complete.
    JournalFile& first = std::get<AppendingEntry>(header_.entry).files.front();
    if (extended.start != first.from()) {
      first.length = extended.start;
      first.tail.clear();
    }
    JournalJoin restart;
    restart.dir = first;
    pending_ += EncodeJournalJoin(restart, header_.nonce);
    in_progress.at = end_ + pending_.size();
    in_progress.extended_deferred = 0;
    pending_ += EncodeJournalJoin(in_progress.join, header_.nonce);
    WriteJournal(where);
  } catch (...) {
    // Put back as a whole, the bases before with it (none of them was shown complete), from a
    // journal without the restart, which names the files the batch still holds.
    commit_broken_ = true;
    if (restart_at) {
      pending_.clear();
      end_ = *restart_at;
      if (memory_) {
        memory_bytes_.resize(static_cast<std::size_t>(end_));
      } else if (file_.is_open()) {
        file_.Truncate(end_);
      }
    }
    throw;
  }
  extended.from = extended.start;
  extended.written = Digest(header_.nonce);
  extended.page_head.clear();
  extended.held = std::move(extended_own);
  dir.held = std::move(dir_own);
  for (std::size_t i = 1; i + 1 < batch_watches_.size(); ++i) {
    FileWatch& done = *batch_watches_[i];
    if (done.file != nullptr) done.file->set_watch(nullptr);
    if (int err = done.own.Close(); err != 0) {
      FailIo(DosErrorFromErrno(err), where, {"close", done.dos_path, done.host_path, err});
    }
  }
  batch_watches_.erase(batch_watches_.begin() + 1, batch_watches_.end() - 1);
  joined_bases_.assign(1, std::move(in_progress));
  joined_deferred_ = extended.held.size() + dir.held.size();
  batch_started_ = files_.host().Milliseconds();
  EndBatch(batch_numbers_.size());
}

void BaseJournal::SyncJoined(const std::source_location& where) {
  std::vector<BatchFile> written;
  for (const std::unique_ptr<FileWatch>& watch : batch_watches_) {
    if (watch->wrote) {
      written.push_back({&watch->own, watch->identity.device, &watch->dos_path, &watch->host_path});
    }
  }
  SyncBatchFiles(written, where);
  for (const std::unique_ptr<FileWatch>& watch : batch_watches_) watch->wrote = false;
}

void BaseJournal::EmptyJournal(const std::source_location& where) {
  if (memory_) {
    memory_bytes_.clear();
  } else if (file_.is_open() && end_ > 0) {
    if (int err = file_.Truncate(0); err != 0) {
      FailIo(DosErrorFromErrno(err), where, Failed("write", err));
    }
    SyncJournal(where);
  }
  end_ = 0;
  unsynced_ = false;
}

void BaseJournal::CommitJoined(const std::source_location& where) {
  if (batch_bases_ == 0 || active_ || commit_broken_) return;
  // The journal on disk, then EXTENDED.DAT's writes and each .DIR file's, then their files on
  // disk, and only then the journal emptied, on disk before any base of the batch is shown
  // complete.
  try {
    AnnounceJoined(where);
    SyncJoined(where);
    EraseJoined(where);
    for (const std::unique_ptr<FileWatch>& watch : batch_watches_) {
      if (int err = watch->own.Close(); err != 0) {
        FailIo(DosErrorFromErrno(err), where, {"close", watch->dos_path, watch->host_path, err});
      }
    }
    EmptyJournal(where);
  } catch (...) {
    commit_broken_ = true;
    throw;
  }
  EndJoined();
  EndBatch(batch_numbers_.size());
}

void BaseJournal::NoteBatchErasures(BaseErasures erasures) {
  if (!joined_ || !active_) throw std::logic_error("no base of a batch in progress");
  erasures_in_progress_ = std::move(erasures);
}

void BaseJournal::EraseJoined(const std::source_location& where) {
  if (batch_erasures_.empty()) return;
  std::vector<BatchErasure> list;
  for (const auto& [base, erasures] : batch_erasures_) {
    for (const TicToErase& file : erasures.files) {
      list.push_back({base, erasures.listing->journal_byte, file.name, file.identity});
    }
  }
  // On disk before the first file goes: from here on the batch's bases are complete.
  pending_ += EncodeJournalBatchErasures(list, header_.nonce);
  WriteJournal(where);
  // Each folder erased from reaches the disk once, after its last erase, and every one of them
  // before the journal is emptied.
  std::vector<const PinnedFolder*> folders;
  std::vector<std::string> erased_paths;
  // A failure from here on has the batch put back, which finishes its erasures and syncs each
  // folder they were made in, erased by the run or not.
  EraseListed(folders, erased_paths, where);
  if (DosResult<> synced = files_.SyncErasedFolders(folders, erased_paths); synced.failed()) {
    FailIo(std::move(synced), where);
  }
  batch_erasures_.clear();
}

void BaseJournal::EraseListed(std::vector<const PinnedFolder*>& folders,
                              std::vector<std::string>& erased_paths,
                              const std::source_location& where) {
  for (auto& [base, erasures] : batch_erasures_) {
    for (const TicToErase& file : erasures.files) {
      const std::string dos_path = erasures.download_path + file.name;
      HostFileInfo read;
      read.device = file.identity.device;
      read.inode = file.identity.inode;
      DosResult<DosFileSystem::Erased> erased =
          files_.EraseIfStill(dos_path, read, erasures.folder, /*sync_folder=*/false);
      if (erased.failed()) FailIo(std::move(erased), where);
      if (erased.value() == DosFileSystem::Erased::kReplaced) {
        if (erasure_left_) erasure_left_(dos_path, *erasures.listing);
      } else if (folders.empty() || folders.back() != &erasures.folder) {
        folders.push_back(&erasures.folder);
        erased_paths.push_back(dos_path);
      }
    }
  }
}

void BaseJournal::RemoveMadeDir(const JoinedBase& base, const FileWatch& dir) {
  if (!base.join.dir.created || dir.identity == FileIdentity()) return;
  HostFileInfo info;
  Host& host = files_.host();
  if (host.StatLink(dir.host_path, info) == 0 && info.kind == HostFileKind::kRegular &&
      FileIdentity{info.device, info.inode} == dir.identity && info.size == 0 &&
      host.Remove(dir.host_path) == 0) {
    static_cast<void>(files_.SyncFolderOf(dir.dos_path, dir.host_path));
    files_.NoteHostRemoved();
  }
}

void BaseJournal::EndSettledJoined() {
  const bool complete = !settled_.empty() && settled_.back().batch_complete;
  if (batch_bases_ > 0) EndBatch(complete ? batch_numbers_.size() : 0);
}

void BaseJournal::EndJoined() {
  for (const std::unique_ptr<FileWatch>& watch : batch_watches_) {
    if (watch->file != nullptr) watch->file->set_watch(nullptr);
  }
  batch_watches_.clear();
  joined_bases_.clear();
  joined_deferred_ = 0;
  joined_ = false;
  active_ = false;
  pending_.clear();
  erasures_in_progress_.reset();
  batch_erasures_.clear();
}

void BaseJournal::PutBackJoined() {
  if (end_ == 0) {
    // Nothing of the batch's journal was written, so nothing of it was changed.
    EndJoined();
    return;
  }
  PutBackResult result;
  try {
    Append(std::source_location::current());  // the journal as the run left it, to be read
    std::vector<KnownWrites> known;
    for (const std::unique_ptr<FileWatch>& watch : batch_watches_) {
      known.push_back({watch->start, watch->written.Value(), watch->held});
    }
    for (const std::unique_ptr<FileWatch>& watch : batch_watches_) watch->own.Close();
    result = PutBackJournal(
        files_, place_,
        [this](std::uint64_t offset, std::span<std::byte> into, std::size_t& count) {
          return ReadAt(offset, into, count);
        },
        &known);
  } catch (...) {
    result = PutBackResult{};
    result.outcome = PutBackOutcome::kFailed;
  }
  if (result.removed_any) files_.NoteHostRemoved();
  if (result.outcome == PutBackOutcome::kFailed) {
    keep_ = true;  // the journal on disk is for the next run
  } else {
    end_ = 0;
    if (memory_) {
      memory_bytes_.clear();
    } else if (file_.is_open()) {
      file_.Truncate(0);
    }
  }
  settled_.push_back(std::move(result));
  settled_any_ = true;
  EndJoined();
}

void BaseJournal::SettleJoined() {
  if (active_) {
    active_ = false;
    erasures_in_progress_.reset();  // the base in progress erases nothing
    if (joined_bases_.size() == 1 || commit_broken_) {
      // The base in progress is the batch's only one (it may have written parts), or the batch
      // failed to start again from it: the batch is put back, which is that base (with the
      // bases before it, not yet shown complete, in the second case). Bases before it whose
      // erasures were listed are complete: the put-back finishes those, and only a .DIR file the
      // base in progress made (it wrote nothing else) is removed.
      const JoinedBase in_progress = joined_bases_.back();
      const FileWatch& dir = *batch_watches_.back();
      const std::string dir_path = dir.host_path;
      const FileIdentity dir_identity = dir.identity;
      PutBackJoined();
      if (!settled_.empty() && settled_.back().batch_complete) {
        FileWatch made;
        made.host_path = dir_path;
        made.identity = dir_identity;
        RemoveMadeDir(in_progress, made);
      }
      EndSettledJoined();
      return;
    }
    // A later base wrote nothing (one that would have was made the batch's first): its held
    // bytes are dropped, a .DIR file it made removed, and its join leaves the journal.
    const JoinedBase in_progress = joined_bases_.back();
    FileWatch& extended = *batch_watches_.front();
    if (extended.held.size() > in_progress.extended_deferred) {
      extended.held.resize(in_progress.extended_deferred);
    }
    FileWatch& dir = *batch_watches_.back();
    if (dir.file != nullptr) dir.file->set_watch(nullptr);
    dir.file = nullptr;
    dir.own.Close();
    RemoveMadeDir(in_progress, dir);
    batch_watches_.pop_back();
    joined_bases_.pop_back();
    joined_deferred_ = 0;
    for (const std::unique_ptr<FileWatch>& watch : batch_watches_) {
      joined_deferred_ += watch->held.size();
    }
    if (in_progress.at >= end_) {
      pending_.resize(static_cast<std::size_t>(in_progress.at - end_));
    } else {
      pending_.clear();
      end_ = in_progress.at;
      if (memory_) {
        memory_bytes_.resize(static_cast<std::size_t>(end_));
      } else if (file_.is_open()) {
        file_.Truncate(end_);
      }
    }
  }
  if (batch_bases_ == 0) {
    EndJoined();
    return;
  }
  if (!commit_broken_) {
    try {
      CommitJoined(std::source_location::current());
      return;
    } catch (const IoFailure& failure) {
      commit_failure_ = failure;
    } catch (...) {
      // Out of memory, say: the run's own failure is what it reports.
    }
  }
  // The commit failed: the whole batch is put back, or, once its erasures were listed, its
  // erasures finished.
  PutBackJoined();
  EndSettledJoined();
}

}  // namespace bbs
