/*
 * Keeps a file's handle, byte length and record position together and turns the position into byte
 * offsets for the host's calls. Opening sets all three, Seek moves the position, and Read and
 * Write advance it. Write also keeps the stored length current, so Count and AtEnd never ask the
 * host.
 */
#include "common/record_file.h"

#include <stdexcept>

#include "common/run_end.h"

namespace bbs {

RecordFile::RecordFile(DosFileSystem& files, std::size_t record_size)
    : files_(files), record_size_(record_size) {
  // Count divides by the size, so zero is refused here.
  if (record_size == 0) throw std::invalid_argument("record size 0");
}

RecordFile::~RecordFile() {
  if (handle_ >= 0) files_.host().Close(handle_);
}

void RecordFile::Open(std::string_view path, OpenMode mode, const std::source_location& where) {
  if (handle_ >= 0) FailIo(kErrAccessDenied, where);
  int handle = -1;
  if (int err = files_.Open(path, mode, handle); err != 0) FailIo(err, where);
  std::uint64_t length = 0;
  if (int err = files_.host().FileSize(handle, length); err != 0) {
    // handle_ is not set yet, so the destructor would not close this handle.
    files_.host().Close(handle);
    FailIo(DosErrorFromErrno(err), where);
  }
  handle_ = handle;
  length_ = length;
  position_ = 0;
}

void RecordFile::OpenExisting(std::string_view path, const std::source_location& where) {
  Open(path, OpenMode::kReadWrite, where);
}

void RecordFile::Create(std::string_view path, const std::source_location& where) {
  Open(path, OpenMode::kCreateTruncate, where);
}

std::int64_t RecordFile::Count() const { return static_cast<std::int64_t>(length_ / record_size_); }

// With 250 bytes and records of 100, Count is 2. At position 2 the offset 200 is below 250, so
// this gives false, although Read there fails with kErrReadPastEnd.
bool RecordFile::AtEnd() const {
  return static_cast<std::uint64_t>(position_) * record_size_ >= length_;
}

void RecordFile::Seek(std::int64_t record, const std::source_location& where) {
  if (handle_ < 0) FailIo(kErrInvalidHandle, where);
  if (record < 0 || record > Count()) FailIo(kErrReadPastEnd, where);
  position_ = record;
}

void RecordFile::Read(std::span<std::byte> record, const std::source_location& where) {
  if (handle_ < 0) FailIo(kErrInvalidHandle, where);
  if (record.size() != record_size_) throw std::invalid_argument("record buffer size");
  if (position_ >= Count()) FailIo(kErrReadPastEnd, where);
  std::size_t got = 0;
  std::uint64_t offset = static_cast<std::uint64_t>(position_) * record_size_;
  if (int err = files_.host().Read(handle_, offset, record, got); err != 0) {
    FailIo(DosErrorFromErrno(err), where);
  }
  // A short read without an error number also counts as past the end; the position stays put.
  if (got != record_size_) FailIo(kErrReadPastEnd, where);
  ++position_;
}

void RecordFile::Write(std::span<const std::byte> record, const std::source_location& where) {
  if (handle_ < 0) FailIo(kErrInvalidHandle, where);
  if (record.size() != record_size_) throw std::invalid_argument("record buffer size");
  std::uint64_t offset = static_cast<std::uint64_t>(position_) * record_size_;
  std::size_t put = 0;
  int err = files_.host().Write(handle_, offset, record, put);
  if (err != 0 || put != record_size_) {
    // With length 250 and records of 100, a write at position 2 that puts 70 bytes reaches 270 and
    // is cut back to 250; one that puts 30 ends at 230 and needs no cut.
    if (put > 0 && offset + put > length_) {
      // Never leave a torn record behind: the file ends where it ended before. (A write at the
      // count of a file with a partial tail starts inside the file and runs past its end.)
      files_.host().Truncate(handle_, length_);
    }
    FailIo(err == 0 ? kErrIncompleteWrite : DosErrorFromErrno(err), where);
  }
  if (offset + record_size_ > length_) length_ = offset + record_size_;
  ++position_;
}

void RecordFile::Close(const std::source_location& where) {
  if (handle_ < 0) FailIo(kErrInvalidHandle, where);
  int handle = handle_;
  // Cleared before the result is checked, so that the destructor does not close the handle again
  // after a failed close.
  handle_ = -1;
  if (int err = files_.host().Close(handle); err != 0) FailIo(DosErrorFromErrno(err), where);
}

}  // namespace bbs
