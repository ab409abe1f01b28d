#pragma once

// A host held in memory for the fuzz harnesses: files and folders in maps, so an execution
// costs no system call. Paths are host paths ("/" separates; repeated separators, "." and a
// trailing separator are ignored, ".." goes up). A symbolic link is only ever a path's last
// component (PutLink): folders are never links here. Devices do not exist here.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/host/host.h"

namespace bbs::fuzz {

class MemoryHost final : public Host {
 public:
  // Every regular file and folder under root on disk, by their paths there.
  void LoadFromDisk(const std::filesystem::path& root);
  void PutFile(const std::string& path, std::string bytes);  // folders above it made too
  void MakeDirectory(const std::string& path);               // and those above it
  // A symbolic link at path to target (any path), in place of what was there.
  void PutLink(const std::string& path, const std::string& target);
  // The target of the link at path, or nothing when there is none.
  const std::string* Link(const std::string& path) const;
  // Which file the file at path is, as Identify and Stat tell it.
  static std::uint64_t InodeOf(const std::string& path);
  static constexpr std::uint64_t kDevice = 1;
  // The file's bytes, or nothing when there is none.
  const std::string* File(const std::string& path) const;
  // Every file under root: path relative to root -> bytes (as ReadDiskState gives).
  std::map<std::string, std::string> FilesUnder(const std::string& root) const;
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  void SetDate(const HostDate& date) { date_ = date; }

  int ForEachName(const std::string& dir,
                  const std::function<void(std::string_view)>& each) override;
  int Stat(const std::string& path, HostFileInfo& info) override;
  int StatLink(const std::string& path, HostFileInfo& info) override;
  int Open(const std::string& path, OpenMode mode, int& handle) override;
  int Read(int handle, std::uint64_t offset, std::span<std::byte> buffer,
           std::size_t& count) override;
  int Write(int handle, std::uint64_t offset, std::span<const std::byte> data,
            std::size_t& count) override;
  // Device 1 and an inode that is the path's own: no file here has another name (a link names
  // its target).
  int Identify(int handle, HostFileInfo& info) override;
  int FileSize(int handle, std::uint64_t& size) override;
  int Truncate(int handle, std::uint64_t size) override;
  int Sync(int /*handle*/) override { return 0; }
  int SyncDirectory(const std::string& /*dir*/) override { return 0; }
  int Close(int handle) override;
  int Remove(const std::string& path) override;
  // One run at a time holds the lock: taking it only needs the file to be there.
  int TryLock(const std::string& path, int& handle) override {
    return Open(path, OpenMode::kReadOnly, handle);
  }
  void Pause(int) override {}
  int CurrentDirectory(std::string& dir) override {
    dir = "/";
    return 0;
  }
  // The path made normal, a link at its end followed, when something is there.
  int RealPath(const std::string& path, std::string& resolved) override;
  std::optional<std::string> GetEnv(const std::string& name) override;
  HostDate Today() override { return date_; }
  std::int64_t Milliseconds() override { return 0; }  // no run here waits

 private:
  static std::string Normal(const std::string& path);
  static std::string Parent(const std::string& normal);
  // 0 when the folder above normal exists; ENOENT or ENOTDIR otherwise.
  int ParentCheck(const std::string& normal) const;
  std::string* Handle(int handle);

  std::map<std::string, std::string, std::less<>> files_;
  std::set<std::string, std::less<>> dirs_{"/"};
  std::map<std::string, std::string, std::less<>> links_;  // normal path -> target
  std::map<int, std::string> handles_;                     // handle -> normal path
  int next_handle_ = 3;
  std::map<std::string, std::string> env_;
  HostDate date_{1996, 10, 7};
};

// A memory host with folders held open by their paths, and renames in them (PACKER's calls).
class FolderHost final : public HostWrapper {
 public:
  explicit FolderHost(MemoryHost& files) : HostWrapper(files), files_(files) {}
  int OpenDirectory(const std::string& dir, int& handle) override {
    HostFileInfo info;
    if (int err = files_.Stat(dir, info); err != 0) return err;
    if (info.kind != HostFileKind::kDirectory) return ENOTDIR;
    handle = next_++;
    folders_[handle] = dir;
    return 0;
  }
  int CloseDirectory(int handle) override { return folders_.erase(handle) == 1 ? 0 : EBADF; }
  int StatAt(int dir, const std::string& name, HostFileInfo& info) override {
    return files_.Stat(folders_.at(dir) + "/" + name, info);
  }
  int StatLinkAt(int dir, const std::string& name, HostFileInfo& info) override {
    return files_.StatLink(folders_.at(dir) + "/" + name, info);
  }
  int RemoveAt(int dir, const std::string& name) override {
    return files_.Remove(folders_.at(dir) + "/" + name);
  }
  int SyncDirectoryAt(int) override { return 0; }
  int RenameAt(int dir, const std::string& from, const std::string& to) override {
    const std::string from_path = folders_.at(dir) + "/" + from;
    const std::string* bytes = files_.File(from_path);
    if (bytes == nullptr) return ENOENT;
    std::string moved = *bytes;
    files_.Remove(from_path);
    files_.PutFile(folders_.at(dir) + "/" + to, std::move(moved));
    return 0;
  }

 private:
  MemoryHost& files_;
  std::map<int, std::string> folders_;
  int next_ = 1 << 20;
};

}  // namespace bbs::fuzz
