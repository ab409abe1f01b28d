#pragma once

// A host that records every change a run makes to the files under a folder, and every sync,
// and gives the states a power cut may leave after any of those calls: a crash-state model in
// the manner of CrashMonkey. A write or truncation reaches the disk for sure once its file is
// synced after it, a file made or removed once its folder is; until then the disk may hold it or
// not, independently of the others, and a write may have kept only some of its 4 KiB pages, or
// the size it gave the file without its bytes (zeros). A page reaches the disk whole, as the
// page cache held it just after the write (with what earlier writes put in it).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/host/host.h"
#include "tests/support/consistency.h"

namespace bbs::testing {

class CrashHost final : public HostWrapper {
 public:
  // Changes to files under root are recorded (paths relative to it); before is what root held.
  CrashHost(Host& inner, std::filesystem::path root, DiskState before);

  struct Change {
    enum class Kind { kCreate, kRemove, kWrite, kTruncate, kSync, kSyncFolder, kRename };
    Kind kind;
    std::string path;  // relative to root: the file, or for kSyncFolder the folder ("" the root)
    std::uint64_t offset = 0;  // kWrite: where; kTruncate: the new size
    std::string data;          // kWrite: the bytes written; kRename: the file's old path
  };
  const std::vector<Change>& changes() const { return changes_; }
  int syncs() const { return syncs_; }
  int folder_syncs() const { return folder_syncs_; }

  // The distinct states the disk may hold after the first `calls` changes: of the changes not
  // yet on disk for sure, every subset kept (when they are at most 8; else each kept or lost
  // alone, and all or none), and each unsynced write kept part way (its first pages, its last
  // pages) or as zeros. Deterministic, in a fixed order.
  std::vector<DiskState> CrashStates(std::size_t calls) const;
  // How a change not yet on disk is kept in one state.
  enum class Keep { kLost, kWhole, kZeros, kFirstPages, kLastPages };
  // The same states as CrashStates, each as what became of each of the first `calls` changes,
  // for a test that replays them on files of its own (a file renamed keeps its inode).
  std::vector<std::vector<Keep>> CrashChoices(std::size_t calls) const;

  int Open(const std::string& path, OpenMode mode, int& handle) override;
  int Write(int handle, std::uint64_t offset, std::span<const std::byte> data,
            std::size_t& count) override;
  int Truncate(int handle, std::uint64_t size) override;
  int Sync(int handle) override;
  int SyncDirectory(const std::string& dir) override;
  // Every file and folder under root that the run changed reaches the disk, as syncfs has every
  // file of the file system reach it.
  int SyncFileSystem(int handle) override;
  int Duplicate(int handle, int& copy) override;
  int Close(int handle) override;
  int Remove(const std::string& path) override;
  // Folders held open are known by their paths: a name removed or given in one, and its sync,
  // are changes as by path.
  int OpenDirectory(const std::string& dir, int& handle) override;
  int CloseDirectory(int handle) override;
  int RemoveAt(int dir_handle, const std::string& name) override;
  int RenameAt(int dir_handle, const std::string& from_name, const std::string& to_name) override;
  int SyncDirectoryAt(int dir_handle) override;

 private:
  // The path relative to root, or false when the path is not under it.
  bool Relative(const std::string& path, std::string& relative) const;
  // Change j applied to state as keep says; live (null: each write as it was made) holds the
  // files just after each write, whose pages a write brings to the disk.
  void ApplyOne(DiskState& state, std::size_t j, Keep keep,
                const std::vector<DiskState>* live) const;
  DiskState Apply(std::size_t calls, const std::vector<Keep>& keep,
                  const std::vector<DiskState>& live) const;

  std::filesystem::path root_;
  DiskState before_;
  std::vector<Change> changes_;
  std::map<int, std::string> handles_;  // relative paths of open files under root
  std::map<int, std::string> folders_;  // host paths of open folders
  int syncs_ = 0;
  int folder_syncs_ = 0;
};

}  // namespace bbs::testing
