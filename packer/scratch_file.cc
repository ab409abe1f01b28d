/*
 * Gives a run a temporary file that has no name left in its folder once the constructor returns,
 * so its space is freed when the handle closes, however the run ends. Write and Read take offsets
 * the caller chooses, and a failure ends the run instead of coming back as an error.
 */
#include "packer/scratch_file.h"

#include <cerrno>
#include <source_location>

#include "common/host/failure.h"
#include "common/util/paths.h"

namespace bbs {
namespace {

[[noreturn]] void Fail(int err, const char* operation, const std::string& path) {
  FailIo(err != 0 ? DosErrorFromErrno(err) : DosError(100), std::source_location::current(),
         {operation, path, path, err});
}

}  // namespace

ScratchFile::ScratchFile(DosFileSystem& files, const std::string& folder)
    : files_(files), folder_(folder) {
  Host& host = files.host();
  int handle = -1;
  int err = host.OpenTemporary(folder, handle);
  if (err == 0) {
    file_ = HostFile(host, handle);
    return;
  }
  // These errors are taken to mean that unnamed files are not supported here; others end the run
  // at once.
  if (err != ENOSYS && err != EOPNOTSUPP && err != EISDIR && err != EINVAL) {
    Fail(err, "create", folder);
  }
  // No unnamed files here: a name of its own for the moment it takes to remove it.
  for (int n = 1;; ++n) {
    const std::string path = JoinHostPath(folder, "BBSPACK.SRT." + std::to_string(n));
    file_ = HostFile(host, path, OpenMode::kCreateNew);
    if (file_.is_open()) {
      if (int removed = host.Remove(path); removed != 0) Fail(removed, "erase", path);
      return;
    }
    // A name already taken moves on to the next number, up to 1000.
    if (file_.error() != EEXIST || n == 1000) Fail(file_.error(), "create", path);
  }
}

void ScratchFile::Write(std::uint64_t offset, std::span<const std::byte> bytes) {
  std::size_t count = 0;
  files_.BetweenBlocks();
  if (int err = file_.Write(offset, bytes, count); err != 0) Fail(err, "write", folder_);
}

void ScratchFile::Read(std::uint64_t offset, std::span<std::byte> bytes) {
  std::size_t count = 0;
  files_.BetweenBlocks();
  int err = file_.Read(offset, bytes, count);
  // A short read leaves err at 0, which Fail turns into DosError(100).
  if (err != 0 || count != bytes.size()) Fail(err, "read", folder_);
}

}  // namespace bbs
