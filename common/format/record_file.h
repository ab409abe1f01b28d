#pragma once

// A file of fixed-size records. Record r (from 0) lies at byte r * size; the record count is the
// file length divided by the size, so a partial record at the end is not counted. Every
// operation that fails ends the run with the I/O failure report (failure.h), located at the
// caller's line: an operating system error number, 100 for a read past the end, 101 for a write
// that stays incomplete. A record is always written whole: a torn append is cut off again
// before the failure is reported.
//
// Records are read through one block of up to kBlockBytes that holds the file's contents for
// a run of records: a read inside it makes no system call, a read outside it fills it again from
// that record on. A write goes to the file at once (the block keeps what it writes), so that a
// failure is reported at the write's own line; a block read that stops early keeps the whole
// records it got, and the record where it stopped fails when the program asks for it. Every
// system call can be where a stop signal ends the run (DosFileSystem::BeforeCall).
//
// A file of a base in progress (an importer's .DIR file and EXTENDED.DAT, SHELVER's .DIR file and
// FBASES.DAT) has a WriteWatch, the journal: its writes are handed to the watch instead, the one
// place a run's writes wait, which has them written (WriteDeferred, or through a handle of its own)
// once the base's journal is on disk, then synced.
// Many records written in place at once (WriteRecords) are started for the disk at once.

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/dos_file_system.h"
#include "common/host/host_file.h"

namespace bbs {

// Takes a record file's writes while its file base is in progress (the journal, journal.h), so
// that the base's records go out together, announced once, after the program has made them all.
class WriteWatch {
 public:
  // data would be written at offset, by the program's line where: it is held instead.
  virtual void Hold(std::uint64_t offset, std::span<const std::byte> data,
                    const std::source_location& where) = 0;
  // The file is about to be closed: what it holds must go out now.
  virtual void BeforeClose(const std::source_location& where) = 0;
  // The file is closed or gone: nothing more is written through it.
  virtual void Gone() = 0;

 protected:
  ~WriteWatch() = default;
};

class RecordFile final {
 public:
  static constexpr std::size_t kBlockBytes = 256 * 1024;

  // block_records is how many records one block holds; 0 chooses kBlockBytes' worth, and 1
  // makes every read and write its own system call.
  RecordFile(DosFileSystem& files, std::size_t record_size, std::size_t block_records = 0);
  ~RecordFile();  // releases the file
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens an existing file for reading and writing (a read-only file cannot be opened: 5).
  void OpenExisting(std::string_view path,
                    const std::source_location& where = std::source_location::current());
  // Opens an existing file for reading alone (a read-only file opens); nothing may be written.
  void OpenReadOnly(std::string_view path,
                    const std::source_location& where = std::source_location::current());
  // Creates the file empty when it is missing, and opens an existing one as it is. The programs
  // create a .DIR file when the existence check found none; should one be there all the same (a
  // look-up that failed, another program that made it meanwhile), it is never emptied, so no
  // entry is ever lost to a create.
  void OpenOrCreate(std::string_view path,
                    const std::source_location& where = std::source_location::current());

  std::int64_t Count() const { return static_cast<std::int64_t>(length_ / record_size_); }
  std::int64_t Position() const { return position_; }
  // True when the current byte offset has reached the file's length. After the last whole
  // record of a file with a partial record at its end this is still false.
  bool AtEnd() const;
  std::size_t record_size() const { return record_size_; }
  bool is_open() const { return file_.is_open(); }
  // The file's length in bytes, a partial record at the end included.
  std::uint64_t Length() const { return length_; }
  // The host path of the open file, and its DOS path as the program named it.
  const std::string& host_path() const { return host_path_; }
  const std::string& dos_path() const { return dos_path_; }
  // The host's handle of the open file (-1 when none), for asking the host which file it is.
  int handle() const { return file_.handle(); }
  // Every write from now on is given to watch to hold, not written (null: written as ever). The
  // watch outlives the file, or is told it is Gone.
  void set_watch(WriteWatch* watch) { watch_ = watch; }
  // Writes bytes that a watch held, at offset (a whole record's), at once; a failure is
  // reported at where, as a Write's. The length grown by the held writes stays. They are
  // started for the disk at once, or, without start_write_back, by a StartWriteBack of a range
  // that holds them (many records written one by one).
  void WriteDeferred(std::uint64_t offset, std::span<const std::byte> bytes,
                     const std::source_location& where, bool start_write_back = true);
  void StartWriteBack(std::uint64_t offset, std::uint64_t size) {
    file_.StartWriteBack(offset, size);
  }
  // Has what was written to the file reach the disk; nothing when nothing was written since the
  // last time. A failure ends the run at where.
  void Sync(const std::source_location& where = std::source_location::current());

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

  // Many whole records at once, in the caller's buffer, for a program that works on blocks of
  // records: reads as many as fit (up to the last whole record) from the current position and
  // advances, giving how many were read; writes records.size() / record_size records at the
  // current position and advances. Both go straight to the file, and fail as Read and Write
  // do at the record where the file stopped.
  std::int64_t ReadRecords(std::span<std::byte> records,
                           const std::source_location& where = std::source_location::current());
  void WriteRecords(std::span<const std::byte> records,
                    const std::source_location& where = std::source_location::current());

 private:
  void Open(std::string_view path, OpenMode mode, const std::source_location& where);
  // A failure the program's own checks find (a read past the end, a file not open), named by
  // what was asked of the file: "read", "write", "open" or "close".
  [[noreturn]] void Fail(DosError dos_number, std::string_view operation,
                         const std::source_location& where);
  FailedFile Failed(std::string_view operation, int host_error) const;
  // Makes the block hold at least that many records.
  void ReserveBlock(std::size_t records);
  // Makes the block hold the record at position_ (a system call).
  void Load(const std::source_location& where);
  // Reads up to into's size in whole records from the current position; gives how many whole
  // records came. None at all fails the
  // run: with the read's failure, or as a read past the end.
  std::int64_t ReadWhole(std::span<std::byte> into, const std::source_location& where);
  // Gives whole records at the current position to the watch, and advances.
  void Hand(std::span<const std::byte> records, const std::source_location& where);
  // Writes records first .. first + count - 1 from data; a failure is reported at where.
  void WriteOut(std::int64_t first, std::int64_t count, const std::byte* data,
                const std::source_location& where);
  std::byte* RecordInBlock(std::int64_t record) {
    return block_.data() + static_cast<std::size_t>(record - block_first_) * record_size_;
  }

  DosFileSystem& files_;
  std::size_t record_size_;
  std::size_t block_records_;
  HostFile file_;
  std::string host_path_;
  std::string dos_path_;
  // Bytes: what the file holds (with what a watch holds for it), and what is on disk now. This
  // program is the file's only writer while it is open.
  std::uint64_t length_ = 0;
  std::uint64_t disk_length_ = 0;
  std::int64_t position_ = 0;

  std::vector<std::byte> block_;  // allocated on first use, released on Close
  std::int64_t block_first_ = 0;  // the file's records block_first_ .. + block_count_ - 1
  std::int64_t block_count_ = 0;
  WriteWatch* watch_ = nullptr;
  bool unsynced_ = false;  // written since the last Sync
};

}  // namespace bbs
