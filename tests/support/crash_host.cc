/*
 * Passes calls on to the inner host and logs the changes that took effect under root, then replays
 * the log to build the disks a power cut could leave. Two maps tie open handles to paths, so that
 * a call on a handle can be logged by file name. CrashChoices works out from the order of changes
 * and syncs which changes are still in doubt and lists combinations of their fates. CrashStates
 * replays each combination over the files held before the run and drops repeated results.
 */
#include "tests/support/crash_host.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

namespace bbs::testing {
namespace {

constexpr std::uint64_t kPage = 4096;

// "A/B.DAT" gives "A", while "B.DAT" and "" both give "", the root; a climb through parents must
// therefore stop at the empty text.
std::string FolderOf(const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// One text for a state, to tell states apart.
std::string Fingerprint(const DiskState& state) {
  // The size between NULs marks where each file's bytes end, so two different states can't run
  // together into the same text, even when the contents hold NULs. The map's order makes equal
  // states give equal text.
  std::string text;
  for (const auto& [path, bytes] : state.files) {
    text += path;
    text += '\0';
    text += std::to_string(bytes.size());
    text += '\0';
    text += bytes;
  }
  return text;
}

// Writes bytes at offset into file, growing it with zeros where needed.
void Put(std::string& file, std::uint64_t offset, std::string_view bytes) {
  // The resize must come first, since replace throws when offset lies past the end. Two bytes put
  // at offset 5 of a 3-byte file make it 7 bytes long, with zeros at 3 and 4.
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), '\0');
  file.replace(offset, bytes.size(), bytes);
}

}  // namespace

// Relative normalizes the paths it is given but not root_, so root must arrive in normal form, and
// absolute if the paths are.
CrashHost::CrashHost(Host& inner, std::filesystem::path root, DiskState before)
    : HostWrapper(inner), root_(std::move(root)), before_(std::move(before)) {}

bool CrashHost::Relative(const std::string& path, std::string& relative) const {
  // Works on the text of the path alone, so it also serves for a file that has just been removed,
  // and links are not followed. The result is empty when only one of the two paths is absolute.
  const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
  const std::filesystem::path rel = normal.lexically_relative(root_);
  if (rel.empty() || rel.native().starts_with("..")) return false;
  // The root itself comes out as ".", and is stored as "" to agree with what FolderOf gives for a
  // file directly in it.
  relative = rel == "." ? std::string() : rel.string();
  return true;
}

int CrashHost::Open(const std::string& path, OpenMode mode, int& handle) {
  const bool creates = mode == OpenMode::kCreate || mode == OpenMode::kCreateNew ||
                       mode == OpenMode::kCreateTruncate;
  HostFileInfo info;
  // Must be asked before the open, because afterwards the file exists either way and a creation
  // could no longer be told from a reopening.
  const bool existed = creates && inner().StatLink(path, info) == 0;
  int err = inner().Open(path, mode, handle);
  std::string relative;
  if (err != 0 || !Relative(path, relative)) return err;
  // Only files under root get an entry; calls on other handles find none and are passed through
  // without being logged.
  handles_[handle] = relative;
  // A new file logs only its creation, whatever the mode. An existing one logs a truncation to 0
  // with kCreateTruncate and nothing with the other modes.
  if (creates && !existed) changes_.push_back({Change::Kind::kCreate, relative, 0, {}});
  if (mode == OpenMode::kCreateTruncate && existed) {
    changes_.push_back({Change::Kind::kTruncate, relative, 0, {}});
  }
  return err;
}

int CrashHost::Write(int handle, std::uint64_t offset, std::span<const std::byte> data,
                     std::size_t& count) {
  int err = inner().Write(handle, offset, data, count);
  // Goes by count and not by err: a write that fails after storing 4 of 10 bytes has still changed
  // the file, and is logged with those 4 bytes.
  if (auto it = handles_.find(handle); it != handles_.end() && count > 0) {
    changes_.push_back({Change::Kind::kWrite, it->second, offset,
                        std::string(reinterpret_cast<const char*>(data.data()), count)});
  }
  return err;
}

int CrashHost::Truncate(int handle, std::uint64_t size) {
  int err = inner().Truncate(handle, size);
  if (auto it = handles_.find(handle); it != handles_.end() && err == 0) {
    changes_.push_back({Change::Kind::kTruncate, it->second, size, {}});
  }
  return err;
}

int CrashHost::Sync(int handle) {
  // Counts attempts, failed ones too. The log entry below needs success, since CrashChoices takes
  // it as proof that earlier changes are on disk.
  ++syncs_;
  int err = inner().Sync(handle);
  if (auto it = handles_.find(handle); it != handles_.end() && err == 0) {
    changes_.push_back({Change::Kind::kSync, it->second, 0, {}});
  }
  return err;
}

int CrashHost::SyncFileSystem(int handle) {
  ++syncs_;
  int err = inner().SyncFileSystem(handle);
  if (err != 0) return err;
  // The paths are gathered in sets first, because appending to changes_ while looping over it
  // would invalidate the loop. The root folder is included even if nothing changed.
  std::set<std::string> files, folders = {std::string()};
  for (const Change& change : changes_) {
    if (change.kind == Change::Kind::kSync || change.kind == Change::Kind::kSyncFolder) continue;
    files.insert(change.path);
    // Climbs to the root: "A/B/C.DAT" adds "A/B", "A" and "", so that the creation of a parent
    // folder's entry is covered as well.
    for (std::string folder = FolderOf(change.path);; folder = FolderOf(folder)) {
      folders.insert(folder);
      if (folder.empty()) break;
    }
  }
  for (const std::string& file : files) changes_.push_back({Change::Kind::kSync, file, 0, {}});
  for (const std::string& folder : folders) {
    changes_.push_back({Change::Kind::kSyncFolder, folder, 0, {}});
  }
  return 0;
}

int CrashHost::Duplicate(int handle, int& copy) {
  int err = inner().Duplicate(handle, copy);
  // Each handle has its own entry, so closing one leaves writes through the other still logged.
  if (auto it = handles_.find(handle); it != handles_.end() && err == 0)
    handles_[copy] = it->second;
  return err;
}

int CrashHost::SyncDirectory(const std::string& dir) {
  ++folder_syncs_;
  int err = inner().SyncDirectory(dir);
  std::string relative;
  if (err == 0 && Relative(dir, relative)) {
    changes_.push_back({Change::Kind::kSyncFolder, relative, 0, {}});
  }
  return err;
}

int CrashHost::Close(int handle) {
  // Dropped whether or not the close succeeds. The number may be given out again, and Open doesn't
  // overwrite the entry for a file outside root, whose writes would then be logged under the old
  // name.
  handles_.erase(handle);
  return inner().Close(handle);
}

int CrashHost::Remove(const std::string& path) {
  int err = inner().Remove(path);
  std::string relative;
  if (err == 0 && Relative(path, relative)) {
    changes_.push_back({Change::Kind::kRemove, relative, 0, {}});
  }
  return err;
}

int CrashHost::OpenDirectory(const std::string& dir, int& handle) {
  int err = inner().OpenDirectory(dir, handle);
  // Kept as a host path even outside root; the calls that use the handle test the joined path with
  // Relative.
  if (err == 0) folders_[handle] = dir;
  return err;
}

int CrashHost::CloseDirectory(int handle) {
  folders_.erase(handle);
  return inner().CloseDirectory(handle);
}

int CrashHost::RemoveAt(int dir_handle, const std::string& name) {
  int err = inner().RemoveAt(dir_handle, name);
  std::string relative;
  if (auto it = folders_.find(dir_handle);
      err == 0 && it != folders_.end() && Relative(it->second + "/" + name, relative)) {
    changes_.push_back({Change::Kind::kRemove, relative, 0, {}});
  }
  return err;
}

int CrashHost::RenameAt(int dir_handle, const std::string& from_name, const std::string& to_name) {
  int err = inner().RenameAt(dir_handle, from_name, to_name);
  std::string from, to;
  if (auto it = folders_.find(dir_handle); err == 0 && it != folders_.end() &&
                                           Relative(it->second + "/" + from_name, from) &&
                                           Relative(it->second + "/" + to_name, to)) {
    // Both names lie in the one folder, so a later sync of the new name's folder settles the whole
    // rename.
    changes_.push_back({Change::Kind::kRename, to, 0, from});
  }
  return err;
}

int CrashHost::SyncDirectoryAt(int dir_handle) {
  ++folder_syncs_;
  int err = inner().SyncDirectoryAt(dir_handle);
  std::string relative;
  if (auto it = folders_.find(dir_handle);
      err == 0 && it != folders_.end() && Relative(it->second, relative)) {
    changes_.push_back({Change::Kind::kSyncFolder, relative, 0, {}});
  }
  return err;
}

void CrashHost::ApplyOne(DiskState& state, std::size_t j, Keep keep,
                         const std::vector<DiskState>* live) const {
  const Change& change = changes_[j];
  if (keep == Keep::kLost) return;
  auto file = state.files.find(change.path);
  switch (change.kind) {
    case Change::Kind::kCreate:
      // A file that is already there keeps its bytes.
      if (file == state.files.end()) state.files.emplace(change.path, std::string());
      break;
    case Change::Kind::kRemove:
      if (file != state.files.end()) state.files.erase(file);
      break;
    case Change::Kind::kRename:
      // The source may be missing in this state because its creation was lost; then nothing moves
      // and a file under the new name stays as it was.
      if (auto from = state.files.find(change.data); from != state.files.end()) {
        std::string bytes = std::move(from->second);
        state.files.erase(from);
        state.files[change.path] = std::move(bytes);
      }
      break;
    case Change::Kind::kTruncate:
      // Also lengthens a file, with zeros, when the new size is larger.
      if (file != state.files.end()) file->second.resize(change.offset, '\0');
      break;
    case Change::Kind::kWrite: {
      if (file == state.files.end()) break;  // its file's creation was lost
      std::string& bytes = file->second;
      const std::uint64_t end = change.offset + change.data.size();
      // Without snapshots the exact bytes go in, whatever keep says short of kLost. CrashStates
      // needs this form to build the snapshots.
      if (live == nullptr) {
        Put(bytes, change.offset, change.data);
        break;
      }
      if (keep == Keep::kZeros) {
        // Only the length arrives. A write wholly inside the existing file therefore leaves no
        // trace here.
        if (bytes.size() < end) bytes.resize(end, '\0');
        break;
      }
      // The pages the write touched reach the disk whole, as the page cache held them just
      // after it (with what earlier writes put in the same pages): all of them, the first half
      // of them, or the rest.
      const std::string& cached = (*live)[j].files.at(change.path);
      // Write logs no empty writes, so end - 1 can't wrap. For 8000 bytes at 5000, end is 13000,
      // the pages are 1 to 3 and split is 3: the first part is pages 1 and 2, the last part page
      // 3. With one page, the first part is that page and the last part is empty.
      const std::uint64_t first = change.offset / kPage, last = (end - 1) / kPage;
      const std::uint64_t split = first + (last - first + 1 + 1) / 2;
      std::uint64_t size = bytes.size();
      for (std::uint64_t page = first; page <= last; ++page) {
        if (keep == Keep::kFirstPages && page >= split) continue;
        if (keep == Keep::kLastPages && page < split) continue;
        const std::uint64_t from = page * kPage;
        // The file's last page may be short, so the copy stops at the end of the snapshot.
        const std::uint64_t to = std::min<std::uint64_t>((page + 1) * kPage, cached.size());
        Put(bytes, from, std::string_view(cached).substr(from, to - from));
        // Counts only up to this write's end. The page may carry bytes beyond it from an earlier
        // write that was lost; the resize after the loop cuts those off unless the file was
        // already that long.
        size = std::max(size, std::min(end, to));
      }
      // With only the first pages kept, the length stops at the last of them: 12288 in the example
      // above, if the file was empty. Otherwise it reaches 13000, and pages not copied read as
      // zeros where the file was shorter.
      if (keep != Keep::kFirstPages) size = std::max(size, end);
      bytes.resize(size, '\0');
      break;
    }
    case Change::Kind::kSync:
    case Change::Kind::kSyncFolder:
      break;
  }
}

DiskState CrashHost::Apply(std::size_t calls, const std::vector<Keep>& keep,
                           const std::vector<DiskState>& live) const {
  // Starts afresh from the files before the run and keeps log order, so a lost creation also
  // swallows the later writes to that file.
  DiskState state = before_;
  for (std::size_t j = 0; j < calls; ++j) ApplyOne(state, j, keep[j], &live);
  return state;
}

std::vector<std::vector<CrashHost::Keep>> CrashHost::CrashChoices(std::size_t calls) const {
  // Which changes are on disk for sure: a later sync of their file, or of their folder.
  std::vector<bool> durable(calls, true);
  std::vector<std::size_t> open;  // the others
  for (std::size_t j = 0; j < calls; ++j) {
    const Change& change = changes_[j];
    // Contents wait for a sync of the file and names for a sync of its folder; neither kind of
    // sync settles the other.
    bool data = change.kind == Change::Kind::kWrite || change.kind == Change::Kind::kTruncate;
    bool name = change.kind == Change::Kind::kCreate || change.kind == Change::Kind::kRemove ||
                change.kind == Change::Kind::kRename;
    if (!data && !name) continue;
    bool synced = false;
    // Looks no further than the crash point. A write at index 2 synced at index 4 is in doubt for
    // calls = 4 and settled for calls = 5.
    for (std::size_t i = j + 1; i < calls && !synced; ++i) {
      const Change& later = changes_[i];
      synced = data
                   ? later.kind == Change::Kind::kSync && later.path == change.path
                   : later.kind == Change::Kind::kSyncFolder && later.path == FolderOf(change.path);
    }
    if (!synced) {
      durable[j] = false;
      open.push_back(j);
    }
  }
  std::vector<std::vector<Keep>> choices;
  const std::vector<Keep> all(calls, Keep::kWhole);
  choices.push_back(all);
  std::vector<Keep> none = all;
  // Settled changes stay whole even in the state that loses the most.
  for (std::size_t j : open) none[j] = Keep::kLost;
  choices.push_back(none);
  // Few enough changes in doubt: every subset of them kept.
  constexpr std::size_t kEverySubset = 8;
  if (open.size() <= kEverySubset) {
    // The empty and the full subset are left out, being in the list already. With three in doubt
    // the masks run from 1 to 6, and mask 5 keeps the first and third and loses the second.
    for (std::size_t mask = 1; mask + 1 < (std::size_t{1} << open.size()); ++mask) {
      std::vector<Keep> keep = all;
      for (std::size_t b = 0; b < open.size(); ++b) {
        if ((mask >> b & 1) == 0) keep[open[b]] = Keep::kLost;
      }
      choices.push_back(std::move(keep));
    }
  }
  // Grows in step with the number in doubt, not exponentially. For short lists it repeats some
  // subsets; those repeats stay in this result and are merged only by CrashStates.
  for (std::size_t u : open) {
    std::vector<Keep> lost_alone = all;
    lost_alone[u] = Keep::kLost;
    choices.push_back(lost_alone);
    std::vector<Keep> kept_alone = none;
    kept_alone[u] = Keep::kWhole;
    choices.push_back(kept_alone);
    if (changes_[u].kind != Change::Kind::kWrite) continue;
    for (Keep part : {Keep::kZeros, Keep::kFirstPages, Keep::kLastPages}) {
      std::vector<Keep> partly = all;
      partly[u] = part;
      choices.push_back(partly);
    }
  }
  return choices;
}

std::vector<DiskState> CrashHost::CrashStates(std::size_t calls) const {
  const std::vector<std::vector<Keep>> choices = CrashChoices(calls);
  // The files as the run had them just after each write: the page cache's view.
  std::vector<DiskState> live(calls);
  DiskState now = before_;
  for (std::size_t j = 0; j < calls; ++j) {
    // Replays everything whole, synced or not, because the running program sees its own writes at
    // once.
    ApplyOne(now, j, Keep::kWhole, nullptr);
    if (changes_[j].kind == Change::Kind::kWrite) live[j] = now;
  }
  std::vector<DiskState> states;
  std::set<std::string> seen;
  for (const std::vector<Keep>& keep : choices) {
    DiskState state = Apply(calls, keep, live);
    // The first of several equal states is the one kept, so the order follows the choices,
    // beginning with everything kept.
    if (seen.insert(Fingerprint(state)).second) states.push_back(std::move(state));
  }
  return states;
}

}  // namespace bbs::testing
