#pragma once

// A file a run works in and leaves nothing of: made without a name in a folder (the data
// directory), or, where the file system cannot, made under a name no DOS program uses and
// removed at once, so that it goes with its handle. Written and read whole records at a time,
// each a moment a Ctrl-C that has waited or a stop signal ends the run (a sort's long merge
// shows nothing); a failure ends the run with the I/O failure report.

#include <cstdint>
#include <span>
#include <string>

#include "common/host/dos_file_system.h"
#include "common/host/host_file.h"

namespace bbs {

class ScratchFile {
 public:
  ScratchFile(DosFileSystem& files, const std::string& folder);
  void Write(std::uint64_t offset, std::span<const std::byte> bytes);
  // Reads bytes.size() bytes at offset.
  void Read(std::uint64_t offset, std::span<std::byte> bytes);

 private:
  DosFileSystem& files_;
  std::string folder_;
  HostFile file_;
};

}  // namespace bbs
