#pragma once

// A file of fixed-size records. Record r (from 0) lies at byte r * size; the record count is the
// file length divided by the size, so a partial record at the end is not counted. Every
// operation that fails ends the run with the I/O failure report (run_end.h), located at the
// caller's line: an operating system error number, 100 for a read past the end, 101 for a write
// that stays incomplete. A record is always written whole: when an append cannot be completed,
// the torn part is cut off again before the failure is reported.

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>

#include "common/dos_file_system.h"

namespace bbs {

class RecordFile {
 public:
  RecordFile(DosFileSystem& files, std::size_t record_size);
  ~RecordFile();  // releases the file if the run ended while it was open
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens an existing file for reading and writing (a read-only file cannot be opened: 5).
  void OpenExisting(std::string_view path,
                    const std::source_location& where = std::source_location::current());
  // Creates the file empty, or empties an existing one.
  void Create(std::string_view path,
              const std::source_location& where = std::source_location::current());
  // Creates the file empty when it is missing, and opens an existing one as it is. The programs
  // create a .DIR file when the existence check found none; should one be there all the same (a
  // look-up that failed, another program that made it meanwhile), it is never emptied, so no
  // entry is ever lost to a create.
  void OpenOrCreate(std::string_view path,
                    const std::source_location& where = std::source_location::current());

  std::int64_t Count() const;
  std::int64_t Position() const { return position_; }
  // True when the current byte offset has reached the file's length. After the last whole
  // record of a file with a partial record at its end this is still false.
  bool AtEnd() const;
  std::size_t record_size() const { return record_size_; }
  bool is_open() const { return handle_ >= 0; }

  // record may be 0 to Count().
  void Seek(std::int64_t record,
            const std::source_location& where = std::source_location::current());
  // Reads the record at the current position into record (record_size bytes) and advances.
  void Read(std::span<std::byte> record,
            const std::source_location& where = std::source_location::current());
  // Writes record_size bytes at the current position and advances; at the end it appends.
  void Write(std::span<const std::byte> record,
             const std::source_location& where = std::source_location::current());
  void Close(const std::source_location& where = std::source_location::current());

 private:
  void Open(std::string_view path, OpenMode mode, const std::source_location& where);

  DosFileSystem& files_;
  std::size_t record_size_;
  int handle_ = -1;
  std::uint64_t length_ = 0;  // bytes; this program is the file's only writer while it is open
  std::int64_t position_ = 0;
};

}  // namespace bbs
