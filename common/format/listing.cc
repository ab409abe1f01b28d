/*
 * Hands out a listing's lines from a 64 KiB buffer that is refilled only once its bytes are used
 * up. AtEnd and ReadLine both go through Fill, so either may read the file and end the run on a
 * failure. Ask AtEnd before each ReadLine: at the end ReadLine gives an empty line, just as for a
 * blank one.
 */
#include "common/format/listing.h"

#include <algorithm>
#include <span>
#include <utility>

#include "common/host/failure.h"

namespace bbs {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kCtrlZ = 26;

}  // namespace

Listing::Listing(DosFileSystem& files) : files_(files) {}

void Listing::Open(std::string_view path, const std::source_location& where) {
  files_.BeforeCall();
  if (file_.is_open()) FailIo(kErrAccessDenied, where);
  HostFile file;
  std::string host_path;
  if (DosResult<> opened = files_.Open(path, OpenMode::kReadOnly, file, &host_path);
      opened.failed()) {
    FailIo(std::move(opened), where);
  }
  file_ = std::move(file);
  dos_path_ = path;
  host_path_ = std::move(host_path);
  file_offset_ = 0;
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::byte[]>(kBufferSize);
  // Equal marks mean an empty buffer, so the first Fill reads from offset 0.
  next_ = end_ = 0;
}

bool Listing::Fill(const std::source_location& where) {
  if (next_ < end_) return true;
  files_.BetweenBlocks();
  files_.BeforeCall();
  if (!file_.is_open()) FailIo(kErrInvalidHandle, where);
  std::size_t got = 0;
  if (int err = file_.Read(file_offset_, std::span(buffer_.get(), kBufferSize), got); err != 0) {
    FailIo(DosErrorFromErrno(err), where, {"read", dos_path_, host_path_, err});
  }
  file_offset_ += got;
  next_ = 0;
  end_ = got;
  return got > 0;
}

// Looks at the next byte without taking it, so asking again gives the same answer.
bool Listing::AtEnd(const std::source_location& where) {
  if (!Fill(where)) return true;
  return ctrl_z_ends_ && static_cast<char>(buffer_[next_]) == kCtrlZ;
}

std::string Listing::ReadLine(const std::source_location& where) {
  std::string line;
  while (Fill(where)) {
    // Take the run of ordinary characters up to the next line end or Ctrl-Z at once.
    const char* begin = reinterpret_cast<const char*>(buffer_.get()) + next_;
    const char* end = reinterpret_cast<const char*>(buffer_.get()) + end_;
    const bool ctrl_z_ends = ctrl_z_ends_;
    const char* stop = std::find_if(begin, end, [ctrl_z_ends](char c) {
      return c == kCarriageReturn || c == kLineFeed || (ctrl_z_ends && c == kCtrlZ);
    });
    // With 250 characters held and a run of 20, room is 5: five are kept, yet next_ moves past all
    // 20.
    std::size_t room = kListingLineMax - std::min(line.size(), kListingLineMax);
    line.append(begin, std::min(static_cast<std::size_t>(stop - begin), room));
    next_ += static_cast<std::size_t>(stop - begin);
    // The buffer ran out inside the line: Fill brings more, or at the physical end the unfinished
    // line is returned.
    if (stop == end) continue;
    if (*stop == kCtrlZ) break;  // left unread: the file ends here
    // Stepping over it first lets Fill load the next block when a carriage return was the buffer's
    // last byte, so a CR LF split between blocks still ends one line.
    ++next_;                     // the line end
    // A line feed right after a carriage return belongs to it.
    if (*stop == kCarriageReturn && Fill(where) && static_cast<char>(buffer_[next_]) == kLineFeed) {
      ++next_;
    }
    break;
  }
  return line;
}

void Listing::Close(const std::source_location& where) {
  files_.BeforeCall();
  if (!file_.is_open()) FailIo(kErrInvalidHandle, where);
  buffer_.reset();
  if (int err = file_.Close(); err != 0) {
    FailIo(DosErrorFromErrno(err), where, {"close", dos_path_, host_path_, err});
  }
}

void Listing::Erase(DosFileSystem& files, std::string_view path,
                    const std::source_location& where) {
  if (DosResult<> erased = files.Erase(path); erased.failed()) FailIo(std::move(erased), where);
}

}  // namespace bbs
