#pragma once

// A file bbsdump reads, opened read-only by its DOS path; its failures are words for the
// console ("file not found"), never the end of the run.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/host/dos_file_system.h"
#include "common/host/host_file.h"
#include "common/run/platform.h"

namespace bbs {

class InputFile {
 public:
  explicit InputFile(DosFileSystem& files) : files_(files) {}

  // Gives "" or a message.
  std::string Open(std::string_view path);
  std::uint64_t size() const { return size_; }

  // Reads exactly buffer.size() bytes at offset; gives "" or a message.
  std::string ReadAt(std::uint64_t offset, std::span<std::byte> buffer);

 private:
  DosFileSystem& files_;
  HostFile file_;
  std::uint64_t size_ = 0;
};

// EXTENDED.DAT for looking up the records that .DIR entries point to: none when file is null.
struct ExtendedSource {
  InputFile* file = nullptr;
  std::int64_t count = 0;
  std::string path;  // as given or found, for a failure's message
};

// Opens into input the EXTENDED.DAT that the pointers of a .DIR file in folder (a DOS path up
// to its last separator) name: the one given (--extended), or else the one in that folder when
// there is one. Gives the
// source, its file null when there is none or it cannot be opened (said on the console, and
// unreadable set); one given that cannot be opened ends the run (throws RunEnded).
ExtendedSource OpenExtendedFor(Platform& platform, DosFileSystem& files, std::string_view folder,
                               const std::optional<std::string>& given, InputFile& input,
                               bool& unreadable);

}  // namespace bbs
