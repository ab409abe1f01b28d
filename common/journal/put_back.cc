/*
 * Checks a journal against this installation and carries its put-back to the code for its kind of
 * entry. Run decodes the header, hands a joined batch to PutBackBatch, and otherwise lets
 * ReadBaseRecord compare the FBASES.DAT record before it calls the PutBack that fits the entry.
 * ReadBaseRecord must succeed first, because it fills the record, the open FBASES.DAT and the .DIR
 * path that PutBack works from. The remaining functions open files by identity, read and write
 * them through their handles, and erase TICs, listings and files the run created.
 */
#include "common/journal/put_back.h"

#include <cerrno>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/format/records.h"
#include "common/host/host_file.h"
#include "common/journal/base_put_back.h"
#include "common/journal/journal_format.h"
#include "common/util/paths.h"

namespace bbs {
namespace put_back {
namespace {

// The host path of a DOS path; empty when it names none.
std::string HostPathOrNone(DosFileSystem& files, std::string_view dos_path) {
  DosResult<std::string> host_path = files.HostPathOf(dos_path);
  return host_path.failed() ? std::string() : std::move(host_path.value());
}

}  // namespace

// Shrinks bytes to what was read, so reaching the end of the file is no error here: true with
// fewer bytes than asked for. Callers that need the full length must compare the size themselves.
bool ReadAll(HostFile& file, std::uint64_t offset, std::string& bytes) {
  std::size_t got = 0;
  int err = file.Read(offset, std::as_writable_bytes(std::span(bytes.data(), bytes.size())), got);
  bytes.resize(got);
  return err == 0;
}

// Unlike ReadAll, a short count is a failure here, even when the host reports no error.
bool WriteAll(HostFile& file, std::uint64_t offset, std::string_view bytes) {
  std::size_t put = 0;
  return file.Write(offset, std::as_bytes(std::span(bytes.data(), bytes.size())), put) == 0 &&
         put == bytes.size();
}

bool Synced(int err) { return err == 0 || SyncRefused(err); }

// True means the question was settled, not that a file is open: an empty path, a missing file or a
// directory also gives true, with no file, size or identity set. Callers ask regular() before
// using the handle, and test writable before changing anything.
bool OpenBaseFile(Host& host, const std::string& path, BaseFile& base_file) {
  base_file = BaseFile();
  base_file.path = path;
  if (path.empty()) return true;
  HostFile file(host, path, OpenMode::kReadWrite);
  base_file.writable = true;
  // Without write permission the file can still be read and compared; only a step that has to
  // change it then fails, on writable.
  if (file.error() == EACCES || file.error() == EPERM || file.error() == EROFS) {
    file = HostFile(host, path, OpenMode::kReadOnly);
    base_file.writable = false;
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
  base_file.size = info.size;
  base_file.identity = {info.device, info.inode};
  base_file.file = std::move(file);
  return true;
}

PutBackResult Halted(const Halt& halt) {
  PutBackResult result;
  result.outcome = halt.outcome;
  result.file = halt.file;
  return result;
}

// The first failure wins, and a failure hides the names left behind. Those are reported only while
// the outcome is still kNothing, so they never replace an outcome already set.
void AddErasures(PutBackResult& result, Erasures erasures, std::uint32_t number,
                 bool base_is_the_runs, const ListingFile& listing) {
  if (erasures.removed) result.removed_any = true;
  if (erasures.failed && result.outcome != PutBackOutcome::kFailed) {
    result.outcome = PutBackOutcome::kFailed;
    result.file = std::move(*erasures.failed);
  }
  if (result.outcome == PutBackOutcome::kNothing && !erasures.left.empty()) {
    result.outcome = PutBackOutcome::kTicsLeft;
    result.base = number;
    result.base_changed = !base_is_the_runs;
    result.listing_left = !listing.tic_files;
    result.tics_left = std::move(erasures.left);
    result.file = std::move(erasures.folder);
  }
}

PutBackResult BasePutBack::Run() {
  std::string head(2 * (kJournalHeaderBytes + kMaxJournalBodyBytes), '\0');
  if (!ReadJournalAt(journal_, 0, head)) return Halted(Failure(""));
  PutBackResult older;
  // Tested before decoding, since a header that does not decode gives kNothing, while an older
  // journal must be reported as kOlder and kept.
  if (IsOlderJournal(head, older.base)) {
    older.outcome = PutBackOutcome::kOlder;
    return older;
  }
  if (!DecodeJournalHeaders(head, header_, header_size_)) return {};
  if (const auto* appending = std::get_if<AppendingEntry>(&header_.entry);
      appending != nullptr && appending->joins) {
    return PutBackBatch(appending->files.front());
  }
  PutBackResult result;
  if (std::optional<Halt> halt = ReadBaseRecord()) {
    result = Halted(*halt);
  } else {
    result = std::visit([this](const auto& entry) { return PutBack(entry); }, header_.entry);
  }
  // Set after a halt too, so the caller learns which base a failure or a refusal concerns.
  result.base = header_.base;
  result.dir_place = header_.dir_place;
  return result;
}

// Gives nothing when the record is the journal's, otherwise the Halt to report. Base numbers start
// at 1: base 3 is read at 2 * kSize. Base 0 is never read, as its offset would wrap around, and
// ends as kForeign. So does a base past the end of the file, whose read comes back short.
std::optional<Halt> BasePutBack::ReadBaseRecord() {
  DosResult<std::string> fbases = files_.HostPathOf(place_.fbases_path);
  if (fbases.failed()) return Failure("");
  fbases_host_ = std::move(fbases.value());
  std::string now(file_base::kSize, '\0');
  if (header_.base > 0) {
    if (!OpenBaseFile(host_, fbases_host_, fbases_) || !fbases_.regular() ||
        !ReadAll(fbases_.file, std::uint64_t{header_.base - 1} * file_base::kSize, now)) {
      return Failure(fbases_host_);
    }
  }
  // FBASES.DAT itself must be the file the run read, by its identity, which a run always
  // journals: in a copy of the installation (a backup, a trial copy) it is another file, and a
  // journal without one is no run's.
  bool same = header_.base > 0 && now.size() == file_base::kSize &&
              header_.base_image.size() == file_base::kSize && header_.fbases != FileIdentity() &&
              fbases_.identity == header_.fbases && NamesItsFiles();
  // An ACS that differs is let through for a StatusEntry only, whose PutBack compares those bytes
  // itself; for other entries it makes the record foreign.
  for (std::size_t i = 0; same && i < file_base::kSize; ++i) {
    bool acs = i >= file_base::kAcsOffset && i < file_base::kAcsOffset + kAcsBytes;
    if (acs && std::holds_alternative<StatusEntry>(header_.entry)) continue;
    if (now[i] != header_.base_image[i]) same = false;
  }
  if (!same) return Halt{PutBackOutcome::kForeign, {}};
  record_now_ = now;
  record_.Assign(std::as_bytes(std::span(now.data(), now.size())));
  // The .DIR file where the run kept it, as its journal says.
  const BaseDir dir = BaseDirOf(record_, place_.data_path, {header_.dir_place});
  // Left empty when the path has no host form, which OpenBaseFile then treats like a file that is
  // gone.
  dir_host_ = HostPathOrNone(files_, dir.dos_path);
  return std::nullopt;
}

// An identity may be missing only for a file the run created; any other file without one makes the
// whole journal foreign.
bool BasePutBack::NamesItsFiles() const {
  if (const auto* appending = std::get_if<AppendingEntry>(&header_.entry)) {
    for (const JournalFile& file : appending->files) {
      if (!file.created && file.identity == FileIdentity()) return false;
    }
    return true;
  }
  const StatusEntry& status = std::get<StatusEntry>(header_.entry);
  return status.dir_created || status.dir != FileIdentity();
}

std::string BasePutBack::HostPathOf(FileRole role) {
  if (role == FileRole::kBaseDir) return dir_host_;
  return HostPathOrNone(files_, place_.data_path + std::string(kExtendedName));
}

// Erases only when base_is_the_runs; otherwise it just collects the names of listed files still
// present. The first failure ends the loop, but what was removed before it is still synced.
Erasures BasePutBack::FinishErasuresIn(const FileBaseRecord& record, const ListingFile& listing,
                                       const std::vector<TicToErase>& files,
                                       bool base_is_the_runs) {
  Erasures erasures;
  std::string& folder = erasures.folder;  // the host's, found from the first file there
  int dir = -1;
  bool open_dir = false;
  for (const TicToErase& tic : files) {
    // The journal is outside input too: only a plain name inside the download folder, and
    // only the listing's own.
    if (!IsPlainFileName(tic.name)) continue;
    if (!listing.Names(tic.name)) continue;
    const std::string path = HostPathOrNone(files_, record.download_path() + tic.name);
    if (path.empty()) continue;
    // The first usable file fixes the folder, and files elsewhere are skipped, so one directory
    // handle and one sync cover every removal. When the folder cannot be opened, full paths are
    // used instead.
    if (folder.empty()) {
      folder = HostDirectoryOf(path);
      open_dir = host_.OpenDirectory(folder, dir) == 0;
    }
    if (HostDirectoryOf(path) != folder) continue;
    HostFileInfo info;
    if (const int err = host_.StatLink(path, info); err != 0) {
      // Gone already: erased by the run, whose folder may not have reached the disk.
      if (err == ENOENT && base_is_the_runs) erasures.removed = true;
      continue;
    }
    if (info.kind != HostFileKind::kRegular) continue;
    if (!base_is_the_runs) {
      erasures.left.push_back(tic.name);
      continue;
    }
    // Three answers: nothing when it could not be found out, which stops the loop; false for
    // another file, which is left and named; true to erase.
    const std::optional<bool> still =
        IsStillTheTic(open_dir ? dir : -1, path, tic.identity, listing.tic_files);
    if (!still) {
      erasures.failed = path;
      break;
    }
    if (!*still) {
      erasures.left.push_back(tic.name);
      continue;
    }
    const int err =
        open_dir ? host_.RemoveAt(dir, std::string(HostNameOf(path))) : host_.Remove(path);
    if (err != 0 && err != ENOENT) {
      erasures.failed = path;
      break;
    }
    if (err == 0) erasures.removed = true;
  }
  // The sync stands before the test of failed so that it runs even after a failure, whose path is
  // then kept rather than replaced by the folder.
  if (erasures.removed &&
      !Synced(open_dir ? host_.SyncDirectoryAt(dir) : host_.SyncDirectory(folder)) &&
      !erasures.failed) {
    erasures.failed = folder;
  }
  if (open_dir) host_.CloseDirectory(dir);
  return erasures;
}

// Compares the name's entry first, then the opened handle, because the name may come to mean
// another file between the two. With by_bytes the contents must also match the digest.
std::optional<bool> BasePutBack::IsStillTheTic(int dir, const std::string& path,
                                               const TicIdentity& was, bool by_bytes) {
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
  // One byte more than expected, so growth shows: for a size of 500, reading 501 bytes means the
  // file grew and 499 that it shrank, and both fail the size test below.
  std::string bytes(static_cast<std::size_t>(was.size) + 1, '\0');
  if (!ReadAll(file, 0, bytes)) return std::nullopt;
  return bytes.size() == was.size && DigestOf(bytes) == was.digest;
}

// The handle is closed first and removal goes by name, so the name is checked again to be the same
// regular file just before it is removed. A name that now means something else is left alone.
SetBack BasePutBack::RemoveBaseFile(BaseFile& base_file) {
  const std::string folder = HostDirectoryOf(base_file.path);
  const std::string name = std::string(HostNameOf(base_file.path));
  auto still = [&base_file](int err, const HostFileInfo& info) {
    return err == 0 && info.kind == HostFileKind::kRegular &&
           FileIdentity{info.device, info.inode} == base_file.identity;
  };
  if (base_file.file.Close() != 0) return {.done = false};
  HostFileInfo info;
  int dir = -1;
  if (host_.OpenDirectory(folder, dir) == 0) {
    SetBack set_back;
    if (still(host_.StatLinkAt(dir, name, info), info) && host_.RemoveAt(dir, name) == 0) {
      set_back.removed = true;
      set_back.done = Synced(host_.SyncDirectoryAt(dir));
    }
    host_.CloseDirectory(dir);
    return set_back;
  }
  if (!still(host_.StatLink(base_file.path, info), info)) return {};
  if (host_.Remove(base_file.path) != 0) return {};  // emptied, which is as good
  return {.done = Synced(host_.SyncDirectory(folder)), .removed = true};
}

}  // namespace put_back

// All state of one put-back lives in this temporary object, so each call starts afresh from the
// journal.
PutBackResult PutBackJournal(DosFileSystem& files, const PutBackPlace& place,
                             const JournalReadAt& journal, const std::vector<KnownWrites>* known) {
  return put_back::BasePutBack(files, place, journal, known).Run();
}

}  // namespace bbs
