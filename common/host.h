#pragma once

// The host operating system as the programs see it: files, directories, the environment and
// the date. Every call into the host goes through a Host, so a test can hand the programs a
// Host that fails any operation (fault_host.h). Each operation returns 0 or an errno value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bbs {

enum class OpenMode {
  kReadOnly,        // must exist
  kReadWrite,       // must exist
  kCreateTruncate,  // created, or emptied when it exists; read and write
  kCreate,          // created when missing, an existing file kept as it is; read and write
};

enum class HostFileKind { kRegular, kDirectory, kOther };

struct HostFileInfo {
  HostFileKind kind = HostFileKind::kOther;
  std::uint64_t size = 0;
};

struct HostDate {
  int year = 0;   // four digits
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

class Host {
 public:
  virtual ~Host() = default;

  // The names in a directory, without "." and "..".
  virtual int ListDirectory(const std::string& dir, std::vector<std::string>& names) = 0;
  // What a path names, following symbolic links.
  virtual int Stat(const std::string& path, HostFileInfo& info) = 0;
  // Opens a regular file and gives its handle: a directory answers EISDIR; a FIFO or device is
  // never waited on, and answers ENOENT (EACCES when it is in the way of a file to create).
  virtual int Open(const std::string& path, OpenMode mode, int& handle) = 0;
  // Reads up to buffer.size() bytes at offset; count is what was read (short only at the end).
  virtual int Read(int handle, std::uint64_t offset, std::span<std::byte> buffer,
                   std::size_t& count) = 0;
  // Writes all of data at offset; on failure count says how much was written.
  virtual int Write(int handle, std::uint64_t offset, std::span<const std::byte> data,
                    std::size_t& count) = 0;
  virtual int FileSize(int handle, std::uint64_t& size) = 0;
  virtual int Truncate(int handle, std::uint64_t size) = 0;
  virtual int Close(int handle) = 0;
  virtual int Remove(const std::string& path) = 0;

  virtual std::optional<std::string> GetEnv(const std::string& name) = 0;
  // The host's local date now.
  virtual HostDate Today() = 0;
};

// The real host: POSIX calls.
class PosixHost final : public Host {
 public:
  int ListDirectory(const std::string& dir, std::vector<std::string>& names) override;
  int Stat(const std::string& path, HostFileInfo& info) override;
  int Open(const std::string& path, OpenMode mode, int& handle) override;
  int Read(int handle, std::uint64_t offset, std::span<std::byte> buffer,
           std::size_t& count) override;
  int Write(int handle, std::uint64_t offset, std::span<const std::byte> data,
            std::size_t& count) override;
  int FileSize(int handle, std::uint64_t& size) override;
  int Truncate(int handle, std::uint64_t size) override;
  int Close(int handle) override;
  int Remove(const std::string& path) override;
  std::optional<std::string> GetEnv(const std::string& name) override;
  HostDate Today() override;
};

}  // namespace bbs
