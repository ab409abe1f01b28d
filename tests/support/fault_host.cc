/*
 * Stands between a program and a real host, and can make a call fail before it reaches that host.
 * Most calls first go through Fault, which counts them, runs the hook and looks for a rule that
 * fires; only when none does is the inner host asked. Opens record which path a handle stands for,
 * so that later calls on the handle can be matched by path. Syncs stop at this layer, and the
 * environment, date and clock can be replaced.
 */
#include "tests/support/fault_host.h"

namespace bbs::testing {

// The "?" is returned for a kind that has no row in kHostOpNames, so a new HostOp needs a row
// there too.
const char* NameOf(HostOp op) {
  for (const HostOpName& entry : kHostOpNames) {
    if (entry.op == op) return entry.name;
  }
  return "?";
}

int FaultHost::calls(HostOp op) const {
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

int FaultHost::Fault(HostOp op, const std::string& path, const FaultRule** fired,
                     std::uint64_t end) {
  // Counting comes before the rules, so failed calls are included. The hook also runs before them,
  // which lets a rule it adds apply to this very call.
  ++calls_[op];
  ++total_calls_;
  if (hook_) hook_(op, total_calls_, path);
  for (ActiveRule& active : rules_) {
    const FaultRule& rule = active.rule;
    if (rule.op != op) continue;
    if (!rule.path_contains.empty() && path.find(rule.path_contains) == std::string::npos) {
      continue;
    }
    // end is exclusive: a read of 50 bytes at 100 has end 150, so from_byte 149 matches and 150
    // does not. Calls that pass no end have 0 and never match a rule with from_byte set.
    if (rule.from_byte >= 0 && end <= static_cast<std::uint64_t>(rule.from_byte)) continue;
    // Only calls that pass all the filters above advance the rule, so nth is counted among those
    // and not among all calls of the kind.
    ++active.seen;
    if (active.seen == rule.nth || (rule.from_then_on && active.seen > rule.nth)) {
      ++failures_;
      failed_paths_.push_back(path);
      // Points into rules_, so it holds only until another rule is added; the callers use it at
      // once.
      if (fired) *fired = &rule;
      return rule.err;
    }
  }
  return 0;
}

// An unknown handle gives an empty path, which no rule with a path_contains can match, though a
// rule without one still can.
std::string FaultHost::PathOf(int handle) const {
  auto it = handle_paths_.find(handle);
  return it == handle_paths_.end() ? std::string() : it->second;
}

int FaultHost::Stat(const std::string& path, HostFileInfo& info) {
  if (int err = Fault(HostOp::kStat, path)) return err;
  return inner_.Stat(path, info);
}

// Shares the kStat count with Stat, so a rule's nth runs across both.
int FaultHost::StatLink(const std::string& path, HostFileInfo& info) {
  if (int err = Fault(HostOp::kStat, path)) return err;
  return inner_.StatLink(path, info);
}

int FaultHost::Open(const std::string& path, OpenMode mode, int& handle) {
  if (int err = Fault(HostOp::kOpen, path)) return err;
  int err = inner_.Open(path, mode, handle);
  // Recorded only on success, when handle has a value. An open that the inner host refuses is
  // counted but adds nothing to failures().
  if (err == 0) handle_paths_[handle] = path;
  return err;
}

int FaultHost::OpenTemporary(const std::string& dir, int& handle) {
  if (int err = Fault(HostOp::kOpen, dir)) return err;
  int err = inner_.OpenTemporary(dir, handle);
  // A temporary file is given no name here, so rules see its reads and writes under the folder's
  // path.
  if (err == 0) handle_paths_[handle] = dir;
  return err;
}

int FaultHost::Read(int handle, std::uint64_t offset, std::span<std::byte> buffer,
                    std::size_t& count) {
  count = 0;
  const FaultRule* fired = nullptr;
  if (int err = Fault(HostOp::kRead, PathOf(handle), &fired, offset + buffer.size())) {
    // Bytes before the bad spot are still delivered. With from_byte 1000, a read of 200 at 900
    // gets 100 bytes and then the error. Fault has checked that the call reaches past from_byte,
    // so part is always less than the buffer. An unset from_byte of -1 never gets in here.
    if (fired->from_byte > static_cast<long long>(offset)) {
      std::size_t part =
          static_cast<std::size_t>(fired->from_byte - static_cast<long long>(offset));
      inner_.Read(handle, offset, buffer.first(part), count);
    }
    return err;
  }
  return inner_.Read(handle, offset, buffer, count);
}

int FaultHost::Write(int handle, std::uint64_t offset, std::span<const std::byte> data,
                     std::size_t& count) {
  count = 0;
  const FaultRule* fired = nullptr;
  if (int err = Fault(HostOp::kWrite, PathOf(handle), &fired, offset + data.size())) {
    // from_byte goes first; short_write counts only when from_byte gives no bytes to store.
    if (fired->from_byte > static_cast<long long>(offset)) {
      std::size_t part =
          static_cast<std::size_t>(fired->from_byte - static_cast<long long>(offset));
      inner_.Write(handle, offset, data.first(part), count);
    } else if (fired->short_write > 0) {
      // Capped at the data's size, since first() must not be asked for more than there is.
      std::size_t part =
          std::min<std::size_t>(static_cast<std::size_t>(fired->short_write), data.size());
      inner_.Write(handle, offset, data.first(part), count);
    }
    // The caller gets the rule's error whatever the partial write returned, with count telling how
    // much was stored.
    return err;
  }
  return inner_.Write(handle, offset, data, count);
}

int FaultHost::Identify(int handle, HostFileInfo& info) {
  // Shares the kSize count with FileSize.
  if (int err = Fault(HostOp::kSize, PathOf(handle))) return err;
  return inner_.Identify(handle, info);
}

int FaultHost::FileSize(int handle, std::uint64_t& size) {
  if (int err = Fault(HostOp::kSize, PathOf(handle))) return err;
  return inner_.FileSize(handle, size);
}

int FaultHost::Truncate(int handle, std::uint64_t size) {
  if (int err = Fault(HostOp::kTruncate, PathOf(handle))) return err;
  return inner_.Truncate(handle, size);
}

// A sync here is a call that may fail and is counted; the disk is not made to wait for it. What
// a sync promises, the data on disk after a power cut, is the crash-state host's to show, and a
// sweep of hundreds of runs would otherwise spend its time in fdatasync.
int FaultHost::Sync(int handle) {
  if (int err = Fault(HostOp::kSync, PathOf(handle))) return err;
  return 0;
}

int FaultHost::SyncFileSystem(int handle) {
  if (int err = Fault(HostOp::kSync, PathOf(handle))) return err;
  return 0;
}

int FaultHost::Duplicate(int handle, int& copy) {
  // Doesn't go through Fault, so duplicating a handle shifts no call numbers. The copy gets its
  // own entry, which outlives the closing of the original.
  int err = inner_.Duplicate(handle, copy);
  if (err == 0) handle_paths_[copy] = PathOf(handle);
  return err;
}

int FaultHost::SyncDirectory(const std::string& dir) {
  if (int err = Fault(HostOp::kSyncDirectory, dir)) return err;
  return 0;
}

int FaultHost::Close(int handle) {
  // Taken before the entry is erased, because Fault still needs it for matching and for
  // failed_paths().
  std::string path = PathOf(handle);
  handle_paths_.erase(handle);
  if (int err = Fault(HostOp::kClose, path)) {
    inner_.Close(handle);  // the handle is gone either way
    return err;
  }
  return inner_.Close(handle);
}

int FaultHost::Remove(const std::string& path) {
  if (int err = Fault(HostOp::kRemove, path)) return err;
  return inner_.Remove(path);
}

int FaultHost::TryLock(const std::string& path, int& handle) {
  int err = inner_.TryLock(path, handle);
  // Taking the lock is neither counted nor failed, but closing its handle is. The suffix lets a
  // rule single out the lock, while a rule on the plain path matches both the lock and the file.
  if (err == 0) handle_paths_[handle] = path + kLockSuffix;
  return err;
}

void FaultHost::Pause(int milliseconds) {
  // Bypasses Fault, so no rule is consulted and total_calls_ stays put; the number of waits can
  // vary without moving the numbers of other calls.
  ++calls_[HostOp::kPause];
  if (hook_) hook_(HostOp::kPause, total_calls_, std::string());
  inner_.Pause(milliseconds);
}

int FaultHost::ForEachName(const std::string& dir,
                           const std::function<void(std::string_view)>& each) {
  if (int err = Fault(HostOp::kList, dir)) return err;
  return inner_.ForEachName(dir, each);
}

int FaultHost::OpenDirectory(const std::string& dir, int& handle) {
  if (int err = Fault(HostOp::kOpenDirectory, dir)) return err;
  int err = inner_.OpenDirectory(dir, handle);
  // Kept apart from handle_paths_, so a directory handle and a file handle with the same number
  // don't clash.
  if (err == 0) directory_paths_[handle] = dir;
  return err;
}

int FaultHost::StatAt(int dir_handle, const std::string& name, HostFileInfo& info) {
  if (int err = Fault(HostOp::kStat, PathIn(dir_handle, name))) return err;
  return inner_.StatAt(dir_handle, name, info);
}

std::string FaultHost::PathIn(int dir_handle, const std::string& name) const {
  auto dir = directory_paths_.find(dir_handle);
  // With an unknown directory handle the bare name is used, so a rule on the name alone still
  // matches.
  return dir == directory_paths_.end() ? name : dir->second + "/" + name;
}

int FaultHost::StatLinkAt(int dir_handle, const std::string& name, HostFileInfo& info) {
  if (int err = Fault(HostOp::kStat, PathIn(dir_handle, name))) return err;
  return inner_.StatLinkAt(dir_handle, name, info);
}

int FaultHost::RemoveAt(int dir_handle, const std::string& name) {
  if (int err = Fault(HostOp::kRemove, PathIn(dir_handle, name))) return err;
  return inner_.RemoveAt(dir_handle, name);
}

int FaultHost::RenameAt(int dir_handle, const std::string& from_name, const std::string& to_name) {
  // Only the new name is matched; a rule on the old name doesn't fire. On failure the file keeps
  // its old name.
  if (int err = Fault(HostOp::kRename, PathIn(dir_handle, to_name))) return err;
  return inner_.RenameAt(dir_handle, from_name, to_name);
}

// As Sync: counted and may fail, but not made.
int FaultHost::SyncDirectoryAt(int dir_handle) {
  auto dir = directory_paths_.find(dir_handle);
  if (int err = Fault(HostOp::kSyncDirectory,
                      dir == directory_paths_.end() ? std::string() : dir->second)) {
    return err;
  }
  return 0;
}

int FaultHost::RealPath(const std::string& path, std::string& resolved) {
  if (int err = Fault(HostOp::kStat, path)) return err;
  return inner_.RealPath(path, resolved);
}

int FaultHost::CloseDirectory(int handle) {
  // Neither counted nor able to fail by a rule, unlike Close.
  directory_paths_.erase(handle);
  return inner_.CloseDirectory(handle);
}

std::optional<std::string> FaultHost::GetEnv(const std::string& name) {
  // An entry holding no value comes from UnsetEnv and is returned as it is, hiding the inner
  // host's variable; only names without an entry are passed on.
  if (auto it = env_.find(name); it != env_.end()) return it->second;
  return inner_.GetEnv(name);
}

HostDate FaultHost::Today() { return fixed_date_ ? date_ : inner_.Today(); }

std::int64_t FaultHost::Milliseconds() {
  if (clock_stopped_) {
    // The time is fixed at the first reading after StopClock, not at the call itself, and includes
    // any lead built up by then. 0 stands for not yet read. A stopped clock ignores the step.
    if (stopped_at_ == 0) stopped_at_ = inner_.Milliseconds() + clock_ahead_;
    return stopped_at_;
  }
  // Added before the reading, so with a step of 100 the first three readings are 100, 200 and 300
  // ahead of the inner clock.
  clock_ahead_ += clock_step_;
  return inner_.Milliseconds() + clock_ahead_;
}

}  // namespace bbs::testing
