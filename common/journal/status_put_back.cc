// Putting back what SHELVER wrote in place: the offline bits of a .DIR file's records, and a
// base's ACS in FBASES.DAT.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/format/records.h"
#include "common/host/host_file.h"
#include "common/journal/base_put_back.h"
#include "common/journal/journal_format.h"

namespace bbs::put_back {
namespace {

// Records looked at in one read while a block is checked or set back.
constexpr std::size_t kChunkRecords = 1024;

// Whether record r of a block was offline before the run.
bool WasOffline(const JournalBlock& block, std::uint64_t r) {
  return UnpackJournalBit(block.bits, r);
}
// The status byte of record i of records.
char& StatusOf(std::string& records, std::uint64_t i) {
  return records[static_cast<std::size_t>(i * kRecord + file_entry::kStatusOffset)];
}
bool IsOffline(char status) { return file_entry::IsOffline(static_cast<std::uint8_t>(status)); }
void FlipOffline(char& status) { status = static_cast<char>(status ^ file_entry::kStatusOffline); }

}  // namespace

PutBackResult BasePutBack::PutBack(const StatusEntry& status) {
  BaseFile& dir = base_files_.emplace_back();
  if (!OpenBaseFile(host_, dir_host_, dir)) return Halted(Failure(dir_host_));
  // A created file the run had not told yet is only ever empty.
  const bool told = !status.dir_created || status.dir != FileIdentity();
  if (dir.regular() && told && dir.identity != status.dir) {
    return Halted(ChangedSince(dir_host_));
  }
  bool restore_bits = false;
  if (dir.regular() && status.dir_created) {
    // Made empty by the run, which writes no status in it.
    if (dir.size > 0) return Halted(ChangedSince(dir_host_));
  } else if (dir.regular()) {
    OrHalt<bool> checked = CheckBlocks(dir);
    if (const Halt* halt = std::get_if<Halt>(&checked)) return Halted(*halt);
    restore_bits = std::get<bool>(checked);
  }
  bool restore_acs = false;
  if (status.acs_set) {
    // Each byte the one the run set or the one before: a power cut may keep a page of the
    // field and not the other.
    const std::string_view acs_now =
        std::string_view(record_now_).substr(file_base::kAcsOffset, kAcsBytes);
    const std::string_view acs_before =
        std::string_view(header_.base_image).substr(file_base::kAcsOffset, kAcsBytes);
    for (std::size_t i = 0; i < acs_now.size(); ++i) {
      if (acs_now[i] == acs_before[i]) continue;
      if (i >= status.acs.size() || acs_now[i] != status.acs[i]) {
        return Halted(ChangedSince(fbases_host_));
      }
      restore_acs = true;
    }
  }
  if (restore_bits) {
    if (std::optional<Halt> halt = RestoreBlocks(dir)) return Halted(*halt);
  }
  PutBackResult result;
  if (dir.regular() && status.dir_created) {
    if (!dir.writable) return Halted(Failure(dir_host_));
    const SetBack removed = RemoveBaseFile(dir);
    result.removed_any = removed.removed;
    if (!removed.done) {
      result.outcome = PutBackOutcome::kFailed;
      result.file = dir_host_;
      return result;
    }
    result.outcome = PutBackOutcome::kPutBack;
  }
  if (restore_acs) {
    HostFile& open = fbases_.file;
    std::string acs = header_.base_image.substr(file_base::kAcsOffset, kAcsBytes);
    if (!fbases_.writable ||
        !WriteAll(open, std::uint64_t{header_.base - 1} * file_base::kSize + file_base::kAcsOffset,
                  acs) ||
        !Synced(open.Sync()) || open.Close() != 0) {
      result.outcome = PutBackOutcome::kFailed;
      result.file = fbases_host_;
      return result;
    }
  }
  if (restore_bits || restore_acs) result.outcome = PutBackOutcome::kPutBack;
  return result;
}

// The next of the journal's blocks, which must lie inside the .DIR file as it was found.
BasePutBack::Next BasePutBack::NextBlock(JournalBlockReader& blocks, const BaseFile& dir,
                                         JournalBlock& block) {
  switch (blocks.Next(block)) {
    case JournalBlockReader::Step::kEnd:
      return Next::kEnd;
    case JournalBlockReader::Step::kUnreadable:
      return Next::kUnreadable;
    case JournalBlockReader::Step::kBlock:
      break;
  }
  if ((block.first + block.count) * kRecord > dir.size) return Next::kShortened;
  return Next::kBlock;
}

// Reads the block's records from the open .DIR file, kChunkRecords at a time, giving each
// chunk to each(records, done), done being the index in the block of its first record; each
// may change the records and gives false to stop. false when a read failed or each stopped.
template <typename Each>
bool BasePutBack::ForEachChunk(HostFile& open, const JournalBlock& block, std::string& records,
                               Each each) {
  for (std::uint64_t done = 0; done < block.count;) {
    const std::uint64_t n = std::min<std::uint64_t>(kChunkRecords, block.count - done);
    records.assign(static_cast<std::size_t>(n * kRecord), '\0');
    if (!ReadAll(open, (block.first + done) * kRecord, records) || records.size() != n * kRecord) {
      return false;
    }
    if (!each(records, done)) return false;
    done += n;
  }
  return true;
}

// Whether the .DIR file holds each of the journal's blocks as the run wrote it or as it was:
// every record's offline bit the one it had or the one the run wrote (a span's records may
// reach the disk in any order), and the records, each taken as the run wrote it, giving the
// block's RecordsKey. Gives whether any record holds the run's bit.
OrHalt<bool> BasePutBack::CheckBlocks(BaseFile& dir) {
  HostFile& open = dir.file;
  JournalBlockReader blocks(journal_, header_size_, header_.nonce);
  JournalBlock block;
  std::string records;
  bool any = false;
  for (;;) {
    files_.BetweenBlocks();
    switch (NextBlock(blocks, dir, block)) {
      case Next::kUnreadable:
        return Failure("");
      case Next::kShortened:
        return ChangedSince(dir_host_);
      case Next::kEnd:
        return any;
      case Next::kBlock:
        break;
    }
    RecordsKey key(header_.nonce);
    const bool read =
        ForEachChunk(open, block, records, [&](std::string& chunk, std::uint64_t done) {
          for (std::uint64_t i = 0; i < chunk.size() / kRecord; ++i) {
            char& status = StatusOf(chunk, i);
            const bool written = IsOffline(status) != WasOffline(block, done + i);
            any = any || written;
            if (!written) FlipOffline(status);  // the record as the run wrote it
          }
          key.Add(chunk);
          return true;
        });
    if (!read) return Failure(dir_host_);
    if (key.Value() != block.key) return ChangedSince(dir_host_);
  }
}

// Sets back the offline bit of each record of the journal's blocks that holds the run's, the
// changed records of a chunk in one write, then has the .DIR file reach the disk.
std::optional<Halt> BasePutBack::RestoreBlocks(BaseFile& dir) {
  if (!dir.writable) return Failure(dir_host_);
  HostFile& open = dir.file;
  JournalBlockReader blocks(journal_, header_size_, header_.nonce);
  JournalBlock block;
  std::string records;
  for (bool more = true; more;) {
    switch (NextBlock(blocks, dir, block)) {
      case Next::kUnreadable:
        return Failure("");
      case Next::kShortened:
        return ChangedSince(dir_host_);
      case Next::kEnd:
        more = false;
        continue;
      case Next::kBlock:
        break;
    }
    const bool restored =
        ForEachChunk(open, block, records, [&](std::string& chunk, std::uint64_t done) {
          const std::uint64_t n = chunk.size() / kRecord;
          std::uint64_t first_changed = n, last_changed = 0;
          for (std::uint64_t i = 0; i < n; ++i) {
            char& status = StatusOf(chunk, i);
            if (IsOffline(status) == WasOffline(block, done + i)) continue;
            FlipOffline(status);
            first_changed = std::min(first_changed, i);
            last_changed = i;
          }
          if (first_changed == n) return true;
          const std::string_view run = std::string_view(chunk).substr(
              static_cast<std::size_t>(first_changed * kRecord),
              static_cast<std::size_t>((last_changed - first_changed + 1) * kRecord));
          return WriteAll(open, (block.first + done + first_changed) * kRecord, run);
        });
    if (!restored) return Failure(dir_host_);
  }
  if (!Synced(open.Sync()) || open.Close() != 0) return Failure(dir_host_);
  return std::nullopt;
}

}  // namespace bbs::put_back
