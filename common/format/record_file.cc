#include "common/format/record_file.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/host/failure.h"

namespace bbs {
RecordFile::RecordFile(DosFileSystem& files, std::size_t record_size, std::size_t block_records)
    : files_(files), record_size_(record_size), block_records_(block_records) {
  if (record_size == 0) throw std::invalid_argument("record size 0");
  if (block_records_ == 0) block_records_ = std::max<std::size_t>(1, kBlockBytes / record_size);
}

RecordFile::~RecordFile() {
  if (watch_ != nullptr) watch_->Gone();
  // The file, when still open, is closed as file_ goes.
}

void RecordFile::Fail(DosError dos_number, std::string_view operation,
                      const std::source_location& where) {
  files_.BeforeCall();
  FailIo(dos_number, where, Failed(operation, 0));
}

FailedFile RecordFile::Failed(std::string_view operation, int host_error) const {
  return {std::string(operation), dos_path_, host_path_, host_error};
}

void RecordFile::Open(std::string_view path, OpenMode mode, const std::source_location& where) {
  if (is_open()) Fail(kErrAccessDenied, "open", where);
  HostFile file;
  std::string host_path;
  if (DosResult<> opened = files_.Open(path, mode, file, &host_path); opened.failed()) {
    FailIo(std::move(opened), where);
  }
  std::uint64_t length = 0;
  if (int err = file.Size(length); err != 0) {
    // file is closed as the failure leaves.
    FailIo(DosErrorFromErrno(err), where, {"open", std::string(path), host_path, err});
  }
  file_ = std::move(file);
  host_path_ = std::move(host_path);
  dos_path_ = path;
  length_ = disk_length_ = length;
  position_ = 0;
  block_first_ = block_count_ = 0;
}

void RecordFile::OpenExisting(std::string_view path, const std::source_location& where) {
  Open(path, OpenMode::kReadWrite, where);
}

void RecordFile::OpenReadOnly(std::string_view path, const std::source_location& where) {
  Open(path, OpenMode::kReadOnly, where);
}

void RecordFile::OpenOrCreate(std::string_view path, const std::source_location& where) {
  Open(path, OpenMode::kCreate, where);
}

bool RecordFile::AtEnd() const {
  return static_cast<std::uint64_t>(position_) * record_size_ >= length_;
}

void RecordFile::Seek(std::int64_t record, const std::source_location& where) {
  // Where the next record is read or written; a file not open, or a record past the end, is
  // the read's failure.
  if (!is_open()) Fail(kErrInvalidHandle, "read", where);
  if (record < 0 || record > Count()) Fail(kErrReadPastEnd, "read", where);
  position_ = record;
}

void RecordFile::ReserveBlock(std::size_t records) {
  // The block grows as it is used, so that a small file never costs a whole block.
  if (block_.size() >= records * record_size_) return;
  std::size_t grown = std::max(
      records, std::min<std::size_t>(block_records_,
                                     std::max<std::size_t>(16, 2 * block_.size() / record_size_)));
  block_.resize(grown * record_size_);
}

std::int64_t RecordFile::ReadWhole(std::span<std::byte> into, const std::source_location& where) {
  std::size_t got = 0;
  int err = file_.Read(static_cast<std::uint64_t>(position_) * record_size_, into, got);
  // The whole records read are good even when the read stopped early; the record where it
  // stopped is the one an unbuffered read fails on, once the program asks for it.
  const std::int64_t whole = static_cast<std::int64_t>(got / record_size_);
  if (whole == 0) {
    if (err != 0) FailIo(DosErrorFromErrno(err), where, Failed("read", err));
    FailIo(kErrReadPastEnd, where, Failed("read", 0));
  }
  return whole;
}

void RecordFile::Load(const std::source_location& where) {
  files_.BeforeCall();
  std::size_t records = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(block_records_), Count() - position_));
  ReserveBlock(records);
  block_first_ = position_;
  block_count_ = 0;
  block_count_ = ReadWhole(std::span(block_.data(), records * record_size_), where);
}

void RecordFile::Read(std::span<std::byte> record, const std::source_location& where) {
  if (!is_open()) Fail(kErrInvalidHandle, "read", where);
  if (record.size() != record_size_) throw std::invalid_argument("record buffer size");
  if (position_ >= Count()) Fail(kErrReadPastEnd, "read", where);
  if (position_ < block_first_ || position_ >= block_first_ + block_count_) Load(where);
  std::memcpy(record.data(), RecordInBlock(position_), record_size_);
  ++position_;
}

void RecordFile::Write(std::span<const std::byte> record, const std::source_location& where) {
  if (!is_open()) Fail(kErrInvalidHandle, "write", where);
  if (record.size() != record_size_) throw std::invalid_argument("record buffer size");
  if (watch_ != nullptr) {
    Hand(record, where);
    return;
  }
  files_.BeforeCall();
  WriteOut(position_, 1, record.data(), where);
  // A read after it sees it: the block holds it when it holds that record.
  if (position_ >= block_first_ && position_ < block_first_ + block_count_) {
    std::memcpy(RecordInBlock(position_), record.data(), record_size_);
  }
  ++position_;
  length_ = std::max(length_, static_cast<std::uint64_t>(position_) * record_size_);
}

void RecordFile::Hand(std::span<const std::byte> records, const std::source_location& where) {
  watch_->Hold(static_cast<std::uint64_t>(position_) * record_size_, records, where);
  const auto count = static_cast<std::int64_t>(records.size() / record_size_);
  // A block the records land in no longer holds what the file will; one they miss still does
  // (an update reads the base's old records between the new ones it appends).
  if (position_ < block_first_ + block_count_ && position_ + count > block_first_) block_count_ = 0;
  position_ += count;
  length_ = std::max(length_, static_cast<std::uint64_t>(position_) * record_size_);
}

void RecordFile::WriteDeferred(std::uint64_t offset, std::span<const std::byte> bytes,
                               const std::source_location& where, bool start_write_back) {
  if (!is_open()) Fail(kErrInvalidHandle, "write", where);
  files_.BeforeCall();
  if (bytes.empty()) return;
  const std::uint64_t length = length_;
  WriteOut(static_cast<std::int64_t>(offset / record_size_),
           static_cast<std::int64_t>(bytes.size() / record_size_), bytes.data(), where);
  length_ = std::max(length, disk_length_);
  // On its way to the disk while the run goes on: the base's Sync waits for less.
  if (start_write_back) file_.StartWriteBack(offset, bytes.size());
}

void RecordFile::Sync(const std::source_location& where) {
  if (!is_open()) return;
  files_.BeforeCall();
  if (!unsynced_) return;
  if (DosResult<> synced = files_.Sync(file_, dos_path_, host_path_); synced.failed()) {
    FailIo(std::move(synced), where);
  }
  unsynced_ = false;
}

void RecordFile::WriteOut(std::int64_t first, std::int64_t count, const std::byte* data,
                          const std::source_location& where) {
  const std::uint64_t start = static_cast<std::uint64_t>(first) * record_size_;
  const std::uint64_t end = start + static_cast<std::uint64_t>(count) * record_size_;
  const std::uint64_t length_before = disk_length_;
  const std::span<const std::byte> bytes(data, end - start);
  unsynced_ = true;
  std::size_t put = 0;
  int err = file_.Write(start, bytes, put);
  if (err == 0 && put == end - start) {
    disk_length_ = std::max(disk_length_, end);
    return;
  }

  // The block write stopped at byte start + put: the record that holds that byte is the one
  // whose write failed, every record before it is whole on disk and none after it was written,
  // just as when the records go out one by one. (A write that failed outright, at the first
  // call, fails the first record.) The file's length when an unbuffered run came to that
  // record was length_before, or the record's own offset when the records before it extended
  // the file.
  const std::int64_t failed = first + static_cast<std::int64_t>(put / record_size_);
  const std::uint64_t offset = static_cast<std::uint64_t>(failed) * record_size_;
  const std::uint64_t length_then =
      failed == first ? length_before : std::max(length_before, offset);
  if (start + put > length_then) {
    // Never leave a torn record behind: the file ends where it ended before. (A write at the
    // count of a file with a partial tail starts inside the file and runs past its end.)
    file_.Truncate(length_then);
  }
  disk_length_ = length_ = length_then;
  block_count_ = 0;  // the block no longer matches the disk
  FailIo(err == 0 ? kErrIncompleteWrite : DosErrorFromErrno(err), where, Failed("write", err));
}

std::int64_t RecordFile::ReadRecords(std::span<std::byte> records,
                                     const std::source_location& where) {
  if (!is_open()) Fail(kErrInvalidHandle, "read", where);
  if (position_ >= Count()) Fail(kErrReadPastEnd, "read", where);
  files_.BeforeCall();
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(
      static_cast<std::int64_t>(records.size() / record_size_), Count() - position_));
  const std::int64_t whole = ReadWhole(records.first(wanted * record_size_), where);
  position_ += whole;
  return whole;
}

void RecordFile::WriteRecords(std::span<const std::byte> records,
                              const std::source_location& where) {
  if (!is_open()) Fail(kErrInvalidHandle, "write", where);
  if (records.size() % record_size_ != 0) throw std::invalid_argument("record buffer size");
  if (watch_ != nullptr) {
    Hand(records, where);
    return;
  }
  files_.BeforeCall();
  const std::int64_t count = static_cast<std::int64_t>(records.size() / record_size_);
  if (count == 0) return;
  block_count_ = 0;
  WriteOut(position_, count, records.data(), where);
  // Many records written in place go on to the disk now, while the program goes on: the Sync
  // that follows them waits for less.
  file_.StartWriteBack(static_cast<std::uint64_t>(position_) * record_size_, records.size());
  position_ += count;
  length_ = std::max(length_, static_cast<std::uint64_t>(position_) * record_size_);
}

void RecordFile::Close(const std::source_location& where) {
  if (!is_open()) Fail(kErrInvalidHandle, "close", where);
  if (watch_ != nullptr) {
    watch_->BeforeClose(where);
    if (watch_ != nullptr) watch_->Gone();
    watch_ = nullptr;
  }
  files_.BeforeCall();
  block_.clear();
  block_.shrink_to_fit();
  block_first_ = block_count_ = 0;
  if (int err = file_.Close(); err != 0) {
    FailIo(DosErrorFromErrno(err), where, Failed("close", err));
  }
}

}  // namespace bbs
