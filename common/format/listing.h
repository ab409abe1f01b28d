#pragma once

// A FILES.BBS listing, read line by line. A line ends at a carriage return (a line feed right
// after it belongs to it) or at a line feed alone, as listings written on the host end theirs:
// CR LF, CR and LF each end one line. A line is its first 255 characters; the rest of a longer
// line is dropped. A Ctrl-Z byte ends the file, as does its physical end, unless the listing is
// read to its physical end alone (ReadPastCtrlZ). Failures end the run with the I/O failure
// report.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/dos_file_system.h"
#include "common/host/host_file.h"

namespace bbs {

inline constexpr std::size_t kListingLineMax = 255;

class Listing {
 public:
  explicit Listing(DosFileSystem& files);
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  // Opens for reading only, so a listing on read-only media opens.
  void Open(std::string_view path,
            const std::source_location& where = std::source_location::current());
  bool AtEnd(const std::source_location& where = std::source_location::current());
  std::string ReadLine(const std::source_location& where = std::source_location::current());
  void Close(const std::source_location& where = std::source_location::current());
  // From here on a Ctrl-Z is a byte of its line like any other, and only the file's physical end
  // ends it: for a DESCRIPT.ION, whose lines may carry a program's binary data after their text.
  void ReadPastCtrlZ() { ctrl_z_ends_ = false; }

  // Which file the open listing is (Host::Identify on its handle): 0 or the host's errno.
  int Identify(HostFileInfo& info) { return file_.Identify(info); }

  // Deletes a (closed) listing file.
  static void Erase(DosFileSystem& files, std::string_view path,
                    const std::source_location& where = std::source_location::current());

 private:
  // Makes at least one unread byte available unless the file has ended; false at its end.
  bool Fill(const std::source_location& where);

  DosFileSystem& files_;
  HostFile file_;
  std::string dos_path_;  // of the open listing, to name it in a failure
  std::string host_path_;
  std::uint64_t file_offset_ = 0;  // of the byte after the buffer's end
  // kBufferSize bytes while open, left uninitialised: only the bytes read are ever looked at.
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t next_ = 0;  // first unread byte in buffer_
  std::size_t end_ = 0;   // bytes held in buffer_
  bool ctrl_z_ends_ = true;
};

}  // namespace bbs
