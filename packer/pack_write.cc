/*
 * Builds each new file from front to back: the original is reopened and checked, records are
 * gathered in a buffer and appended at a running offset, the bytes after the last whole record
 * follow, and the finished file goes to PackCommit::Written. Both writers work from run.map, one
 * leaving out the records it does not keep and the other rewriting pointers to match, so the map
 * must be in its final state before either runs.
 */
#include "packer/pack_write.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "common/host/failure.h"
#include "packer/pack_plan.h"
#include "packer/pack_reading.h"

namespace bbs {
namespace {

// The bytes after a file's last whole record, carried as they are.
std::string TailOf(HostFile& file, std::uint64_t length, std::size_t record_size,
                   const std::string& path) {
  // Integer division drops the partial record: with records of 60 bytes and a length of 130, whole
  // is 120 and the tail is 10 bytes.
  const std::uint64_t whole = length / record_size * record_size;
  std::string tail(static_cast<std::size_t>(length - whole), '\0');
  if (tail.empty()) return tail;
  std::size_t got = 0;
  if (int err = file.Read(whole, std::as_writable_bytes(std::span(tail)), got); err != 0) {
    FailIo(DosErrorFromErrno(err), std::source_location::current(), {"read", path, path, err});
  }
  tail.resize(got);
  return tail;
}

// Writes bytes to the new file at offset, or ends the run.
void WriteOut(HostFile& file, std::uint64_t& offset, std::span<const std::byte> bytes,
              const std::string& path) {
  // The last flush may find nothing to write, when the buffer was just emptied or the file has no
  // tail.
  if (bytes.empty()) return;
  std::size_t count = 0;
  if (int err = file.Write(offset, bytes, count); err != 0) {
    FailIo(DosErrorFromErrno(err), std::source_location::current(), {"write", path, path, err});
  }
  // Called before offset moves on, so that it names the range just written.
  file.StartWriteBack(offset, bytes.size());
  offset += bytes.size();
}

}  // namespace

void WriteDir(PackRun& run, PackCommit& commit, std::size_t index, const DirFile& dir) {
  Session& session = run.session;
  HostFile original = OpenAsRead(session, dir.host_path, dir.identity);
  HostFile made = commit.Create(index, original.handle());
  const std::string path = dir.host_path + std::string(kPackNewSuffix);
  std::uint64_t offset = 0;
  std::vector<std::byte> out;
  out.reserve(kBlockRecords * file_entry::kSize);
  // Gives a record its new pointer and appends it. The ordered path passes the download count its
  // key carries; nullopt leaves the record's own count alone.
  auto put = [&](std::span<const std::byte> record, std::optional<std::uint16_t> downloads) {
    FileEntryRecord entry = FileEntryRecord::Decode(record);
    entry.set_extended(run.map->Renumbered(entry.extended()));
    if (downloads) entry.set_downloads(*downloads);
    out.insert(out.end(), entry.bytes().begin(), entry.bytes().end());
    if (out.size() >= kBlockRecords * file_entry::kSize) {
      WriteOut(made, offset, out, path);
      out.clear();
    }
  };
  // A file outside the range keeps all its records in place and takes the other branch; it is
  // still rewritten, since its pointers change.
  if (dir.planned && run.options.Orders()) {
    // Records in the orderer's order, each read through a block of the records around it: in
    // the file's order one read a block, in another one read a record.
    constexpr std::size_t kCacheRecords = 32;
    std::vector<std::byte> cache(kCacheRecords * file_entry::kSize);
    // No block starts at -1, so the first key loads one.
    std::int64_t cached_first = -1;
    std::size_t cached_count = 0;
    std::size_t done = 0;
    std::uint32_t merged = 0;
    // The order comes out the same as when it was planned. The count of merged entries is not
    // needed here.
    OrderDir(run, dir, merged, [&](const EntryKey& key) {
      // Rounds down to the start of a block of 32: index 70 gives 64, and the record is then the
      // one at 6 in the cache.
      const std::int64_t first = key.index / kCacheRecords * kCacheRecords;
      if (first != cached_first) {
        if (++done % 64 == 0) session.files.BetweenBlocks();
        // The last block may be short: of 70 records, the one from 64 holds 6.
        cached_count =
            static_cast<std::size_t>(std::min<std::int64_t>(kCacheRecords, dir.count - first));
        const std::span<std::byte> span(cache.data(), cached_count * file_entry::kSize);
        std::size_t got = 0;
        if (int err =
                original.Read(static_cast<std::uint64_t>(first) * file_entry::kSize, span, got);
            err != 0 || got != span.size()) {
          // A short read leaves no errno, so it is reported as DosError(100).
          FailIo(err != 0 ? DosErrorFromErrno(err) : DosError(100), std::source_location::current(),
                 {"read", dir.host_path, dir.host_path, err});
        }
        cached_first = first;
      }
      const std::size_t at = static_cast<std::size_t>(key.index - cached_first);
      put(std::span<const std::byte>(cache).subspan(at * file_entry::kSize, file_entry::kSize),
          key.downloads);
    });
  } else {
    ReadBlocks(session.files, original, dir.count, file_entry::kSize, dir.host_path,
               [&](std::int64_t first, std::span<const std::byte> records) {
                 for (std::size_t i = 0; i < records.size() / file_entry::kSize; ++i) {
                   const std::size_t number = static_cast<std::size_t>(first) + i;
                   // The bits go by the record's number in the file, not in the block. planned is
                   // tested first, so the bits of a file outside the range are not looked at.
                   if (dir.planned && !HasBit(dir.present, number)) continue;
                   put(records.subspan(i * file_entry::kSize, file_entry::kSize), std::nullopt);
                 }
               });
  }
  // What is left of the last block must go out before the tail, which belongs right after the last
  // record.
  WriteOut(made, offset, out, path);
  const std::string tail = TailOf(original, dir.identity.size, file_entry::kSize, dir.host_path);
  WriteOut(made, offset, std::as_bytes(std::span(tail)), path);
  commit.Written(index, made);
}

void WriteExtended(PackRun& run, PackCommit& commit, std::size_t index) {
  HostFile original = OpenAsRead(run.session, run.extended_host_path, run.extended_identity);
  HostFile made = commit.Create(index, original.handle());
  const std::string path = run.extended_host_path + std::string(kPackNewSuffix);
  std::uint64_t offset = 0;
  std::vector<std::byte> out;
  ReadBlocks(run.session.files, original, static_cast<std::int64_t>(run.map->records()),
             extended::kSize, run.extended_host_path,
             [&](std::int64_t first, std::span<const std::byte> records) {
               out.clear();
               for (std::size_t i = 0; i < records.size() / extended::kSize; ++i) {
                 // Kept takes the old number. If records 1 and 3 alone are kept, they become the
                 // first and second of the new file, and the pointers WriteDir writes must agree
                 // with that.
                 if (!run.map->Kept(static_cast<std::uint64_t>(first) + i)) continue;
                 const auto record = records.subspan(i * extended::kSize, extended::kSize);
                 out.insert(out.end(), record.begin(), record.end());
               }
               WriteOut(made, offset, out, path);
             });
  const std::string tail =
      TailOf(original, run.extended_identity.size, extended::kSize, run.extended_host_path);
  WriteOut(made, offset, std::as_bytes(std::span(tail)), path);
  commit.Written(index, made);
}

}  // namespace bbs
