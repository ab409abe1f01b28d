#pragma once

// The host operating system as the programs see it: files, directories, the environment and
// the date. Every call into the host goes through a Host, so a test can hand the programs a
// Host that fails any operation (fault_host.h). Each operation returns 0 or an errno value.
//
// A new call is four edits here: its declaration in Host with the answer of a host without it
// (ENOSYS, as OpenDirectory's), its line in HostWrapper, and PosixHost's declaration and
// definition; then the tests' fault host, to fail it. The hosts that hold no real host behind
// them (the dry run's, the archive child's, the fuzzers' in-memory one) take the default until
// they serve the call themselves: the dry run's builds on Host and not on HostWrapper so that a
// call it does not know answers ENOSYS instead of reaching the disk.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bbs {

enum class OpenMode {
  kReadOnly,        // must exist
  kReadWrite,       // must exist
  kCreateTruncate,  // created, or emptied when it exists; read and write
  kCreate,          // created when missing, an existing file kept as it is; read and write
  kCreateNew,       // created; anything already there (a symbolic link too) answers EEXIST
};

enum class HostFileKind { kRegular, kDirectory, kOther };

struct HostFileInfo {
  HostFileKind kind = HostFileKind::kOther;
  std::uint64_t size = 0;
  // Which file it is: the same two numbers while the file lives, whatever its name (0 where
  // the host cannot tell).
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // How many names the file has (its hard links); 0 where the host cannot tell.
  std::uint64_t links = 0;
  // When its data last changed, in nanoseconds since 1970 (0 where the host cannot tell): with
  // the size, whether a file is still as a run read it.
  std::int64_t modified_ns = 0;
};

// Whether a sync answered as a file system that cannot sync does (EINVAL, ENOTSUP or
// EOPNOTSUPP): there is nothing more to wait for, so the sync counts as done.
inline bool SyncRefused(int err) { return err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP; }

struct HostDate {
  int year = 0;   // four digits
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

class Host {
 public:
  virtual ~Host() = default;

  // What a path names, following symbolic links.
  virtual int Stat(const std::string& path, HostFileInfo& info) = 0;
  // What a path names itself: a symbolic link is kOther. A host without links answers as Stat.
  virtual int StatLink(const std::string& path, HostFileInfo& info) { return Stat(path, info); }
  // Opens a regular file and gives its handle: a directory answers EISDIR; a FIFO or device is
  // never waited on, and answers ENOENT (EACCES when it is in the way of a file to create). A
  // symbolic link as the last component is never followed, in any mode: it answers ELOOP
  // (EEXIST with kCreateNew). Links among the folders on the way are followed.
  virtual int Open(const std::string& path, OpenMode mode, int& handle) = 0;
  // Which file an open handle is, and what it is now (fstat(2)): the file the handle reaches,
  // whatever is at its path since.
  virtual int Identify(int handle, HostFileInfo& info) = 0;
  // Reads up to buffer.size() bytes at offset; count is what was read (short only at the end).
  virtual int Read(int handle, std::uint64_t offset, std::span<std::byte> buffer,
                   std::size_t& count) = 0;
  // Writes all of data at offset; on failure count says how much was written.
  virtual int Write(int handle, std::uint64_t offset, std::span<const std::byte> data,
                    std::size_t& count) = 0;
  virtual int FileSize(int handle, std::uint64_t& size) = 0;
  virtual int Truncate(int handle, std::uint64_t size) = 0;
  // Has the file's data (and its size) reach the disk before it answers, as fdatasync(2) does.
  // A file system that cannot sync answers EINVAL or ENOTSUP.
  virtual int Sync(int handle) = 0;
  // Has the names in a directory (files made and removed in it) reach the disk, as fsync(2) of
  // the directory does.
  virtual int SyncDirectory(const std::string& dir) = 0;
  // A hint that what was written from offset for length bytes is to reach the disk soon: the
  // host may start writing it now, so that a later Sync waits less. Nothing is promised.
  virtual void StartWriteBack(int /*handle*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) {}
  // Has the data and the names of every file on the file system that holds the open file reach
  // the disk before it answers, as syncfs(2) does where it reports write-back errors (Linux 5.8
  // on). A host without it answers ENOSYS; one that cannot sync, EINVAL or ENOTSUP, as Sync.
  virtual int SyncFileSystem(int /*handle*/) { return ENOSYS; }
  // A second handle of the same open file, as dup(2) gives: the very file, whatever is at its
  // path since, closed on its own. A host without it answers ENOSYS.
  virtual int Duplicate(int /*handle*/, int& /*copy*/) { return ENOSYS; }
  virtual int Close(int handle) = 0;
  virtual int Remove(const std::string& path) = 0;
  // Whether this process may write path (a file, or a directory to make or remove files in),
  // found without writing anything: 0 or an errno value. A host that cannot tell answers 0.
  virtual int CheckWritable(const std::string& /*path*/) { return 0; }

  // Takes an exclusive advisory lock on an existing file without waiting. Gives 0 and a handle
  // that holds the lock until it is closed (Close), EWOULDBLOCK while another process holds it,
  // or another errno value. The file is only opened for reading; the lock dies with the process.
  // On a file system that cannot lock at all, the handle holds no lock.
  virtual int TryLock(const std::string& path, int& handle) = 0;
  // Waits about that many milliseconds (or less, when a signal arrives).
  virtual void Pause(int milliseconds) = 0;
  // The current directory, to make a relative path absolute.
  virtual int CurrentDirectory(std::string& dir) = 0;
  // The names in a directory, without "." and "..", each given to `each` as the directory is
  // read, so that no list of them all is kept; names already given count for nothing when the
  // answer is a failure.
  virtual int ForEachName(const std::string& dir,
                          const std::function<void(std::string_view)>& each) = 0;
  // The same names, each with what it is when reading the directory tells (a regular file, a
  // directory, something else), or nothing when it does not (a symbolic link, a file system
  // that does not say): Stat tells then. A host that cannot tell gives nothing for every name.
  using NameAndKind = std::function<void(std::string_view name, std::optional<HostFileKind> kind)>;
  virtual int ForEachEntry(const std::string& dir, const NameAndKind& each) {
    return ForEachName(dir, [&each](std::string_view name) { each(name, std::nullopt); });
  }
  // A directory held open, so that the files in it are looked at by their names alone instead
  // of walking the whole path again. A host without this answers ENOSYS, and callers fall back
  // to Stat by full path.
  virtual int OpenDirectory(const std::string& /*dir*/, int& /*handle*/) { return ENOSYS; }
  // What name names in an open directory, following symbolic links, as Stat.
  virtual int StatAt(int /*dir_handle*/, const std::string& /*name*/, HostFileInfo& /*info*/) {
    return ENOSYS;
  }
  // What name names in an open directory itself, a symbolic link being kOther, as StatLink.
  virtual int StatLinkAt(int /*dir_handle*/, const std::string& /*name*/, HostFileInfo& /*info*/) {
    return ENOSYS;
  }
  // Removes name from an open directory (unlinkat(2)): whatever is at that name in that very
  // directory, wherever the directory's path leads since it was opened.
  virtual int RemoveAt(int /*dir_handle*/, const std::string& /*name*/) { return ENOSYS; }
  // Has the names in an open directory reach the disk, as SyncDirectory.
  virtual int SyncDirectoryAt(int /*dir_handle*/) { return ENOSYS; }
  // Gives the file at to_name in an open directory the name from_name there, replacing it in
  // one step (renameat(2)): a reader that has the old file open keeps it whole. A symbolic link
  // at either name is itself renamed or replaced, never followed.
  virtual int RenameAt(int /*dir_handle*/, const std::string& /*from_name*/,
                       const std::string& /*to_name*/) {
    return ENOSYS;
  }
  // Opens a new file in folder dir that has no name (O_TMPFILE): it goes when its handle is
  // closed or the process ends, however it ends. A host or file system without such files
  // answers ENOSYS, EOPNOTSUPP or EISDIR.
  virtual int OpenTemporary(const std::string& /*dir*/, int& /*handle*/) { return ENOSYS; }
  // Gives the file open at to_handle the permissions of the file open at from_handle, and its
  // owner and group where the process may (a run not as root keeps its own): a file written to
  // replace another is the other's in all but its bytes. A host without owners answers 0.
  virtual int CopyModeAndOwner(int /*from_handle*/, int /*to_handle*/) { return 0; }
  virtual int CloseDirectory(int /*handle*/) { return ENOSYS; }
  // The absolute path a path leads to with every symbolic link on the way and at its end
  // followed, and no "." or ".." left (realpath(3)); the path must lead to something.
  virtual int RealPath(const std::string& path, std::string& resolved) = 0;

  virtual std::optional<std::string> GetEnv(const std::string& name) = 0;
  // The host's local date now.
  virtual HostDate Today() = 0;
  // A clock that only goes forward, in milliseconds from some fixed moment: for how long a
  // run has waited, never for the date.
  virtual std::int64_t Milliseconds() = 0;
};

// A host that passes every call on to another: the base of a host that wraps one to watch or
// change a few of its calls, so that every call it does not override reaches the inner host
// unchanged (a wrapper that forgot one would run its callers' fallback instead).
class HostWrapper : public Host {
 public:
  explicit HostWrapper(Host& inner) : inner_(inner) {}

  int Stat(const std::string& path, HostFileInfo& info) override { return inner_.Stat(path, info); }
  int StatLink(const std::string& path, HostFileInfo& info) override {
    return inner_.StatLink(path, info);
  }
  int Open(const std::string& path, OpenMode mode, int& handle) override {
    return inner_.Open(path, mode, handle);
  }
  int Identify(int handle, HostFileInfo& info) override { return inner_.Identify(handle, info); }
  int Read(int handle, std::uint64_t offset, std::span<std::byte> buffer,
           std::size_t& count) override {
    return inner_.Read(handle, offset, buffer, count);
  }
  int Write(int handle, std::uint64_t offset, std::span<const std::byte> data,
            std::size_t& count) override {
    return inner_.Write(handle, offset, data, count);
  }
  int FileSize(int handle, std::uint64_t& size) override { return inner_.FileSize(handle, size); }
  int Truncate(int handle, std::uint64_t size) override { return inner_.Truncate(handle, size); }
  int Sync(int handle) override { return inner_.Sync(handle); }
  int SyncDirectory(const std::string& dir) override { return inner_.SyncDirectory(dir); }
  void StartWriteBack(int handle, std::uint64_t offset, std::uint64_t length) override {
    inner_.StartWriteBack(handle, offset, length);
  }
  int SyncFileSystem(int handle) override { return inner_.SyncFileSystem(handle); }
  int Duplicate(int handle, int& copy) override { return inner_.Duplicate(handle, copy); }
  int Close(int handle) override { return inner_.Close(handle); }
  int Remove(const std::string& path) override { return inner_.Remove(path); }
  int CheckWritable(const std::string& path) override { return inner_.CheckWritable(path); }
  int TryLock(const std::string& path, int& handle) override {
    return inner_.TryLock(path, handle);
  }
  void Pause(int milliseconds) override { inner_.Pause(milliseconds); }
  int CurrentDirectory(std::string& dir) override { return inner_.CurrentDirectory(dir); }
  int ForEachName(const std::string& dir,
                  const std::function<void(std::string_view)>& each) override {
    return inner_.ForEachName(dir, each);
  }
  int ForEachEntry(const std::string& dir, const NameAndKind& each) override {
    return inner_.ForEachEntry(dir, each);
  }
  int OpenDirectory(const std::string& dir, int& handle) override {
    return inner_.OpenDirectory(dir, handle);
  }
  int StatAt(int dir_handle, const std::string& name, HostFileInfo& info) override {
    return inner_.StatAt(dir_handle, name, info);
  }
  int StatLinkAt(int dir_handle, const std::string& name, HostFileInfo& info) override {
    return inner_.StatLinkAt(dir_handle, name, info);
  }
  int RemoveAt(int dir_handle, const std::string& name) override {
    return inner_.RemoveAt(dir_handle, name);
  }
  int SyncDirectoryAt(int dir_handle) override { return inner_.SyncDirectoryAt(dir_handle); }
  int RenameAt(int dir_handle, const std::string& from_name, const std::string& to_name) override {
    return inner_.RenameAt(dir_handle, from_name, to_name);
  }
  int CopyModeAndOwner(int from_handle, int to_handle) override {
    return inner_.CopyModeAndOwner(from_handle, to_handle);
  }
  int OpenTemporary(const std::string& dir, int& handle) override {
    return inner_.OpenTemporary(dir, handle);
  }
  int CloseDirectory(int handle) override { return inner_.CloseDirectory(handle); }
  int RealPath(const std::string& path, std::string& resolved) override {
    return inner_.RealPath(path, resolved);
  }
  std::optional<std::string> GetEnv(const std::string& name) override {
    return inner_.GetEnv(name);
  }
  HostDate Today() override { return inner_.Today(); }
  std::int64_t Milliseconds() override { return inner_.Milliseconds(); }

 protected:
  Host& inner() { return inner_; }

 private:
  Host& inner_;
};

// The real host: POSIX calls.
class PosixHost final : public Host {
 public:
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
  void StartWriteBack(int handle, std::uint64_t offset, std::uint64_t length) override;
  int SyncFileSystem(int handle) override;
  int Duplicate(int handle, int& copy) override;
  int Close(int handle) override;
  int Remove(const std::string& path) override;
  int CheckWritable(const std::string& path) override;
  int TryLock(const std::string& path, int& handle) override;
  void Pause(int milliseconds) override;
  int CurrentDirectory(std::string& dir) override;
  int ForEachName(const std::string& dir,
                  const std::function<void(std::string_view)>& each) override;
  int ForEachEntry(const std::string& dir, const NameAndKind& each) override;
  int OpenDirectory(const std::string& dir, int& handle) override;
  int StatAt(int dir_handle, const std::string& name, HostFileInfo& info) override;
  int StatLinkAt(int dir_handle, const std::string& name, HostFileInfo& info) override;
  int RemoveAt(int dir_handle, const std::string& name) override;
  int SyncDirectoryAt(int dir_handle) override;
  int RenameAt(int dir_handle, const std::string& from_name, const std::string& to_name) override;
  int CopyModeAndOwner(int from_handle, int to_handle) override;
  int OpenTemporary(const std::string& dir, int& handle) override;
  int CloseDirectory(int handle) override;
  int RealPath(const std::string& path, std::string& resolved) override;
  std::optional<std::string> GetEnv(const std::string& name) override;
  HostDate Today() override;
  std::int64_t Milliseconds() override;

 private:
  // The second Today last converted, and its date: an import asks for each entry it writes.
  std::int64_t today_second_ = -1;
  HostDate today_{};
};

}  // namespace bbs
