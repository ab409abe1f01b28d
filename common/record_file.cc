#include "common/record_file.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/run_end.h"

namespace bbs {
namespace {

// Failure locations are made from the file and the line alone (run_end.h).
bool SamePlace(const std::source_location& a, const std::source_location& b) {
  return a.line() == b.line() &&
         (a.file_name() == b.file_name() || std::strcmp(a.file_name(), b.file_name()) == 0);
}

}  // namespace

RecordFile::RecordFile(DosFileSystem& files, std::size_t record_size, std::size_t block_records)
    : files_(files), record_size_(record_size), block_records_(block_records) {
  if (record_size == 0) throw std::invalid_argument("record size 0");
  if (block_records_ == 0) block_records_ = std::max<std::size_t>(1, kBlockBytes / record_size);
}

RecordFile::~RecordFile() {
  if (pending_count_ > 0) {
    // Only reached with pending records when the run ends by something other than a file or
    // console operation; nothing can be reported from here.
    try {
      FlushPendingWrites();
    } catch (const IoFailure&) {
    }
  }
  files_.ReleasePending(this);
  if (handle_ >= 0) files_.host().Close(handle_);
}

void RecordFile::Fail(int dos_number, const std::source_location& where) {
  // Whatever was written before the failing operation reaches the disk first; when that fails,
  // it is the failure an unbuffered run would have met first.
  files_.SettlePending();
  FailIo(dos_number, where);
}

void RecordFile::Open(std::string_view path, OpenMode mode, const std::source_location& where) {
  if (handle_ >= 0) Fail(kErrAccessDenied, where);
  int handle = -1;
  std::string host_path;
  if (int err = files_.Open(path, mode, handle, &host_path); err != 0) FailIo(err, where);
  std::uint64_t length = 0;
  if (int err = files_.host().FileSize(handle, length); err != 0) {
    files_.host().Close(handle);
    FailIo(DosErrorFromErrno(err), where);
  }
  handle_ = handle;
  host_path_ = std::move(host_path);
  length_ = disk_length_ = length;
  position_ = 0;
  block_first_ = block_count_ = 0;
  pending_count_ = 0;
  read_by_record_ = false;
}

void RecordFile::OpenExisting(std::string_view path, const std::source_location& where) {
  Open(path, OpenMode::kReadWrite, where);
}

void RecordFile::Create(std::string_view path, const std::source_location& where) {
  Open(path, OpenMode::kCreateTruncate, where);
}

std::int64_t RecordFile::Count() const { return static_cast<std::int64_t>(length_ / record_size_); }

bool RecordFile::AtEnd() const {
  return static_cast<std::uint64_t>(position_) * record_size_ >= length_;
}

void RecordFile::Seek(std::int64_t record, const std::source_location& where) {
  if (handle_ < 0) Fail(kErrInvalidHandle, where);
  if (record < 0 || record > Count()) Fail(kErrReadPastEnd, where);
  position_ = record;
}

void RecordFile::Load(const std::source_location& where) {
  // Pending records come first: an unbuffered run wrote them before it read this one.
  files_.SettlePending();
  if (block_.empty()) block_.resize(block_records_ * record_size_);
  std::uint64_t offset = static_cast<std::uint64_t>(position_) * record_size_;
  if (!read_by_record_) {
    std::size_t records = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(block_records_), Count() - position_));
    std::size_t want = records * record_size_;
    std::size_t got = 0;
    int err = files_.host().Read(handle_, offset, std::span(block_.data(), want), got);
    if (err == 0 && got == want) {
      block_first_ = position_;
      block_count_ = static_cast<std::int64_t>(records);
      return;
    }
    block_count_ = 0;
    if (records > 1) {
      read_by_record_ = true;  // read again below as the one record asked for
    } else {
      FailIo(err != 0 ? DosErrorFromErrno(err) : kErrReadPastEnd, where);
    }
  }
  std::size_t got = 0;
  int err = files_.host().Read(handle_, offset, std::span(block_.data(), record_size_), got);
  if (err != 0) FailIo(DosErrorFromErrno(err), where);
  if (got != record_size_) FailIo(kErrReadPastEnd, where);
  block_first_ = position_;
  block_count_ = 1;
}

void RecordFile::Read(std::span<std::byte> record, const std::source_location& where) {
  if (handle_ < 0) Fail(kErrInvalidHandle, where);
  if (record.size() != record_size_) throw std::invalid_argument("record buffer size");
  if (position_ >= Count()) Fail(kErrReadPastEnd, where);
  if (position_ < block_first_ || position_ >= block_first_ + block_count_) Load(where);
  std::memcpy(record.data(), RecordInBlock(position_), record_size_);
  ++position_;
}

void RecordFile::Write(std::span<const std::byte> record, const std::source_location& where) {
  if (handle_ < 0) Fail(kErrInvalidHandle, where);
  if (record.size() != record_size_) throw std::invalid_argument("record buffer size");
  const std::int64_t limit = static_cast<std::int64_t>(block_records_);
  bool continues = pending_count_ > 0 && position_ == pending_first_ + pending_count_ &&
                   position_ - block_first_ < limit && SamePlace(where, pending_where_);
  if (!continues) {
    if (pending_count_ > 0) FlushPendingWrites();
    files_.HoldPending(this, host_path_);  // writes out another file's pending records first
    if (block_.empty()) block_.resize(block_records_ * record_size_);
    // Keep the block when the record is in it or right after it; else start one here. The
    // record is written whole, so nothing needs to be read for it.
    if (position_ < block_first_ || position_ > block_first_ + block_count_ ||
        position_ - block_first_ >= limit) {
      block_first_ = position_;
      block_count_ = 0;
    }
    pending_first_ = position_;
    pending_where_ = where;
  }
  std::memcpy(RecordInBlock(position_), record.data(), record_size_);
  if (position_ == block_first_ + block_count_) ++block_count_;
  ++pending_count_;
  ++position_;
  length_ = std::max(length_, static_cast<std::uint64_t>(position_) * record_size_);
  if (block_records_ == 1) FlushPendingWrites();  // unbuffered: every write goes out now
}

void RecordFile::FlushPendingWrites() {
  files_.ReleasePending(this);
  if (pending_count_ == 0) return;
  const std::int64_t first = pending_first_;
  const std::int64_t count = pending_count_;
  pending_count_ = 0;
  const std::uint64_t start = static_cast<std::uint64_t>(first) * record_size_;
  const std::uint64_t end = start + static_cast<std::uint64_t>(count) * record_size_;
  const std::uint64_t length_before = disk_length_;
  std::size_t put = 0;
  int err = files_.host().Write(handle_, start, std::span(RecordInBlock(first), end - start), put);
  if (err == 0 && put == end - start) {
    disk_length_ = std::max(disk_length_, end);
    return;
  }

  // A record whose write failed: as unbuffered writing ends. length_then is the file's length
  // when an unbuffered run came to write it; reached is how far the file may now extend.
  auto fail_record = [&](std::int64_t r, int record_err, std::uint64_t length_then,
                         std::uint64_t reached) {
    if (reached > length_then) {
      // Never leave a torn record behind: the file ends where it ended before. (A write at the
      // count of a file with a partial tail starts inside the file and runs past its end.)
      files_.host().Truncate(handle_, length_then);
    }
    disk_length_ = length_ = length_then;
    block_count_ = 0;  // the block no longer matches the disk
    FailIo(record_err == 0 ? kErrIncompleteWrite : DosErrorFromErrno(record_err), pending_where_);
  };
  if (count == 1) fail_record(first, err, length_before, start + put);

  // Once more, one record after the other, as an unbuffered run writes them.
  const std::uint64_t block_reached = start + put;  // the block write may have left a torn tail
  for (std::int64_t r = first; r < first + count; ++r) {
    std::uint64_t offset = static_cast<std::uint64_t>(r) * record_size_;
    if (offset + record_size_ <= block_reached) continue;  // already whole on disk
    std::uint64_t length_then = r == first ? length_before : std::max(length_before, offset);
    std::size_t done = 0;
    int record_err =
        files_.host().Write(handle_, offset, std::span(RecordInBlock(r), record_size_), done);
    if (record_err != 0 || done != record_size_) {
      fail_record(r, record_err, length_then, std::max(block_reached, offset + done));
    }
  }
  disk_length_ = std::max(disk_length_, end);
}

void RecordFile::Close(const std::source_location& where) {
  if (handle_ < 0) Fail(kErrInvalidHandle, where);
  files_.SettlePending();
  int handle = handle_;
  handle_ = -1;
  block_.clear();
  block_.shrink_to_fit();
  block_first_ = block_count_ = 0;
  if (int err = files_.host().Close(handle); err != 0) FailIo(DosErrorFromErrno(err), where);
}

}  // namespace bbs
