/*
 * Handles the disk side of the tests: temporary folders, whole-file reads and writes, files that
 * refuse writing, and records with their main fields filled in. A TempDir owns its folder until it
 * is destroyed, and its destructor takes back what MakeReadOnly did to files inside it, both going
 * through SetImmutable. Snapshot relies on ReadFile, so a file that cannot be read throws instead
 * of going missing from the map.
 */
#include "tests/support/bbs_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "common/util/crc32.h"

namespace bbs::testing {

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable string of our own,
  // which afterwards holds the real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "bbstest-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

namespace {

// Sets or clears the immutable attribute; false where the file system or the user cannot.
bool SetImmutable([[maybe_unused]] const std::filesystem::path& path,
                  [[maybe_unused]] bool immutable) {
#ifdef __linux__
  // Read access is enough to change attributes, which matters once the write permission is gone.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = false;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    int wanted = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    // A file already in the wanted state counts as done without the second call, which an ordinary
    // user may not be allowed to make.
    done = wanted == flags || ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
  }
  ::close(fd);
  return done;
#else
  return false;
#endif
}

// Tries a real open instead of judging by the permission bits; any failure to open counts as a
// refusal.
bool RefusesWriting(const std::filesystem::path& path) {
  if (std::filesystem::is_directory(path)) {
    // A folder refuses a file made in it.
    const std::filesystem::path probe = path / ".bbstest-probe";
    // O_EXCL keeps the probe from opening, and then deleting, a file that was already there.
    int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

}  // namespace

TempDir::~TempDir() {
  std::error_code ignored;
  // Give back write permission first, so read-only fixtures can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Linux lets nobody change the mode of an immutable file or delete it, so the attribute goes
    // first. Links are passed over here so that it is not cleared on their targets.
    if ((it->is_regular_file(ignored) || it->is_directory(ignored)) && !it->is_symlink(ignored)) {
      SetImmutable(it->path(), false);
    }
    // A folder gets its permissions back before the iterator steps into it, so its contents can be
    // reached.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

bool MakeReadOnly(const std::filesystem::path& path) {
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  if (RefusesWriting(path)) return true;
  // Setting the attribute is not taken as proof; the file is probed once more.
  return SetImmutable(path, true) && RefusesWriting(path);
}

// Keys are relative to root, so snapshots of two different folders can be compared. Empty folders
// leave no trace.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(root).string()] = ReadFile(entry.path());
    }
  }
  return files;
}

std::string Pattern(std::size_t size, unsigned start) {
  std::string bytes(size, '\0');
  // The mask makes the values wrap: size 4 from start 254 gives 254, 255, 0, 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((start + i) & 0xFF);
  return bytes;
}

std::string CrcOf(std::string_view bytes) {
  Crc32 crc;
  crc.Add(bytes);
  // Eight digits and the closing null; a value of 0x1A2B is padded to 00001A2B.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", crc.value());
  return text;
}

std::filesystem::path TempDir::Make(const std::string& relative_dir) const {
  std::filesystem::path dir = path_ / relative_dir;
  std::filesystem::create_directories(dir);
  return dir;
}

std::string ReadFile(const std::filesystem::path& path) {
  // Straight system calls: the sweeps read every file of an installation around each run.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot read " + path.string());
  struct stat info;
  std::string bytes;
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    // The size only saves reallocations. The loop below reads to the end, whatever fstat said.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal came before any byte was read, so the same read is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      throw std::runtime_error("cannot read " + path.string());
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// Replaces the whole file and makes the folders above it where they are missing.
void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string Bytes(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

FileBaseRecord MakeBase(std::string_view name, std::string_view dir_name,
                        std::string_view download_path, std::uint8_t flags, std::string_view acs) {
  FileBaseRecord record;
  record.set_name(name);
  record.set_dir_name(dir_name);
  record.set_download_path(download_path);
  record.set_flags(flags);
  record.set_acs(acs);
  return record;
}

UserRecord MakeUser(std::string_view name) {
  UserRecord record;
  record.set_name(name);
  return record;
}

FileEntryRecord MakeEntry(std::string_view file_name, std::uint8_t status) {
  FileEntryRecord record;
  record.set_file_name(file_name);
  // Marks the entry as having no extended description; CheckRunState takes other values as a
  // record number that must exist.
  record.set_extended(file_entry::kNoExtended);
  record.set_status(status);
  return record;
}

}  // namespace bbs::testing
