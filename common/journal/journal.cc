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

FileIdentity IdentityOf(Host& host, const std::string& path) {
  HostFileInfo info;
  if (host.Stat(path, info) != 0) return {};
  return {info.device, info.inode};
}

std::string Reason(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = LowerAscii(text[0]);
  return text;
}

}  // namespace

BaseJournal::BaseJournal(DosFileSystem& files) : files_(files) {
  for (std::size_t i = 0; i < 2; ++i) {
    watches_[i].journal = this;
    watches_[i].index = i;
  }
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
  if (handle_ < 0) return 0;
  return files_.host().Read(handle_, offset, into, count);
}

std::optional<std::uint32_t> BaseJournal::Start(JournalReport& report, std::string_view data_path,
                                                std::string_view fbases_path,
                                                const std::source_location& where) {
  report_ = &report;
  place_.data_path = data_path;
  place_.fbases_path = fbases_path;
  std::string dos_path(data_path);
  dos_path += kJournalName;
  if (DosError err = files_.HostPathOf(dos_path, path_); err != 0) {
    FailIo(err, where, files_.Failed("open"));
  }
  if (DosError err = files_.HostPathOf(fbases_path, fbases_host_); err != 0) {
    FailIo(err, where, files_.Failed("open"));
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
    CannotJournal("not a regular file");
    return std::nullopt;
  }
  int handle = -1;
  if (err = host.Open(path_, OpenMode::kReadOnly, handle); err != 0) {
    CannotJournal(Reason(err));
    return std::nullopt;
  }
  PutBackResult result = PutBackJournal(
      files_, place_,
      [&host, handle](std::uint64_t offset, std::span<std::byte> into, std::size_t& count) {
        return host.Read(handle, offset, into, count);
      });
  host.Close(handle);
  files_.NoteHostRemoved();  // any file putting back removed
  if (result.outcome == PutBackOutcome::kFailed) {
    // The journal stays, so that a later run can try again; nothing else is done.
    keep_ = true;
    report.NotPutBack({result.file.empty() ? path_ : result.file});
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
  if (memory_ || handle_ >= 0) return;
  int handle = -1;
  int err = files_.host().Open(path_, OpenMode::kCreateNew, handle);
  if (err == EEXIST) {
    HostFileInfo info;
    if (files_.host().StatLink(path_, info) == 0 && info.kind != HostFileKind::kRegular) {
      CannotJournal("not a regular file");
      return;
    }
  }
  if (err != 0) {
    CannotJournal(Reason(err));
    return;
  }
  handle_ = handle;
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
  int err = files_.host().Write(handle_, offset,
                                std::as_bytes(std::span(bytes.data(), bytes.size())), put);
  if (err != 0) FailIo(DosErrorFromErrno(err), where, Failed("write", err));
  if (put != bytes.size()) FailIo(kErrIncompleteWrite, where, Failed("write", 0));
}

void BaseJournal::Begin(const std::source_location& where) {
  if (active_) throw std::logic_error("a base is in progress");
  if (path_.empty()) throw std::logic_error("journal not started");
  header_.nonce = NewNonce();
  // The base in progress from here on, even if writing its journal fails half way: putting it
  // back then finds every file as it was.
  active_ = true;
  sequence_ = 0;
  std::string bytes = EncodeJournalHeader(header_);
  header_size_ = bytes.size();
  WriteAt(0, bytes, where);
  end_ = bytes.size();
}

template <typename Entry>
Entry& BaseJournal::StartHeader(const BaseToChange& base) {
  header_ = JournalHeader();
  header_.base = base.number;
  header_.base_image.assign(reinterpret_cast<const char*>(base.image.data()), base.image.size());
  header_.dir_in_download = base.dir_in_download;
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
      file.identity = IdentityOf(files_.host(), open.host_path());
      file.length = open.Length();
      const std::uint64_t whole = static_cast<std::uint64_t>(open.Count()) * open.record_size();
      if (whole < file.length) {
        // A partial record at the end: an append writes over it, so it is kept here.
        Host& host = files_.host();
        int handle = -1;
        if (int err = host.Open(open.host_path(), OpenMode::kReadOnly, handle); err != 0) {
          FailIo(DosErrorFromErrno(err), where, {"read", open.dos_path(), open.host_path(), err});
        }
        file.tail.assign(static_cast<std::size_t>(file.length - whole), '\0');
        std::size_t got = 0;
        int err =
            host.Read(handle, whole,
                      std::as_writable_bytes(std::span(file.tail.data(), file.tail.size())), got);
        host.Close(handle);
        if (err != 0 || got != file.tail.size()) {
          FailIo(kErrGeneralFailure, where, {"read", open.dos_path(), open.host_path(), err});
        }
      }
    }
    watches_[i].end = file.from();
    entry.files.push_back(std::move(file));
  }
  Begin(where);
  for (std::size_t i = 0; i < 2; ++i) {
    watches_[i].digest = watches_[i].before = Digest(header_.nonce);
    watches_[i].active = true;
    files[i]->set_watch(&watches_[i]);
  }
}

void BaseJournal::BeginToggling(TogglingBase toggling, const std::source_location& where) {
  const BaseToChange& base = toggling.base;
  TogglingEntry& entry = StartHeader<TogglingEntry>(base);
  entry.dir_created = base.dir_created;
  if (!base.dir_created) entry.dir = IdentityOf(files_.host(), toggling.dir.host_path());
  entry.acs_set = !toggling.acs_field.empty();
  entry.acs = std::move(toggling.acs_field);
  Begin(where);
}

void BaseJournal::WriteSlot(const std::source_location& where) {
  const std::size_t file_count = std::get<AppendingEntry>(header_.entry).files.size();
  JournalSlot slot;
  slot.sequence = ++sequence_;
  for (std::size_t i = 0; i < file_count; ++i) {
    slot.states.push_back({watches_[i].end, watches_[i].digest.Value()});
  }
  const std::size_t slot_bytes = JournalSlotBytes(file_count);
  WriteAt(header_size_ + (sequence_ % 2) * slot_bytes, EncodeJournalSlot(slot, header_.nonce),
          where);
}

void BaseJournal::FileWatch::BeforeWrite(std::uint64_t offset, std::span<const std::byte> data) {
  if (!active || !journal->active_) return;
  if (offset != end) throw std::logic_error("a journaled record file is only appended to");
  before = digest;
  digest.Add(data);
  end += data.size();
  journal->WriteSlot(std::source_location::current());
}

void BaseJournal::FileWatch::AfterFailedWrite(std::uint64_t offset, std::span<const std::byte> data,
                                              std::size_t put, std::uint64_t length) {
  if (!active || !journal->active_) return;
  // What the file holds from where the run writes from: what it wrote before this write, the
  // part of this write that stayed, and any bytes of the old partial record after it.
  const JournalFile& file = std::get<AppendingEntry>(journal->header_.entry).files[index];
  const std::uint64_t kept = length > offset ? std::min<std::uint64_t>(put, length - offset) : 0;
  Digest redone = before;
  redone.Add(data.first(static_cast<std::size_t>(kept)));
  const std::uint64_t after = offset + kept;
  if (offset == file.from() && length > after && after - file.from() < file.tail.size()) {
    const std::size_t from_tail = static_cast<std::size_t>(after - file.from());
    redone.Add(std::string_view(file.tail).substr(
        from_tail, static_cast<std::size_t>(
                       std::min<std::uint64_t>(length - after, file.tail.size() - from_tail))));
  }
  digest = redone;
  end = length;
  journal->WriteSlot(std::source_location::current());
}

void BaseJournal::NoteToggled(std::uint64_t first, std::uint32_t count,
                              std::vector<std::uint8_t> bits, std::uint64_t key,
                              const std::source_location& where) {
  JournalBlock block;
  block.first = first;
  block.count = count;
  block.bits = std::move(bits);
  block.digest = key;
  std::string bytes = EncodeJournalBlock(block, header_.nonce);
  // Only a block whose bits are in the journal is put back; its records are not written yet.
  WriteAt(end_, bytes, where);
  end_ += bytes.size();
}

void BaseJournal::NoteErasures(const std::vector<std::string>& names,
                               const std::source_location& where) {
  if (!active_) return;
  files_.SettlePending();  // every record is out before the list says the base is complete
  const std::size_t file_count = std::get<AppendingEntry>(header_.entry).files.size();
  WriteAt(header_size_ + 2 * JournalSlotBytes(file_count),
          EncodeJournalErasures(names, header_.nonce), where);
}

void BaseJournal::EndBase(const std::source_location& where) {
  if (!active_) return;
  files_.SettlePending();  // the base's records reach the files before it counts as complete
  if (memory_) {
    memory_bytes_.clear();
  } else if (handle_ >= 0) {
    if (int err = files_.host().Truncate(handle_, 0); err != 0) {
      FailIo(DosErrorFromErrno(err), where, Failed("write", err));
    }
  }
  active_ = false;
  for (FileWatch& watch : watches_) watch.active = false;
  end_ = 0;
}

std::vector<std::string> BaseJournal::PutBackInProgress() {
  if (!active_) return {};
  active_ = false;
  for (FileWatch& watch : watches_) watch.active = false;
  PutBackResult result;
  try {
    result = PutBackJournal(files_, place_,
                            [this](std::uint64_t offset, std::span<std::byte> into,
                                   std::size_t& count) { return ReadAt(offset, into, count); });
  } catch (...) {
    keep_ = true;  // out of memory, say: the journal on disk is for the next run
    return {};
  }
  if (result.removed_any) files_.NoteHostRemoved();
  if (result.outcome != PutBackOutcome::kFailed) {
    if (memory_) {
      memory_bytes_.clear();
    } else if (handle_ >= 0) {
      files_.host().Truncate(handle_, 0);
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
  if (handle_ >= 0) {
    files_.host().Close(handle_);
    handle_ = -1;
  }
  // Nothing is left of this run's journal; should the removal fail, the next run removes the
  // empty journal it finds.
  if (created_ && !keep_ && !active_) files_.host().Remove(path_);
}

}  // namespace bbs
