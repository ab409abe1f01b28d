#include "common/journal/pack_journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "common/format/bbs_files.h"
#include "common/format/record_file.h"
#include "common/format/records.h"
#include "common/host/failure.h"
#include "common/util/crc32.h"
#include "common/util/paths.h"

namespace bbs {

// The journal's bytes, little-endian:
//   intent:  "BBSPAK1" 0, u64 FBASES.DAT's device, u64 its inode, u32 file count, then per file
//            u8 folder (0 data path, 1 download path), u32 base, u8 name length, the name;
//            u32 CRC-32 of all before it
//   commit:  "BBSPAKC" 0, per file the original's device, inode, size and time of change and the
//            new file's device, inode and size (u64 each); u32 CRC-32 of the intent and all of the
//            commit before it
namespace {

constexpr std::string_view kIntentMagic{"BBSPAK1\0", 8};
constexpr std::string_view kCommitMagic{"BBSPAKC\0", 8};
constexpr std::size_t kMaxNameBytes = 64;
constexpr std::uint32_t kMaxFiles = 1u << 17;

void Put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t CrcOf(std::string_view bytes) {
  Crc32 crc;
  crc.Add(bytes);
  return crc.value();
}

// Reads from a string a field at a time, no further than its end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool Get(std::uint64_t& value, int bytes) {
    if (bytes_.size() - at_ < static_cast<std::size_t>(bytes)) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) {
      value |= std::uint64_t{static_cast<unsigned char>(bytes_[at_ + i])} << (8 * i);
    }
    at_ += bytes;
    return true;
  }
  bool Text(std::string& text, std::size_t size) {
    if (bytes_.size() - at_ < size) return false;
    text.assign(bytes_.substr(at_, size));
    at_ += size;
    return true;
  }
  std::size_t at() const { return at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace

PackIdentity PackIdentityOf(const HostFileInfo& info) {
  return {info.device, info.inode, info.size, info.modified_ns};
}

bool IsPackableName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  }
  const BbsFileKind kind = KindOfFileName(name);
  return kind == BbsFileKind::kDir || kind == BbsFileKind::kExtended;
}

std::string EncodePackIntent(const PackIdentity& fbases, const std::vector<PackFile>& files) {
  std::string out(kIntentMagic);
  Put(out, fbases.device, 8);
  Put(out, fbases.inode, 8);
  Put(out, files.size(), 4);
  for (const PackFile& file : files) {
    Put(out, static_cast<std::uint8_t>(file.folder), 1);
    Put(out, file.base, 4);
    Put(out, file.name.size(), 1);
    out += file.name;
  }
  Put(out, CrcOf(out), 4);
  return out;
}

std::string EncodePackCommit(const std::vector<PackFile>& files, std::string_view intent) {
  std::string out(kCommitMagic);
  for (const PackFile& file : files) {
    Put(out, file.original.device, 8);
    Put(out, file.original.inode, 8);
    Put(out, file.original.size, 8);
    Put(out, static_cast<std::uint64_t>(file.original.modified_ns), 8);
    Put(out, file.replacement.device, 8);
    Put(out, file.replacement.inode, 8);
    Put(out, file.replacement.size, 8);
  }
  std::string both(intent);
  both += out;
  Put(out, CrcOf(both), 4);
  return out;
}

ParsedPackJournal ParsePackJournal(std::string_view bytes) {
  ParsedPackJournal parsed;
  Reader in(bytes);
  std::string magic;
  std::uint64_t count = 0;
  if (!in.Text(magic, kIntentMagic.size()) || magic != kIntentMagic ||
      !in.Get(parsed.fbases.device, 8) || !in.Get(parsed.fbases.inode, 8) || !in.Get(count, 4) ||
      count > kMaxFiles) {
    return parsed;
  }
  std::vector<PackFile> files;
  for (std::uint64_t i = 0; i < count; ++i) {
    PackFile file;
    std::uint64_t folder = 0, base = 0, size = 0;
    if (!in.Get(folder, 1) || !in.Get(base, 4) || !in.Get(size, 1) || !in.Text(file.name, size)) {
      return parsed;
    }
    if (folder > 1 || !IsPackableName(file.name)) return parsed;
    file.folder = static_cast<PackFolder>(folder);
    file.base = static_cast<std::uint32_t>(base);
    files.push_back(std::move(file));
  }
  const std::size_t intent_end = in.at();
  std::uint64_t crc = 0;
  if (!in.Get(crc, 4) || crc != CrcOf(bytes.substr(0, intent_end))) return parsed;
  parsed.files = std::move(files);
  parsed.state = ParsedPackJournal::State::kIntent;
  if (!in.Text(magic, kCommitMagic.size()) || magic != kCommitMagic) return parsed;
  for (PackFile& file : parsed.files) {
    std::uint64_t modified = 0;
    if (!in.Get(file.original.device, 8) || !in.Get(file.original.inode, 8) ||
        !in.Get(file.original.size, 8) || !in.Get(modified, 8) ||
        !in.Get(file.replacement.device, 8) || !in.Get(file.replacement.inode, 8) ||
        !in.Get(file.replacement.size, 8)) {
      return parsed;
    }
    file.original.modified_ns = static_cast<std::int64_t>(modified);
  }
  const std::size_t commit_end = in.at();
  if (!in.Get(crc, 4) || crc != CrcOf(bytes.substr(0, commit_end))) return parsed;
  parsed.state = ParsedPackJournal::State::kCommitted;
  return parsed;
}

namespace {

// A folder held open by its handle for the settling of a journal.
class OpenFolder {
 public:
  OpenFolder(Host& host, const std::string& path) : host_(host) {
    error_ = host.OpenDirectory(path, handle_);
    if (error_ != 0) handle_ = -1;
  }
  ~OpenFolder() {
    if (handle_ >= 0) host_.CloseDirectory(handle_);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int handle() const { return handle_; }
  int error() const { return error_; }

 private:
  Host& host_;
  int handle_ = -1;
  int error_ = 0;
};

bool SameFile(const HostFileInfo& info, const PackIdentity& identity, bool with_time) {
  return info.kind == HostFileKind::kRegular && info.device == identity.device &&
         info.inode == identity.inode && info.size == identity.size &&
         (!with_time || info.modified_ns == identity.modified_ns) && identity.device != 0 &&
         identity.inode != 0;
}

// Whether info is the very file identity names, whatever its size and time of change now.
bool IsFile(const HostFileInfo& info, const PackIdentity& identity) {
  return info.kind == HostFileKind::kRegular && info.device == identity.device &&
         info.inode == identity.inode && identity.device != 0 && identity.inode != 0;
}

[[noreturn]] void FailOn(int err, std::string_view operation, const std::string& path,
                         const std::source_location& where) {
  FailIo(DosErrorFromErrno(err), where, {std::string(operation), path, path, err});
}

// The host's errno of a sync that failed; 0 when done.
int HostErrorOf(const DosResult<>& synced) {
  return synced.failed() ? synced.file().host_error : 0;
}

// The host path of a DOS path; empty when it names none.
std::string HostPathOrNone(DosFileSystem& files, std::string_view dos_path) {
  DosResult<std::string> host_path = files.HostPathOf(dos_path);
  return host_path.failed() ? std::string() : std::move(host_path.value());
}

}  // namespace

PackSettled SettlePackJournal(DosFileSystem& files, std::string_view data_path,
                              std::string_view fbases_dos_path, int fbases_handle,
                              const std::source_location& where) {
  Host& host = files.host();
  PackSettled settled;
  const std::string data_folder = HostPathOrNone(files, data_path);
  if (data_folder.empty()) return settled;
  std::string journal_path = JoinHostPath(data_folder, kPackJournalName);
  settled.journal_path = journal_path;
  HostFileInfo info;
  if (host.StatLink(journal_path, info) != 0 || info.kind != HostFileKind::kRegular) {
    return settled;  // none, or not a file the tools made: never opened
  }
  std::string bytes;
  {
    HostFile journal(host, journal_path, OpenMode::kReadOnly);
    if (!journal.is_open()) FailOn(journal.error(), "open", journal_path, where);
    std::uint64_t size = 0;
    if (int err = journal.Size(size); err != 0) FailOn(err, "read", journal_path, where);
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxPackJournalBytes)));
    std::size_t count = 0;
    if (int err = journal.Read(0, std::as_writable_bytes(std::span(bytes)), count); err != 0) {
      FailOn(err, "read", journal_path, where);
    }
    bytes.resize(count);
  }
  ParsedPackJournal parsed = ParsePackJournal(bytes);
  HostFileInfo fbases;
  if (int err = host.Identify(fbases_handle, fbases); err != 0) {
    FailOn(err, "read", std::string(fbases_dos_path), where);
  }
  auto remove_journal = [&] {
    if (int err = host.Remove(journal_path); err != 0 && err != ENOENT) {
      FailOn(err, "erase", journal_path, where);
    }
    static_cast<void>(files.SyncFolderOf(journal_path, journal_path));
  };
  if (parsed.state != ParsedPackJournal::State::kTorn &&
      (parsed.fbases.device != fbases.device || parsed.fbases.inode != fbases.inode ||
       parsed.fbases.device == 0)) {
    remove_journal();
    settled.outcome = PackSettled::Outcome::kNotObeyed;
    return settled;
  }
  // Each file's folder, as this installation names it.
  std::vector<std::string> folders;
  RecordFile bases(files, file_base::kSize);
  for (const PackFile& file : parsed.files) {
    std::string folder;
    if (file.folder == PackFolder::kDataPath) {
      folder = data_folder;
    } else {
      if (!bases.is_open()) bases.OpenReadOnly(fbases_dos_path);
      std::array<std::byte, file_base::kSize> image;
      if (file.base >= 1 && file.base <= bases.Count()) {
        bases.Seek(file.base - 1);
        bases.Read(image);
        const std::string download = FileBaseRecord::Decode(image).download_path();
        folder = HostPathOrNone(files, download);
      }
    }
    folders.push_back(folder);
  }
  if (bases.is_open()) bases.Close();
  const bool committed = parsed.state == ParsedPackJournal::State::kCommitted;
  if (committed) {
    // Each file done (its new file in place, whatever the BBS wrote to it since), pending (both
    // as named) or changed: neither, so that its pack cannot be finished (its new file gone, or
    // its original written since).
    bool any_done = false;
    bool any_changed = false;
    std::vector<bool> pending(parsed.files.size(), false);
    // A file whose folder cannot be reached here (a drive not mapped, a folder that cannot be
    // opened) can be neither finished nor given up: the run stops, the journal kept for a run
    // that reaches it, rather than rename the others around it.
    auto reach = [&](std::size_t i, OpenFolder& folder) {
      if (folders[i].empty()) FailOn(ENOENT, "open", parsed.files[i].name, where);
      if (folder.handle() < 0) FailOn(folder.error(), "open", folders[i], where);
    };
    for (std::size_t i = 0; i < parsed.files.size(); ++i) {
      const PackFile& file = parsed.files[i];
      OpenFolder folder(host, folders[i]);
      reach(i, folder);
      HostFileInfo made, original;
      const bool has_new =
          host.StatLinkAt(folder.handle(), file.name + std::string(kPackNewSuffix), made) == 0 &&
          SameFile(made, file.replacement, false);
      const int original_err = host.StatLinkAt(folder.handle(), file.name, original);
      if (original_err == 0 && IsFile(original, file.replacement)) {
        any_done = true;
      } else if (has_new && original_err == 0 && SameFile(original, file.original, true)) {
        pending[i] = true;
      } else {
        any_changed = true;
      }
    }
    if (!(any_changed && !any_done)) {
      // The renames finished, even over an original changed since, once one is in place: every
      // pointer then names its own lines.
      for (std::size_t i = 0; i < parsed.files.size(); ++i) {
        const PackFile& file = parsed.files[i];
        OpenFolder folder(host, folders[i]);
        reach(i, folder);
        HostFileInfo made;
        const std::string new_name = file.name + std::string(kPackNewSuffix);
        if (host.StatLinkAt(folder.handle(), new_name, made) != 0 ||
            !SameFile(made, file.replacement, false)) {
          continue;
        }
        if (!pending[i] && !any_done) continue;
        if (int err = host.RenameAt(folder.handle(), new_name, file.name); err != 0) {
          FailOn(err, "rename", JoinHostPath(folders[i], new_name), where);
        }
        // The rename on disk before the journal goes: a power cut after the journal's removal
        // must not find this file as it was beside the others renamed.
        const std::string renamed = JoinHostPath(folders[i], file.name);
        if (int err = HostErrorOf(files.SyncFolderOf(renamed, renamed)); err != 0) {
          FailOn(err, "sync", folders[i], where);
        }
      }
      remove_journal();
      files.NoteHostRemoved();
      settled.outcome = PackSettled::Outcome::kFinished;
      return settled;
    }
    settled.outcome = PackSettled::Outcome::kGaveUp;
  } else {
    settled.outcome = PackSettled::Outcome::kRemovedNew;
  }
  // Not committed, or given up: the new files it names go, each only as the run made it.
  for (std::size_t i = 0; i < parsed.files.size(); ++i) {
    const PackFile& file = parsed.files[i];
    if (folders[i].empty()) continue;
    OpenFolder folder(host, folders[i]);
    if (folder.handle() < 0) continue;
    HostFileInfo made;
    const std::string new_name = file.name + std::string(kPackNewSuffix);
    if (host.StatLinkAt(folder.handle(), new_name, made) != 0 ||
        made.kind != HostFileKind::kRegular) {
      continue;
    }
    if (committed && !SameFile(made, file.replacement, false)) continue;
    if (int err = host.RemoveAt(folder.handle(), new_name); err != 0 && err != ENOENT) {
      FailOn(err, "erase", JoinHostPath(folders[i], new_name), where);
    }
    host.SyncDirectoryAt(folder.handle());
  }
  remove_journal();
  files.NoteHostRemoved();
  return settled;
}

PackCommit::PackCommit(DosFileSystem& files, std::string data_folder, PackIdentity fbases)
    : files_(files), host_(files.host()), data_folder_(std::move(data_folder)), fbases_(fbases) {}

PackCommit::~PackCommit() {
  if (!committed_) Abandon();
}

std::string PackCommit::JournalPath() const { return JoinHostPath(data_folder_, kPackJournalName); }

std::size_t PackCommit::Add(PackFile file, std::string folder) {
  entries_.push_back({std::move(file), std::move(folder), false, HostFile()});
  return entries_.size() - 1;
}

void PackCommit::Fail(int err, std::string_view operation, const std::string& path,
                      const std::source_location& where) {
  FailOn(err, operation, path, where);
}

void PackCommit::WriteJournal(std::uint64_t offset, std::string_view bytes,
                              const std::source_location& where) {
  std::size_t count = 0;
  if (int err = journal_.Write(offset, std::as_bytes(std::span(bytes)), count); err != 0) {
    Fail(err, "write", JournalPath(), where);
  }
  files_.BeforeCall();
  if (int err = HostErrorOf(files_.Sync(journal_, JournalPath(), JournalPath())); err != 0) {
    Fail(err, "sync", JournalPath(), where);
  }
}

void PackCommit::WriteIntent(const std::source_location& where) {
  std::vector<PackFile> files;
  for (const Entry& entry : entries_) files.push_back(entry.file);
  intent_ = EncodePackIntent(fbases_, files);
  journal_ = HostFile(host_, JournalPath(), OpenMode::kCreateNew);
  if (!journal_.is_open()) Fail(journal_.error(), "create", JournalPath(), where);
  WriteJournal(0, intent_, where);
  if (int err = HostErrorOf(files_.SyncFolderOf(JournalPath(), JournalPath())); err != 0) {
    Fail(err, "sync", data_folder_, where);
  }
}

HostFile PackCommit::Create(std::size_t index, int original_handle,
                            const std::source_location& where) {
  Entry& entry = entries_[index];
  const std::string path =
      JoinHostPath(entry.folder, entry.file.name + std::string(kPackNewSuffix));
  files_.BeforeCall();
  HostFile file(host_, path, OpenMode::kCreateNew);
  if (!file.is_open()) Fail(file.error(), "create", path, where);
  entry.made = true;
  if (int err = host_.CopyModeAndOwner(original_handle, file.handle()); err != 0) {
    Fail(err, "create", path, where);
  }
  return file;
}

void PackCommit::Written(std::size_t index, HostFile& file, const std::source_location&) {
  // Synced at the commit, with the others: the disk writes them all at once meanwhile.
  entries_[index].written = std::move(file);
}

std::string PackCommit::Commit(const std::source_location& where) {
  for (Entry& entry : entries_) {
    const std::string path =
        JoinHostPath(entry.folder, entry.file.name + std::string(kPackNewSuffix));
    files_.BeforeCall();
    HostFile& file = entry.written;
    if (int err = HostErrorOf(files_.Sync(file, path, path)); err != 0) {
      Fail(err, "sync", path, where);
    }
    HostFileInfo info;
    if (int err = file.Identify(info); err != 0) Fail(err, "read", path, where);
    entry.file.replacement = PackIdentityOf(info);
    if (int err = file.Close(); err != 0) Fail(err, "close", path, where);
  }
  // Every new file's name on disk before the journal says they are all there.
  std::vector<std::string> synced;
  for (const Entry& entry : entries_) {
    if (std::find(synced.begin(), synced.end(), entry.folder) != synced.end()) continue;
    synced.push_back(entry.folder);
    files_.BeforeCall();
    const std::string path = JoinHostPath(entry.folder, entry.file.name);
    if (int err = HostErrorOf(files_.SyncFolderOf(path, path)); err != 0) {
      Fail(err, "sync", entry.folder, where);
    }
  }
  std::vector<PackFile> packed;
  for (const Entry& entry : entries_) packed.push_back(entry.file);
  files_.BeforeCall();
  WriteJournal(intent_.size(), EncodePackCommit(packed, intent_), where);
  // Committed: from here on the run finishes the renames, or the next run does.
  committed_ = true;
  if (committed_hook_) committed_hook_();
  for (const Entry& entry : entries_) {
    HostFileInfo now;
    const std::string path = JoinHostPath(entry.folder, entry.file.name);
    if (host_.StatLink(path, now) != 0 || !SameFile(now, entry.file.original, true)) {
      // The BBS wrote meanwhile: nothing is renamed, and what the run made goes.
      Abandon();
      files_.NoteHostRemoved();
      return path;
    }
  }
  for (const Entry& entry : entries_) {
    OpenFolder folder(host_, entry.folder);
    if (folder.handle() < 0) Fail(folder.error(), "rename", entry.folder, where);
    const std::string new_name = entry.file.name + std::string(kPackNewSuffix);
    if (int err = host_.RenameAt(folder.handle(), new_name, entry.file.name); err != 0) {
      Fail(err, "rename", JoinHostPath(entry.folder, new_name), where);
    }
  }
  // Each folder's renames on disk before the journal goes.
  for (const std::string& folder : synced) {
    const std::string path = JoinHostPath(folder, kPackJournalName);
    if (int err = HostErrorOf(files_.SyncFolderOf(path, path)); err != 0) {
      Fail(err, "sync", folder, where);
    }
  }
  files_.NoteHostRemoved();
  journal_.Close();
  if (int err = host_.Remove(JournalPath()); err != 0) Fail(err, "erase", JournalPath(), where);
  if (int err = HostErrorOf(files_.SyncFolderOf(JournalPath(), JournalPath())); err != 0) {
    Fail(err, "sync", data_folder_, where);
  }
  return {};
}

void PackCommit::Abandon() {
  for (Entry& entry : entries_) {
    if (!entry.made) continue;
    host_.Remove(JoinHostPath(entry.folder, entry.file.name + std::string(kPackNewSuffix)));
    entry.made = false;
  }
  if (journal_.is_open()) {
    journal_.Close();
    host_.Remove(JournalPath());
  }
}

}  // namespace bbs
