/*
 * Reopens a file by its host path and compares the identity of the open handle, so the reads that
 * follow come from the very file that was compared; a mismatch ends the run with kExitStop. The
 * two small readers after it each decode a single record.
 */
#include "packer/pack_reading.h"

#include <array>

#include "common/run/run_end.h"
#include "common/run/screens.h"

namespace bbs {

HostFile OpenAsRead(Session& session, const std::string& path, const PackIdentity& identity) {
  HostFile file(session.host, path, OpenMode::kReadOnly);
  if (!file.is_open()) {
    FailIo(DosErrorFromErrno(file.error()), std::source_location::current(),
           {"open", path, path, file.error()});
  }
  HostFileInfo info;
  if (int err = file.Identify(info); err != 0) {
    FailIo(DosErrorFromErrno(err), std::source_location::current(), {"read", path, path, err});
  }
  if (PackIdentityOf(info) != identity) {
    Console& console = session.console;
    console.SetColour(kLightRed);
    console.WriteHostLine(path + " changed while this run read it; nothing was changed.");
    console.SetColour(kLightGrey);
    throw RunEnded{kExitStop};
  }
  return file;
}

FileBaseRecord ReadBase(RecordFile& bases, std::int64_t base) {
  std::array<std::byte, file_base::kSize> image;
  // Bases count from 1 and records from 0, so base 3 is read at record 2; base must be at least 1.
  bases.Seek(base - 1);
  bases.Read(image);
  return FileBaseRecord::Decode(image);
}

std::int32_t PointerOf(std::span<const std::byte> record) {
  return FileEntryRecord::Decode(record).extended();
}

}  // namespace bbs
