#pragma once

// Test installations on disk: a temporary folder, and files of BBS records written with the
// project's own encoders.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/records.h"

namespace bbs::testing {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // path() / relative, with parent folders created.
  std::filesystem::path Make(const std::string& relative_dir) const;

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string Bytes(std::span<const std::byte> bytes);

template <typename Record>
void WriteRecords(const std::filesystem::path& path, const std::vector<Record>& records) {
  std::string bytes;
  for (const Record& record : records) bytes += Bytes(record.bytes());
  WriteFile(path, bytes);
}

// The whole records of a file (a partial tail is ignored).
template <typename Record>
std::vector<Record> ReadRecords(const std::filesystem::path& path) {
  std::string bytes = ReadFile(path);
  std::vector<Record> records;
  for (std::size_t at = 0; at + Record::kBytes <= bytes.size(); at += Record::kBytes) {
    records.push_back(Record::Decode(std::as_bytes(std::span(bytes.data() + at, Record::kBytes))));
  }
  return records;
}

// Makes a file refuse to be opened for writing, even by root (who ignores permission bits):
// its write permissions are taken away and, where that is not enough, it is made immutable
// (TempDir undoes that). False when neither works on this machine.
bool MakeReadOnly(const std::filesystem::path& path);

// Skips the test where the machine cannot make a file read-only (a root user on a file system
// without the immutable attribute).
#define BBS_MAKE_READ_ONLY_OR_SKIP(path)                                        \
  do {                                                                          \
    if (!::bbs::testing::MakeReadOnly(path)) {                                  \
      GTEST_SKIP() << "cannot make " << (path) << " read-only on this machine"; \
    }                                                                           \
  } while (false)

// Every file under root: path relative to root -> bytes.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root);

// Bytes 0, 1, 2, ... wrapping at 256, from a start value: filler for uninterpreted fields.
std::string Pattern(std::size_t size, unsigned start = 0);

// The CRC-32 of bytes as a TIC file's Crc line gives it: eight upper-case hexadecimal digits.
std::string CrcOf(std::string_view bytes);

FileBaseRecord MakeBase(std::string_view name, std::string_view dir_name,
                        std::string_view download_path, std::uint8_t flags = 0,
                        std::string_view acs = "");
UserRecord MakeUser(std::string_view name);
FileEntryRecord MakeEntry(std::string_view file_name, std::uint8_t status = 0);

}  // namespace bbs::testing
