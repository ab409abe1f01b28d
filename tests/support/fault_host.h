#pragma once

// A Host that forwards to another and fails chosen operations: the test seam for every failure
// path. Operations are counted per kind from 1; a rule fails the Nth call of its kind (or every
// call from the Nth on) with an errno value, optionally only for paths containing a text.
// Record files read and write many records per call, so a rule about a record is best stated by
// its place in the file (from_byte), which holds however the calls are cut.

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/host/host.h"

namespace bbs::testing {

// A directory listing by names (ForEachName) counts as kList, a look at a name in an open
// directory (StatAt, StatLinkAt) as kStat on the directory's path joined with the name, and
// RealPath as kStat; a removal from an open directory (RemoveAt) as kRemove, its sync as
// kSyncDirectory; what an open handle is (Identify) as kSize.
enum class HostOp {
  kList,
  kStat,
  kOpen,
  kRead,
  kWrite,
  kSize,
  kTruncate,
  kClose,
  kRemove,
  kOpenDirectory,
  kSync,           // a file's data synced (Sync)
  kSyncDirectory,  // a directory's names synced (SyncDirectory)
  kPause,          // the wait between two tries of a lock; never fails, and only the hook sees it
  kRename,         // a name given to a file in an open directory (RenameAt), by its new name
};

// Each kind by its name, as a held program's BBS_TEST_HOLD and its call counts spell it
// (process_run.h).
struct HostOpName {
  const char* name;
  HostOp op;
};
inline constexpr HostOpName kHostOpNames[] = {
    {"list", HostOp::kList},         {"stat", HostOp::kStat},
    {"open", HostOp::kOpen},         {"read", HostOp::kRead},
    {"write", HostOp::kWrite},       {"size", HostOp::kSize},
    {"truncate", HostOp::kTruncate}, {"close", HostOp::kClose},
    {"remove", HostOp::kRemove},     {"opendir", HostOp::kOpenDirectory},
    {"sync", HostOp::kSync},         {"syncdir", HostOp::kSyncDirectory},
    {"pause", HostOp::kPause},       {"rename", HostOp::kRename}};

// The name of a kind in kHostOpNames.
const char* NameOf(HostOp op);

struct FaultRule {
  HostOp op;
  int nth = 1;                // the first call that fails, counted among the matching calls
  int err = 5;                // errno value given back (EIO = 5)
  bool from_then_on = false;  // keep failing after the nth
  std::string path_contains;  // for operations on a path, or on a handle opened from one
  int short_write = -1;       // with kWrite: write this many bytes, then fail
  // With kRead or kWrite: only calls that touch this byte of the file or any after it count
  // (a bad or full spot from there on); a failing call still moves the bytes before it.
  long long from_byte = -1;
};

// The disk fills during the nth write: it takes the first bytes of it, and every write after
// it fails, ENOSPC.
inline std::vector<FaultRule> DiskFillsDuringWrite(int nth, int bytes) {
  return {{.op = HostOp::kWrite,
           .nth = nth,
           .err = ENOSPC,
           .from_then_on = false,
           .path_contains = "",
           .short_write = bytes},
          {.op = HostOp::kWrite,
           .nth = nth + 1,
           .err = ENOSPC,
           .from_then_on = true,
           .path_contains = "",
           .short_write = -1}};
}

class FaultHost final : public Host {
 public:
  explicit FaultHost(Host& inner) : inner_(inner) {}

  void AddRule(const FaultRule& rule) { rules_.push_back({rule, 0}); }
  void SetDate(const HostDate& date) {
    date_ = date;
    fixed_date_ = true;
  }
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  void UnsetEnv(const std::string& name) { env_[name] = std::nullopt; }
  // How many calls of each kind went through (failed ones included).
  int calls(HostOp op) const;
  int failures() const { return failures_; }
  // The path of each failed call, in order; a lock's handle is its file's path + kLockSuffix.
  const std::vector<std::string>& failed_paths() const { return failed_paths_; }
  static constexpr const char* kLockSuffix = " (lock)";
  // Called before every file operation with its kind, its number among all operations (from 1)
  // and its path (as for a rule's path_contains), e.g. to raise the Ctrl-C flag at a chosen
  // moment. A pause is shown too, with the number of the operation before it and no path; it
  // counts in calls(kPause) but not among the operations.
  using Hook = std::function<void(HostOp op, int call, const std::string& path)>;
  void SetHook(Hook hook) { hook_ = std::move(hook); }
  int total_calls() const { return total_calls_; }
  // From now on each reading of the clock is step milliseconds later than the one before, as
  // if every step of the run took that long: what a run does after a long wait, without one.
  void SetClockStep(std::int64_t step) { clock_step_ = step; }
  // From now on the clock reads the same time at every reading, as if the run took none: what
  // a run waits for the time to do never happens.
  void StopClock() { clock_stopped_ = true; }

  int Stat(const std::string& path, HostFileInfo& info) override;
  int StatLink(const std::string& path, HostFileInfo& info) override;
  int Open(const std::string& path, OpenMode mode, int& handle) override;
  int Identify(int handle, HostFileInfo& info) override;
  int Read(int handle, std::uint64_t offset, std::span<std::byte> buffer,
           std::size_t& count) override;
  int Write(int handle, std::uint64_t offset, std::span<const std::byte> data,
            std::size_t& count) override;
  int FileSize(int handle, std::uint64_t& size) override;
  int Truncate(int handle, std::uint64_t size) override;
  int Sync(int handle) override;
  int SyncDirectory(const std::string& dir) override;
  // A kSync of the file's path, as Sync (the file system is not synced).
  int SyncFileSystem(int handle) override;
  // The copy is known by the file's path; not a call that fails.
  int Duplicate(int handle, int& copy) override;
  int Close(int handle) override;
  int Remove(const std::string& path) override;
  int CheckWritable(const std::string& path) override { return inner_.CheckWritable(path); }
  int TryLock(const std::string& path, int& handle) override;
  void Pause(int milliseconds) override;
  int CurrentDirectory(std::string& dir) override { return inner_.CurrentDirectory(dir); }
  int ForEachName(const std::string& dir,
                  const std::function<void(std::string_view)>& each) override;
  int OpenDirectory(const std::string& dir, int& handle) override;
  int StatAt(int dir_handle, const std::string& name, HostFileInfo& info) override;
  int StatLinkAt(int dir_handle, const std::string& name, HostFileInfo& info) override;
  int RemoveAt(int dir_handle, const std::string& name) override;
  int SyncDirectoryAt(int dir_handle) override;
  int RenameAt(int dir_handle, const std::string& from_name, const std::string& to_name) override;
  // Not a call that fails: the file's permissions and owner, as the inner host gives them.
  int CopyModeAndOwner(int from_handle, int to_handle) override {
    return inner_.CopyModeAndOwner(from_handle, to_handle);
  }
  // A kOpen of the folder's path; the file is known by it.
  int OpenTemporary(const std::string& dir, int& handle) override;
  int CloseDirectory(int handle) override;
  int RealPath(const std::string& path, std::string& resolved) override;
  std::optional<std::string> GetEnv(const std::string& name) override;
  HostDate Today() override;
  std::int64_t Milliseconds() override;

 private:
  struct ActiveRule {
    FaultRule rule;
    int seen;
  };
  // The errno for this call, or 0; rule is set to the rule that fired.
  // end is the byte after the last one a read or write touches (0 for other calls).
  int Fault(HostOp op, const std::string& path, const FaultRule** fired = nullptr,
            std::uint64_t end = 0);
  std::string PathOf(int handle) const;
  // The path of name in an open directory, as the kStat of StatAt sees it.
  std::string PathIn(int dir_handle, const std::string& name) const;

  Host& inner_;
  std::vector<ActiveRule> rules_;
  std::map<HostOp, int> calls_;
  std::map<int, std::string> handle_paths_;
  std::map<int, std::string> directory_paths_;  // of open directory handles
  std::map<std::string, std::optional<std::string>> env_;
  HostDate date_{};
  bool fixed_date_ = false;
  std::int64_t clock_step_ = 0;
  std::int64_t clock_ahead_ = 0;  // how far the clock is ahead of the inner host's
  bool clock_stopped_ = false;
  std::int64_t stopped_at_ = 0;
  int failures_ = 0;
  std::vector<std::string> failed_paths_;
  int total_calls_ = 0;
  Hook hook_;
};

}  // namespace bbs::testing
