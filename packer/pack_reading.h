#pragma once

// How a run reads the files it packs: each opened again by its host path and checked to be the
// file it first read, then read whole records at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <vector>

#include "common/format/record_file.h"
#include "common/format/records.h"
#include "common/host/dos_file_system.h"
#include "common/host/failure.h"
#include "common/host/host_file.h"
#include "common/journal/pack_journal.h"
#include "common/run/program.h"

namespace bbs {

// Records read at once.
inline constexpr std::size_t kBlockRecords = 2048;

// Reads every whole record of an open file from its start in blocks, giving each block's first
// record number and its records; a Ctrl-C or stop signal may end the run between blocks.
template <typename Each>
void ReadBlocks(DosFileSystem& files, HostFile& file, std::int64_t count, std::size_t record_size,
                const std::string& path, Each each) {
  std::vector<std::byte> block(kBlockRecords * record_size);
  for (std::int64_t first = 0; first < count;) {
    const std::size_t records = static_cast<std::size_t>(
        std::min<std::int64_t>(count - first, static_cast<std::int64_t>(kBlockRecords)));
    const std::span<std::byte> span(block.data(), records * record_size);
    std::size_t got = 0;
    files.BetweenBlocks();
    if (int err = file.Read(static_cast<std::uint64_t>(first) * record_size, span, got);
        err != 0 || got != span.size()) {
      FailIo(err != 0 ? DosErrorFromErrno(err) : DosError(100), std::source_location::current(),
             {"read", path, path, err});
    }
    each(first, std::span<const std::byte>(span));
    first += static_cast<std::int64_t>(records);
  }
}

// Opens the file at host path for reading, never through a link as its last component, and
// checks that it is still the file identity says (device, inode, size, time of change): one
// that changed since stops the run, nothing changed.
HostFile OpenAsRead(Session& session, const std::string& path, const PackIdentity& identity);

// Base's record of FBASES.DAT.
FileBaseRecord ReadBase(RecordFile& bases, std::int64_t base);

// The pointer of a .DIR record.
std::int32_t PointerOf(std::span<const std::byte> record);

inline void SetBit(std::vector<std::uint64_t>& bits, std::size_t i) {
  bits[i / 64] |= std::uint64_t{1} << (i % 64);
}
inline bool HasBit(const std::vector<std::uint64_t>& bits, std::size_t i) {
  return (bits[i / 64] >> (i % 64) & 1) != 0;
}

}  // namespace bbs
