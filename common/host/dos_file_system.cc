/*
 * Answers questions about files named by DOS paths, and opens, locks, syncs and erases them, by
 * resolving the path through mapper_ and then calling host_. What the host answers in errno values
 * goes back as a DosResult holding a DOS number together with the operation, the paths and the
 * errno. The checks of an entry's file and OpenToRead share one judgement, JudgeEntry, which also
 * asks whether the file is one of the installation's own. A create or an erase done here is noted
 * in mapper_ once the host has done it, so that later look-ups agree with the disk. Syncs end in
 * Synced, which decides whether a refusal by the file system counts as a failure. An erase through
 * a pinned folder needs PinFolderOf first and, when its sync was put off, SyncErasedFolders after.
 */
#include "common/host/dos_file_system.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/host/failure.h"
#include "common/host/showable_text.h"
#include "common/util/ascii.h"
#include "common/util/paths.h"

namespace bbs {

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // No DOS file name holds a control character; one that does could only act on the console.
  for (char c : name) {
    // Where char is signed, a byte of 128 or more is negative until the cast makes it 128-255
    // again.
    if (IsControlCharacter(static_cast<unsigned char>(c))) return false;
  }
  return name.find_first_of("\\/:*?") == std::string_view::npos;
}

bool IsDosNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // The view leaves out the literal's closing zero, so a zero byte is not found here, as it would
  // be by strchr.
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

namespace {

// The 8.3 shape of a DOS name, each character but the dot one that allowed says DOS holds, and
// no device's name.
template <typename Allowed>
bool HasDosNameShape(std::string_view name, Allowed allowed) {
  constexpr std::size_t kBaseMax = 8;
  constexpr std::size_t kExtensionMax = 3;
  // Comes first, so that the empty name and "." and ".." are gone before the dot is looked for.
  if (!IsPlainFileName(name)) return false;
  for (char c : name) {
    // Dots pass here however many there are; their number and place are judged below.
    if (c != '.' && !allowed(c)) return false;
  }
  if (IsDosDeviceName(name)) return false;
  // The split is at the first dot, so a second one lands in the extension and is refused there:
  // "A.B.C" gives the extension "B.C", which is short enough but holds a dot. ".ZIP" fails with
  // its dot at 0. "README." passes with an empty extension.
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return name.size() <= kBaseMax;
  std::string_view extension = name.substr(dot + 1);
  return dot >= 1 && dot <= kBaseMax && extension.size() <= kExtensionMax &&
         extension.find('.') == std::string_view::npos;
}

// Compares text alone, so both paths must already be resolved: a ".." left in path would not be
// noticed. The separator after the folder must match too, or "/CD/UTILS2/A.ZIP" would count as
// inside "/CD/UTILS". The folder itself is not inside itself, and the size test keeps the index
// into path within bounds.
bool IsInsideFolder(std::string_view path, std::string_view folder) {
  // The root already ends in its separator; the general test would look for a second one after it.
  if (folder == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder &&
         path[folder.size()] == '/';
}

// Orders by device, then by inode. own_files_ is both filled and searched with this order, and the
// binary search finds nothing reliably if the two differ.
bool Before(const DeviceInode& a, const DeviceInode& b) {
  return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}

}  // namespace

bool IsDosDeviceName(std::string_view name) {
  // Without a dot, find gives npos and base is the whole name; "COM1.TXT" gives "COM1".
  std::string_view base = name.substr(0, name.find('.'));
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CLOCK$"}) {
    if (FoldedEqual(base, device)) return true;
  }
  // The size test comes first because it guards base[3]. "COM10" has five characters and "COM0" a
  // digit below 1, so neither is a device.
  if (base.size() != 4 || base[3] < '1' || base[3] > '9') return false;
  return FoldedEqual(base.substr(0, 3), "COM") || FoldedEqual(base.substr(0, 3), "LPT");
}

bool IsDosFileName(std::string_view name) { return HasDosNameShape(name, IsDosNameCharacter); }

bool IsStoredDosFileName(std::string_view name) {
  return HasDosNameShape(
      name, [](char c) { return static_cast<unsigned char>(c) >= 128 || IsDosNameCharacter(c); });
}

std::string RefusalText(Refusal refusal, std::string_view download_path, std::string_view outcome) {
  std::string text;
  switch (refusal) {
    case Refusal::kNone:
      // Returns before the outcome is added, so that a file not refused gets no stray "; not
      // entered.".
      return text;
    case Refusal::kLinkOutside:
      text = " is a link leading outside " + std::string(download_path);
      break;
    case Refusal::kOwnFile:
      text = " is one of the BBS's own files";
      break;
    case Refusal::kTooLarge:
      text = " is 4 GiB or more, too large for a file entry";
      break;
  }
  text += "; ";
  text += outcome;
  text += '.';
  return text;
}

namespace {

// A look-up that failed, as an "open" of the file: its DOS path, its host path when its folder
// was found (as the path mapping gives it), and the host's errno (0 for a number of its own).
DosResult<Found> LookUpFailed(DosError dos_number, std::string_view dos_path, std::string host_path,
                              int host_error) {
  return {dos_number, {"open", std::string(dos_path), std::move(host_path), host_error}};
}

// The errno is kept beside the DOS number made from it, since several errno values may share one
// DOS number.
DosResult<Found> LookUpFailed(int err, std::string_view dos_path, std::string host_path) {
  return LookUpFailed(DosErrorFromErrno(err), dos_path, std::move(host_path), err);
}

}  // namespace

DosResult<Found> DosFileSystem::Check(std::string_view dos_path) {
  Interrupt(Interruptions::Moment::kBetweenSteps);
  ResolvedPath path = mapper_.Resolve(dos_path);
  // A missing folder is a finding, not a failure; other errors of the mapping are failures,
  // without a host path or errno to give.
  if (path.error == kErrPathNotFound) return Found{Existence::kDirectoryMissing};
  if (path.error != 0) return LookUpFailed(path.error, dos_path, {}, 0);
  // Answered from what the mapping knows, without asking the host about the file.
  if (path.lookup == Lookup::kAbsent) return Found{Existence::kFileMissing};
  HostFileInfo info;
  // Follows links, so a link to a regular file is kPresent here with its target's size, and a link
  // to nothing gives ENOENT. A loop of links is a failure, where JudgeEntry calls it a missing
  // file.
  int err = mapper_.Stat(path, info);
  // The mapping found the name, but the file may have gone since, or be a link to nothing.
  if (err == ENOENT) return Found{Existence::kFileMissing};
  if (err == ENOTDIR) return Found{Existence::kDirectoryMissing};
  if (err != 0) return LookUpFailed(err, dos_path, std::move(path.host_path));
  if (info.kind != HostFileKind::kRegular) return Found{Existence::kNotRegular};
  return Found{Existence::kPresent, info.size};
}

DosResult<Found> DosFileSystem::CheckListed(std::string_view download_path,
                                            std::string_view listed_name) {
  // Refused before anything is joined or looked up, so a listed name holding a separator never
  // reaches the host.
  if (!IsDosFileName(listed_name)) return Found{Existence::kFileMissing};
  return CheckEntryFile(download_path, listed_name);
}

DosResult<Found> DosFileSystem::CheckEntryFile(std::string_view download_path,
                                               std::string_view name) {
  Interrupt(Interruptions::Moment::kBetweenSteps);
  std::string dos_path(download_path);
  // Joined as it stands: download_path must end in its separator, and the caller must have judged
  // name.
  dos_path += name;
  return JudgeEntry(mapper_.Resolve(dos_path), dos_path).answer;
}

DosFileSystem::JudgedEntry DosFileSystem::Judged(DosResult<Found> answer) {
  // Leaves the identity zero and open_path empty, so there is nothing to open for an answer that
  // is not kPresent.
  return {std::move(answer), {}, {}};
}

// Looks at the name itself first, and follows it only when it is neither a directory nor a regular
// file. The order of the refusals decides which one is told: a link leading outside the folder
// comes first, then an own file, then the size.
DosFileSystem::JudgedEntry DosFileSystem::JudgeEntry(const ResolvedPath& path,
                                                     std::string_view dos_path) {
  if (path.error == kErrPathNotFound) return Judged(Found{Existence::kDirectoryMissing});
  if (path.error != 0) return Judged(LookUpFailed(path.error, dos_path, {}, 0));
  if (path.lookup == Lookup::kAbsent) return Judged(Found{Existence::kFileMissing});
  HostFileInfo info;
  // Does not follow a link in the last component; that is how a link is told from the file it
  // leads to.
  int err = mapper_.StatLink(path, info);
  if (err == ENOENT) return Judged(Found{Existence::kFileMissing});
  if (err == ENOTDIR) return Judged(Found{Existence::kDirectoryMissing});
  if (err != 0) return Judged(LookUpFailed(err, dos_path, path.host_path));
  if (info.kind == HostFileKind::kDirectory) return Judged(Found{Existence::kNotRegular});
  JudgedEntry judged;
  if (info.kind == HostFileKind::kRegular) {
    // A regular file is opened by the path it was mapped to, as there is no link to resolve.
    judged.open_path = path.host_path;
  } else {
    // A symbolic link (or a FIFO, a device: never a file to enter). A link counts only for a
    // regular file inside the folder, where it is opened by its resolved path.
    err = mapper_.Stat(path, info);
    // A link to nothing and a loop of links both lead to no file that could be entered, so they
    // count as missing and the run goes on.
    if (err == ENOENT || err == ELOOP || err == ENOTDIR) {
      return Judged(Found{Existence::kFileMissing});
    }
    if (err != 0) return Judged(LookUpFailed(err, dos_path, path.host_path));
    if (info.kind != HostFileKind::kRegular) return Judged(Found{Existence::kNotRegular});
    std::string target;
    // The target may go between the Stat above and this call, so the same two answers are again a
    // missing file.
    if (err = host_.RealPath(path.host_path, target); err == ENOENT || err == ELOOP) {
      return Judged(Found{Existence::kFileMissing});
    } else if (err != 0) {
      return Judged(LookUpFailed(err, dos_path, path.host_path));
    }
    std::string* folder = nullptr;
    // The folder is resolved as well, since it may itself be reached through a link. With /cd a
    // link to /data/cd, a target /data/cd/A.ZIP is inside only when compared with /data/cd.
    if (err = RealFolder(path.host_dir, folder); err != 0) {
      return Judged(LookUpFailed(err, dos_path, path.host_path));
    }
    if (!IsInsideFolder(target, *folder)) {
      return Judged(Found{Existence::kRefused, info.size, Refusal::kLinkOutside});
    }
    judged.open_path = std::move(target);
  }
  // For a link, info was filled again by Stat, so this is the identity of the target. An own file
  // is thus recognised under whatever name it is reached by.
  judged.identity = {info.device, info.inode};
  if (IsOwnFile(judged.identity)) {
    return Judged(Found{Existence::kRefused, info.size, Refusal::kOwnFile});
  }
  // 4294967295 bytes still pass; 4294967296, exactly 4 GiB, are refused.
  if (info.size > kLargestEntryFile) {
    return Judged(Found{Existence::kRefused, info.size, Refusal::kTooLarge});
  }
  judged.answer = Found{Existence::kPresent, info.size};
  return judged;
}

// Remembers one folder, so checking many links in the same folder resolves it once. An error is
// remembered too, and is given again until another folder is asked about. real points at a member,
// so it holds only until the next call.
int DosFileSystem::RealFolder(const std::string& host_dir, std::string*& real) {
  // An empty real_folder_of_ also means that nothing is remembered yet, so an empty host_dir, the
  // current directory, is resolved anew at each call.
  if (real_folder_of_ != host_dir || real_folder_of_.empty()) {
    real_folder_.clear();
    real_folder_error_ =
        host_.RealPath(host_dir.empty() ? std::string(".") : host_dir, real_folder_);
    real_folder_of_ = host_dir;
  }
  real = &real_folder_;
  return real_folder_error_;
}

HostFileInfo DosFileSystem::RegularFileAt(std::string_view dos_path) {
  ResolvedPath path = mapper_.Resolve(dos_path);
  // The zeroed answer stands for "no file"; the callers know it by its identity or inode of zero.
  if (path.error != 0 || path.lookup == Lookup::kAbsent) return {};
  // The tools never open one of their files through a link in its last component: such a link
  // is no file of theirs.
  HostFileInfo info;
  if (mapper_.StatLink(path, info) != 0 || info.kind != HostFileKind::kRegular) return {};
  return info;
}

void DosFileSystem::AddOwnFile(std::string_view dos_path) {
  const HostFileInfo info = RegularFileAt(dos_path);
  const DeviceInode identity{info.device, info.inode};
  // A host that cannot tell one file from another tells nothing here.
  if (identity == DeviceInode{}) return;
  // Set before the test for a duplicate and never cleared, so one file with a second hard link
  // makes OwnFilesMayHaveOtherNames true from then on.
  if (info.links != 1) own_have_other_names_ = true;
  // Finds the place that keeps the list sorted, as the binary search in IsOwnFile needs; a file
  // already there is not added twice.
  auto at = std::lower_bound(own_files_.begin(), own_files_.end(), identity, Before);
  if (at == own_files_.end() || !(*at == identity)) own_files_.insert(at, identity);
}

void DosFileSystem::SetListingFile(std::string_view dos_path) {
  // The listing is held beside own_files_, so the next one takes its place without touching that
  // list.
  listing_ = dos_path.empty() ? HostFileInfo{} : RegularFileAt(dos_path);
}

void DosFileSystem::CollectOwnFiles() {
  if (own_collected_) return;
  // Set before the call, because collect_own_ is given this object: a check made from inside it
  // comes back here and must return instead of starting the collection again.
  own_collected_ = true;
  if (collect_own_) collect_own_(*this);
}

bool DosFileSystem::OwnFilesMayHaveOtherNames() {
  CollectOwnFiles();
  // Without a listing the inode is 0, and its link count says nothing.
  return own_have_other_names_ || (listing_.inode != 0 && listing_.links != 1);
}

bool DosFileSystem::IsOwnFile(const DeviceInode& identity) {
  CollectOwnFiles();
  // Must come before the comparison with the listing: without a listing listing_ is all zero too,
  // and a file the host could not identify would count as an own file.
  if (identity == DeviceInode{}) return false;
  if (identity == DeviceInode{listing_.device, listing_.inode}) return true;
  return std::binary_search(own_files_.begin(), own_files_.end(), identity, Before);
}

namespace {

// An entry's file that OpenToRead did not open, as an "open" of it. The run passes over it, so
// its host path stays as mapped (made absolute only for a failure that ends the run).
DosResult<> Unopened(DosError dos_number, std::string_view dos_path, std::string host_path,
                     int host_error) {
  return {dos_number, {"open", std::string(dos_path), std::move(host_path), host_error}};
}

// A folder that could not be read, as a "read" of it.
DosResult<> FolderUnread(DosError dos_number, std::string_view dos_dir, int host_error) {
  return {dos_number, {"read", std::string(dos_dir), {}, host_error}};
}

}  // namespace

DosResult<> DosFileSystem::ForEachName(std::string_view dos_dir,
                                       const std::function<void(std::string_view)>& each) {
  Interrupt(Interruptions::Moment::kBetweenSteps);
  if (DosError err = mapper_.ForEachName(dos_dir, each); err != 0) {
    // The mapping gives only a DOS number, so there is no errno to pass on.
    return FolderUnread(err, dos_dir, 0);
  }
  return {};
}

DosResult<> DosFileSystem::ForEachEntry(std::string_view dos_dir, const Host::NameAndKind& each) {
  Interrupt(Interruptions::Moment::kBetweenSteps);
  // The folder as a name in the folder above it, so that only that one's index is read: this
  // folder is read here, from the host.
  std::string_view named = dos_dir;
  // "C:\CD\" is looked up as "C:\CD". A lone separator is kept, as nothing would be left of it.
  if (named.size() > 1 && (named.back() == '\\' || named.back() == '/')) named.remove_suffix(1);
  ResolvedPath dir = mapper_.Resolve(named);
  if (dir.error != 0) return FolderUnread(dir.error, dos_dir, ENOENT);
  if (dir.lookup == Lookup::kAbsent) return FolderUnread(kErrPathNotFound, dos_dir, ENOENT);
  Interrupt(Interruptions::Moment::kBeforeCall);
  if (int err = host_.ForEachEntry(dir.host_path, each); err != 0) {
    return FolderUnread(DosErrorFromErrno(err), dos_dir, err);
  }
  return {};
}

DosResult<> DosFileSystem::Failure(DosError dos_number, std::string_view operation,
                                   std::string_view dos_path, std::string host_path,
                                   int host_error) {
  if (!host_path.empty()) {
    // When the current directory cannot be had, the host path is left empty, and the failure told
    // is still the one the caller met, not this one.
    DosResult<std::string> absolute = MakeAbsolute(std::move(host_path));
    host_path = absolute.failed() ? std::string() : std::move(absolute.value());
  }
  return {dos_number,
          {std::string(operation), std::string(dos_path), std::move(host_path), host_error}};
}

bool DosFileSystem::IsLinkAt(const ResolvedPath& path) {
  HostFileInfo info;
  // Starts as ENOSYS so that a folder that cannot be opened, for whatever reason, leads to the
  // look by path below, as does a host without StatLinkAt.
  int err = ENOSYS;
  int dir = -1;
  if (host_.OpenDirectory(path.host_dir, dir) == 0) {
    err = host_.StatLinkAt(dir, path.name, info);
    host_.CloseDirectory(dir);
  }
  if (err == ENOSYS) err = host_.StatLink(path.host_path, info);
  // What an open that does not follow a link refuses as ELOOP, and that is itself no file nor
  // folder, is the link.
  return err == 0 && info.kind == HostFileKind::kOther;
}

DosResult<> DosFileSystem::LinkFailure(std::string_view operation, std::string_view dos_path,
                                       std::string host_path) {
  // The file is there, and the run will not open it: access is denied, as for a folder where a
  // file should be. A path that leads nowhere (3) would send the sysop looking for a folder.
  DosResult<> failed = Failure(kErrAccessDenied, operation, dos_path, std::move(host_path), ELOOP);
  failed.file().is_link = true;
  return failed;
}

DosResult<> DosFileSystem::RefuseLink(std::string_view dos_path) {
  ResolvedPath path = mapper_.Resolve(dos_path);
  // Nothing is known to be at the path, so there is no link to refuse; a path that does not
  // resolve is left for the real open to report.
  if (path.error != 0 || path.lookup != Lookup::kFound) return {};
  Interrupt(Interruptions::Moment::kBeforeCall);
  int handle = -1;
  const int err = host_.Open(path.host_path, OpenMode::kReadOnly, handle);
  // The open only serves to see what the host answers; a file that does open is closed at once,
  // and errors other than a link are passed over.
  if (err == 0) host_.Close(handle);
  if (err == ELOOP && IsLinkAt(path)) return LinkFailure("open", dos_path, path.host_path);
  return {};
}

DosResult<> DosFileSystem::Open(std::string_view dos_path, OpenMode mode, HostFile& file,
                                std::string* host_path) {
  constexpr std::string_view kOpen = "open";
  Interrupt(Interruptions::Moment::kBetweenSteps);
  BeforeCall();
  ResolvedPath path = mapper_.Resolve(dos_path);
  // A folder on the way is missing: the host has no path for the file.
  if (path.error != 0) return Failure(path.error, kOpen, dos_path, {}, ENOENT);
  // Only these two modes may go on when the name is absent; for the others an absent name is a
  // failure without asking the host.
  bool creates = mode == OpenMode::kCreateTruncate || mode == OpenMode::kCreate;
  if (path.lookup == Lookup::kAbsent && !creates) {
    return Failure(kErrFileNotFound, kOpen, dos_path, path.host_path, ENOENT);
  }
  // Opened into a local first, so a failure leaves the caller's file as it was.
  HostFile opened(host_, path.host_path, mode);
  if (int err = opened.error(); err != 0) {
    if (err == ELOOP && IsLinkAt(path)) return LinkFailure(kOpen, dos_path, path.host_path);
    return Failure(DosErrorFromErrno(err), kOpen, dos_path, path.host_path, err);
  }
  file = std::move(opened);
  // Noted for a creating open even when the file was there before, since the open does not tell
  // which it was.
  if (creates) mapper_.NoteCreated(path.host_dir, path.name);
  // The last use of path.host_path, as it is moved from here.
  if (host_path != nullptr) *host_path = std::move(path.host_path);
  return {};
}

DosResult<> DosFileSystem::OpenToRead(std::string_view dos_path, HostFile& file) {
  Interrupt(Interruptions::Moment::kBetweenSteps);
  Interrupt(Interruptions::Moment::kBeforeCall);
  ResolvedPath path = mapper_.Resolve(dos_path);
  if (path.error != 0) return Unopened(path.error, dos_path, {}, ENOENT);
  if (path.lookup == Lookup::kAbsent) {
    return Unopened(kErrFileNotFound, dos_path, path.host_path, ENOENT);
  }
  // A file that is not there to enter, or whose look-up fails, is not found.
  JudgedEntry judged = JudgeEntry(path, dos_path);
  // A refused file, a directory and a failed look-up all become "file not found" here; the reason
  // is not passed on.
  if (!Finds(judged.answer, Existence::kPresent)) {
    return Unopened(kErrFileNotFound, dos_path, path.host_path, ENOENT);
  }
  // Opens the path that was judged, for a link its resolved target, while the failures below name
  // the path as it was mapped.
  HostFile opened(host_, judged.open_path, OpenMode::kReadOnly);
  if (int err = opened.error(); err != 0) {
    return Unopened(DosErrorFromErrno(err), dos_path, path.host_path, err);
  }
  // The file opened is the one judged, not one put in its place since.
  HostFileInfo info;
  if (int err = opened.Identify(info); err != 0) {
    return Unopened(DosErrorFromErrno(err), dos_path, path.host_path, err);
  }
  // (A host that cannot tell one file from another, the identity all zero, is taken at its word.)
  if (info.kind != HostFileKind::kRegular ||
      (!(judged.identity == DeviceInode{}) &&
       !(DeviceInode{info.device, info.inode} == judged.identity))) {
    return Unopened(kErrFileNotFound, dos_path, path.host_path, ENOENT);
  }
  // Handed over only after the identity matched; until then the caller's file is unchanged, and a
  // file that did not match goes with the local.
  file = std::move(opened);
  return {};
}

DosResult<std::string> DosFileSystem::HostPathOf(std::string_view dos_path) {
  constexpr std::string_view kOpen = "open";
  ResolvedPath path = mapper_.Resolve(dos_path);
  if (path.error != 0) return Failure(path.error, kOpen, dos_path, {}, ENOENT);
  // An absent name is not refused, so the path of a file still to be made can be had too.
  DosResult<std::string> absolute = MakeAbsolute(std::move(path.host_path));
  if (absolute.failed()) return Failure(absolute.number(), kOpen, dos_path, {}, 0);
  return absolute;
}

DosResult<std::string> DosFileSystem::MakeAbsolute(std::string host_path) {
  if (!host_path.empty() && host_path[0] == '/') return host_path;
  std::string cwd;
  if (int err = host_.CurrentDirectory(cwd); err != 0) {
    // The DOS path is left empty because only a host path is known here; HostPathOf makes its own
    // failure with the DOS path in it.
    return {DosErrorFromErrno(err), {"open", {}, std::move(host_path), err}};
  }
  return JoinHostPath(cwd, host_path);
}

DosResult<DosFileSystem::Locked> DosFileSystem::TryLock(std::string_view dos_path, HostFile& lock) {
  constexpr std::string_view kLock = "lock";
  BeforeCall();
  ResolvedPath path = mapper_.Resolve(dos_path);
  if (path.error != 0) return Failure(path.error, kLock, dos_path, {}, ENOENT);
  if (path.lookup == Lookup::kAbsent) {
    return Failure(kErrFileNotFound, kLock, dos_path, path.host_path, ENOENT);
  }
  int handle = -1;
  int err = host_.TryLock(path.host_path, handle);
  // Another holder is an ordinary answer, so lock is left as it was and no failure is made.
  if (err == EWOULDBLOCK) return Locked::kBusy;
  if (err != 0) return Failure(DosErrorFromErrno(err), kLock, dos_path, path.host_path, err);
  // Takes over the handle that TryLock opened; the lock lasts as long as this file stays open.
  lock = HostFile(host_, handle);
  return Locked::kTaken;
}

DosResult<> DosFileSystem::Synced(int host_error, std::string_view dos_path,
                                  const std::string& host_path, const std::string& told_path) {
  if (host_error == 0) return {};
  if (!SyncRefused(host_error)) {
    return {DosErrorFromErrno(host_error), {"sync", std::string(dos_path), host_path, host_error}};
  }
  // One flag serves files, folders and whole file systems, so only the first refusal among them
  // all is told. It is set even when there is no notice to call.
  if (!sync_refused_) {
    sync_refused_ = true;
    if (sync_notice_) sync_notice_(told_path, host_error);
  }
  return {};
}

DosResult<> DosFileSystem::Sync(HostFile& file, std::string_view dos_path,
                                const std::string& host_path) {
  Interrupt(Interruptions::Moment::kBeforeCall);
  return Synced(file.Sync(), dos_path, host_path, host_path);
}

DosResult<> DosFileSystem::SyncFolderOf(std::string_view dos_path, const std::string& host_path) {
  Interrupt(Interruptions::Moment::kBeforeCall);
  const std::string dir = HostDirectoryOf(host_path);
  // The notice is told the folder, which is what could not be synced, while a failure names the
  // file.
  return Synced(host_.SyncDirectory(dir), dos_path, host_path, dir);
}

DosResult<DosFileSystem::FileSystemSynced> DosFileSystem::SyncFileSystem(
    HostFile& file, std::string_view dos_path, const std::string& host_path) {
  return SyncFileSystemBy(file.handle(), dos_path, host_path);
}

DosResult<DosFileSystem::FileSystemSynced> DosFileSystem::SyncFileSystemBy(
    int handle, std::string_view dos_path, const std::string& host_path) {
  Interrupt(Interruptions::Moment::kBeforeCall);
  const int err = host_.SyncFileSystem(handle);
  // Taken out before Synced, so that a host without this call gives neither a notice nor a
  // failure. A refusal that Synced lets pass comes back as kSynced.
  if (err == ENOSYS) return FileSystemSynced::kCannot;
  if (DosResult<> synced = Synced(err, dos_path, host_path, host_path); synced.failed()) {
    return synced;
  }
  return FileSystemSynced::kSynced;
}

DosResult<> DosFileSystem::SyncErasedFolders(const std::vector<const PinnedFolder*>& folders,
                                             const std::vector<std::string>& dos_paths) {
  constexpr std::string_view kErase = "erase";
  // Holds indexes rather than folders, so that dos_paths[i] still belongs to folders[i]. Unpinned
  // folders are left out, as EraseIfStill has already synced those.
  std::vector<std::size_t> pinned;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (folders[i]->is_pinned()) pinned.push_back(i);
  }
  auto failure = [&](std::size_t i, const DosResult<>& synced) {
    const ResolvedPath path = mapper_.Resolve(dos_paths[i]);
    // Renames the "sync" failure as an "erase", keeping its number and errno, since the erase is
    // what the caller asked for.
    return Failure(synced.number(), kErase, dos_paths[i], path.host_path, synced.file().host_error);
  };
  auto folder_of = [&](std::size_t i) { return mapper_.Resolve(dos_paths[i]).host_dir; };
  if (pinned.size() > 2) {
    // Many folders: one syncfs for each file system has them all on disk at once.
    std::vector<std::uint64_t> devices;
    bool synced = true;
    for (std::size_t i : pinned) {
      HostFileInfo info;
      if (host_.Identify(folders[i]->handle_, info) != 0) {
        // Without its device a folder cannot be matched to a file system, so the folders are
        // synced one by one instead.
        synced = false;
        break;
      }
      // Three folders on devices 7, 7 and 9 take two syncs: the second folder was covered by the
      // first one's.
      if (std::find(devices.begin(), devices.end(), info.device) != devices.end()) continue;
      DosResult<FileSystemSynced> all =
          SyncFileSystemBy(folders[i]->handle_, dos_paths[i], folder_of(i));
      if (all.failed()) return failure(i, all);
      if (all.value() == FileSystemSynced::kCannot) {
        synced = false;
        break;
      }
      devices.push_back(info.device);
    }
    if (synced) return {};
  }
  // Also reached when the loop above stopped halfway; folders whose file system was already synced
  // are then synced again, which costs time but changes nothing.
  for (std::size_t i : pinned) {
    Interrupt(Interruptions::Moment::kBeforeCall);
    const std::string folder = folder_of(i);
    if (DosResult<> synced =
            Synced(host_.SyncDirectoryAt(folders[i]->handle_), dos_paths[i], folder, folder);
        synced.failed()) {
      return failure(i, synced);
    }
  }
  return {};
}

// These removals did not pass through NoteRemoved, so what the mapping holds may name files that
// are gone.
void DosFileSystem::NoteHostRemoved() { mapper_.Forget(); }

DosResult<> DosFileSystem::Erase(std::string_view dos_path) {
  constexpr std::string_view kErase = "erase";
  Interrupt(Interruptions::Moment::kBetweenSteps);
  BeforeCall();
  ResolvedPath path = mapper_.Resolve(dos_path);
  if (path.error != 0) return Failure(path.error, kErase, dos_path, {}, ENOENT);
  if (path.lookup == Lookup::kAbsent) {
    return Failure(kErrFileNotFound, kErase, dos_path, path.host_path, ENOENT);
  }
  int err = host_.Remove(path.host_path);
  if (err != 0) return Failure(DosErrorFromErrno(err), kErase, dos_path, path.host_path, err);
  // Noted before the sync, because the name is gone from the folder even when the sync then fails.
  mapper_.NoteRemoved(path.host_dir, path.name);
  // The erase reaches the disk before the run goes on (a listing's, before its base counts as
  // complete).
  if (DosResult<> synced = SyncFolderOf(dos_path, path.host_path); synced.failed()) {
    return Failure(synced.number(), kErase, dos_path, path.host_path, synced.file().host_error);
  }
  return {};
}

void DosFileSystem::PinFolderOf(std::string_view dos_path, PinnedFolder& folder) {
  // Closes a folder pinned earlier and sets the error back to ENOSYS before the new one is tried.
  folder = PinnedFolder();
  folder.host_ = &host_;
  ResolvedPath path = mapper_.Resolve(dos_path);
  if (path.error != 0) {
    // Not ENOSYS: EraseIfStill takes that value as leave to go by the path, and this folder was
    // not found.
    folder.error_ = ENOENT;
    return;
  }
  Interrupt(Interruptions::Moment::kBeforeCall);
  int handle = -1;
  folder.error_ = host_.OpenDirectory(path.host_dir, handle);
  if (folder.error_ == 0) folder.handle_ = handle;
}

DosResult<> DosFileSystem::CheckErasable(std::string_view dos_path) {
  BeforeCall();
  ResolvedPath path = mapper_.Resolve(dos_path);
  if (path.error != 0 || path.lookup == Lookup::kAbsent) return {};
  Interrupt(Interruptions::Moment::kBeforeCall);
  // The folder is asked about, not the file, because removing a name writes to the folder that
  // holds it.
  const int err = host_.CheckWritable(path.host_dir);
  if (err == 0 || err == ENOSYS) return {};
  return Failure(DosErrorFromErrno(err), "erase", dos_path, path.host_path, err);
}

DosResult<DosFileSystem::Erased> DosFileSystem::EraseIfStill(std::string_view dos_path,
                                                             const HostFileInfo& identity,
                                                             const PinnedFolder& folder,
                                                             bool sync_folder) {
  constexpr std::string_view kErase = "erase";
  Interrupt(Interruptions::Moment::kBetweenSteps);
  BeforeCall();
  ResolvedPath path = mapper_.Resolve(dos_path);
  if (path.error != 0) return Failure(path.error, kErase, dos_path, {}, ENOENT);
  if (path.lookup == Lookup::kAbsent) {
    return Failure(kErrFileNotFound, kErase, dos_path, path.host_path, ENOENT);
  }
  // By the path only where the host holds no folders; a folder that could not be pinned for
  // another reason is no folder to erase from.
  const bool pinned = folder.is_pinned();
  // Falling back to the path for any other error would let the erase act in a folder that is not
  // the one the file was read from.
  if (!pinned && folder.error_ != ENOSYS) {
    const int err = folder.error_;
    return Failure(DosErrorFromErrno(err), kErase, dos_path, path.host_path, err);
  }
  Interrupt(Interruptions::Moment::kBeforeCall);
  HostFileInfo now;
  // The look and the removal below go the same way, both through the handle or both by the path,
  // so that they concern the same folder.
  int err = pinned ? host_.StatLinkAt(folder.handle_, path.name, now)
                   : host_.StatLink(path.host_path, now);
  if (err != 0) return Failure(DosErrorFromErrno(err), kErase, dos_path, path.host_path, err);
  if (now.kind != HostFileKind::kRegular || now.device != identity.device ||
      now.inode != identity.inode) {
    // Nothing was removed, so the mapping is not told of anything.
    return Erased::kReplaced;
  }
  err = pinned ? host_.RemoveAt(folder.handle_, path.name) : host_.Remove(path.host_path);
  if (err != 0) return Failure(DosErrorFromErrno(err), kErase, dos_path, path.host_path, err);
  mapper_.NoteRemoved(path.host_dir, path.name);
  // The erase reaches the disk before the run goes on, as Erase's (or with the folders of a
  // batch's erasures, SyncErasedFolders).
  if (pinned && !sync_folder) return Erased::kErased;
  DosResult<> synced;
  if (pinned) {
    Interrupt(Interruptions::Moment::kBeforeCall);
    // Synced through the handle, so that it is the folder the name was removed from that reaches
    // the disk, even if its path leads elsewhere by now.
    synced = Synced(host_.SyncDirectoryAt(folder.handle_), dos_path, path.host_path, path.host_dir);
  } else {
    synced = SyncFolderOf(dos_path, path.host_path);
  }
  if (synced.failed()) {
    return Failure(synced.number(), kErase, dos_path, path.host_path, synced.file().host_error);
  }
  return Erased::kErased;
}

}  // namespace bbs
