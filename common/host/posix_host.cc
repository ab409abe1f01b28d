#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "common/host/host.h"

namespace bbs {

int PosixHost::ForEachName(const std::string& dir,
                           const std::function<void(std::string_view)>& each) {
  return ForEachEntry(dir,
                      [&each](std::string_view name, std::optional<HostFileKind>) { each(name); });
}

int PosixHost::ForEachEntry(const std::string& dir, const NameAndKind& each) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return errno;
  errno = 0;
  while (dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      std::optional<HostFileKind> kind;
      switch (entry->d_type) {
        case DT_REG:
          kind = HostFileKind::kRegular;
          break;
        case DT_DIR:
          kind = HostFileKind::kDirectory;
          break;
        case DT_LNK:      // what it points at tells
        case DT_UNKNOWN:  // the file system does not say
          break;
        default:
          kind = HostFileKind::kOther;
      }
      each(name, kind);
    }
    errno = 0;
  }
  int err = errno;
  ::closedir(stream);
  return err;
}

namespace {

void FillInfo(const struct stat& st, HostFileInfo& info) {
  info.kind = S_ISREG(st.st_mode)   ? HostFileKind::kRegular
              : S_ISDIR(st.st_mode) ? HostFileKind::kDirectory
                                    : HostFileKind::kOther;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.links = static_cast<std::uint64_t>(st.st_nlink);
  info.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

// open(2), tried again when a signal breaks in: the descriptor, or -1 with errno set.
int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int PosixHost::Stat(const std::string& path, HostFileInfo& info) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  FillInfo(st, info);
  return 0;
}

int PosixHost::CheckWritable(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

int PosixHost::StatLink(const std::string& path, HostFileInfo& info) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno;
  FillInfo(st, info);
  return 0;
}

int PosixHost::OpenDirectory(const std::string& dir, int& handle) {
  int fd = OpenRetrying(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  handle = fd;
  return 0;
}

int PosixHost::StatAt(int dir_handle, const std::string& name, HostFileInfo& info) {
  struct stat st;
  if (::fstatat(dir_handle, name.c_str(), &st, 0) != 0) return errno;
  FillInfo(st, info);
  return 0;
}

int PosixHost::StatLinkAt(int dir_handle, const std::string& name, HostFileInfo& info) {
  struct stat st;
  if (::fstatat(dir_handle, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  FillInfo(st, info);
  return 0;
}

int PosixHost::RemoveAt(int dir_handle, const std::string& name) {
  return ::unlinkat(dir_handle, name.c_str(), 0) == 0 ? 0 : errno;
}

int PosixHost::SyncDirectoryAt(int dir_handle) {
  int result;
  do {
    result = ::fsync(dir_handle);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

int PosixHost::RenameAt(int dir_handle, const std::string& from_name, const std::string& to_name) {
  return ::renameat(dir_handle, from_name.c_str(), dir_handle, to_name.c_str()) == 0 ? 0 : errno;
}

int PosixHost::CopyModeAndOwner(int from_handle, int to_handle) {
  struct stat st;
  if (::fstat(from_handle, &st) != 0) return errno;
  // Only root may give a file away; a run as the files' owner already owns what it made.
  if (::fchown(to_handle, st.st_uid, st.st_gid) != 0 && errno != EPERM) return errno;
  return ::fchmod(to_handle, st.st_mode & 07777) == 0 ? 0 : errno;
}

int PosixHost::OpenTemporary(const std::string& dir, int& handle) {
  int fd = OpenRetrying(dir, O_TMPFILE | O_RDWR | O_CLOEXEC | O_EXCL, 0600);
  if (fd < 0) return errno;
  handle = fd;
  return 0;
}

int PosixHost::CloseDirectory(int handle) { return ::close(handle) == 0 ? 0 : errno; }

int PosixHost::RealPath(const std::string& path, std::string& resolved) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return errno;
  resolved = real;
  std::free(real);
  return 0;
}

int PosixHost::Identify(int handle, HostFileInfo& info) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return errno;
  FillInfo(st, info);
  return 0;
}

int PosixHost::Open(const std::string& path, OpenMode mode, int& handle) {
  // Only regular files are the BBS's files. O_NONBLOCK keeps the open of a FIFO (or of a
  // device) from waiting for a writer; what is opened is then refused unless fstat says it is a
  // regular file, and a regular file is read and written as ever. O_NOFOLLOW: a link in the
  // last component is refused (ELOOP), so that no write, and no read of a file the run may
  // erase, lands on a file elsewhere that a link in a folder others fill points at.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  switch (mode) {
    case OpenMode::kReadOnly:
      flags |= O_RDONLY;
      break;
    case OpenMode::kReadWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::kCreateTruncate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case OpenMode::kCreate:
      flags |= O_RDWR | O_CREAT;
      break;
    case OpenMode::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  int fd = OpenRetrying(path, flags, 0666);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A FIFO or device is no file to read; one in the way of a file to make denies access.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return mode == OpenMode::kReadOnly || mode == OpenMode::kReadWrite ? ENOENT : EACCES;
  }
  // A regular file is read the same with O_NONBLOCK or without; one opened to be written has
  // it cleared, so that no file system can answer a write with EAGAIN.
  if (mode != OpenMode::kReadOnly &&
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  handle = fd;
  return 0;
}

int PosixHost::Read(int handle, std::uint64_t offset, std::span<std::byte> buffer,
                    std::size_t& count) {
  count = 0;
  while (count < buffer.size()) {
    ssize_t got = ::pread(handle, buffer.data() + count, buffer.size() - count,
                          static_cast<off_t>(offset + count));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    count += static_cast<std::size_t>(got);
  }
  return 0;
}

int PosixHost::Write(int handle, std::uint64_t offset, std::span<const std::byte> data,
                     std::size_t& count) {
  count = 0;
  while (count < data.size()) {
    ssize_t put = ::pwrite(handle, data.data() + count, data.size() - count,
                           static_cast<off_t>(offset + count));
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return ENOSPC;
    count += static_cast<std::size_t>(put);
  }
  return 0;
}

int PosixHost::FileSize(int handle, std::uint64_t& size) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return errno;
  size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

int PosixHost::Truncate(int handle, std::uint64_t size) {
  return ::ftruncate(handle, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int PosixHost::Sync(int handle) {
  int result;
  do {
    result = ::fdatasync(handle);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

void PosixHost::StartWriteBack(int handle, std::uint64_t offset, std::uint64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(handle, static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)handle, (void)offset, (void)length;
#endif
}

namespace {

// Whether syncfs(2) tells a write-back error: Linux 5.8 and later. An earlier kernel's answers
// 0 whatever happened to the data, so it is not used there.
bool SyncFsReportsErrors() {
  static const bool reports = [] {
    struct utsname name;
    if (::uname(&name) != 0) return false;
    int major = 0, minor = 0;
    if (std::sscanf(name.release, "%d.%d", &major, &minor) != 2) return false;
    return major > 5 || (major == 5 && minor >= 8);
  }();
  return reports;
}

// Whether syncfs(2) of the file system holding the open file has its data and names on stable
// storage, as an fdatasync of each file would: ext4 (its journal committed and the disk's cache
// flushed), XFS (its log forced), btrfs (its transaction committed) and tmpfs. Elsewhere (a FUSE
// or network file system, whose syncfs may only hand the pages on) each file is synced instead.
bool SyncFsIsDurable(int handle) {
  struct statfs info;
  if (::fstatfs(handle, &info) != 0) return false;
  constexpr unsigned long kExt4 = 0xEF53, kXfs = 0x58465342, kBtrfs = 0x9123683E,
                          kTmpfs = 0x01021994;
  const unsigned long type = static_cast<unsigned long>(info.f_type);
  return type == kExt4 || type == kXfs || type == kBtrfs || type == kTmpfs;
}

}  // namespace

int PosixHost::SyncFileSystem(int handle) {
  if (!SyncFsReportsErrors() || !SyncFsIsDurable(handle)) return ENOSYS;
  int result;
  do {
    result = ::syncfs(handle);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

int PosixHost::Duplicate(int handle, int& copy) {
  copy = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
  return copy >= 0 ? 0 : errno;
}

int PosixHost::SyncDirectory(const std::string& dir) {
  int fd = OpenRetrying(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  int err = result == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

int PosixHost::Close(int handle) { return ::close(handle) == 0 ? 0 : errno; }

int PosixHost::Remove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int PosixHost::TryLock(const std::string& path, int& handle) {
  int fd = OpenRetrying(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return errno;
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
    int err = errno == EAGAIN ? EWOULDBLOCK : errno;
    ::close(fd);
    return err;
  }
  // A file system that cannot lock at all (some network shares) gives the handle without a
  // lock: the run goes on as the DOS tools did, unguarded against a second run.
  handle = fd;
  return 0;
}

void PosixHost::Pause(int milliseconds) {
  struct timespec wait {};
  wait.tv_sec = milliseconds / 1000;
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  ::nanosleep(&wait, nullptr);  // a signal ends it early, which is what the caller wants
}

int PosixHost::CurrentDirectory(std::string& dir) {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return errno;
    buffer.resize(buffer.size() * 2);
  }
  dir = buffer.data();
  return 0;
}

std::optional<std::string> PosixHost::GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::int64_t PosixHost::Milliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

HostDate PosixHost::Today() {
  std::time_t now = std::time(nullptr);
  if (static_cast<std::int64_t>(now) == today_second_) return today_;
  std::tm local{};
  ::localtime_r(&now, &local);
  today_ = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  today_second_ = static_cast<std::int64_t>(now);
  return today_;
}

}  // namespace bbs
