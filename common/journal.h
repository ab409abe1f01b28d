#pragma once

// The journal that makes every file base all or nothing: BBSTOOLS.JNL in the data directory.
//
// Before a base's first change, the program writes into the journal what it needs to put that
// base back as it was:
//   - ROMFILER and ECHOFILER: each record file the base appends to (its .DIR file, then
//     EXTENDED.DAT) with its length and the bytes of a partial record at its end, and whether
//     the base creates it; ECHOFILER also the listing it erases once the base is complete.
//   - SHELVER: the .DIR file it toggles and, when it sets an ACS, the base's FBASES.DAT record
//     as it was; then, before each block of records is rewritten, the offline bits the block
//     had.
// When the base is complete the journal is emptied; the run removes it at its end. A base whose
// run fails or is interrupted is put back from what the journal says, before the run ends. A
// journal found at the start of a run is what a killed run left: its base is put back first
// (a listing already erased means the base was complete, and then nothing is). Putting back
// can be repeated: a run killed while putting back is put right by the next.
//
// The journal is written a bounded number of times per base (SHELVER: once per block of
// records), never per record, and is never synced: it protects against a failed, interrupted or
// killed run, not against a power cut.
//
// File format, integers little-endian; a text is a u32 length and its bytes:
//   header  "BBSJNL1" NUL, u32 body length, u32 checksum of the body
//   body    u8 kind (1 appending, 2 toggling), u32 base number, then
//           appending: u32 file count; per file: text host path, u8 created, u64 length,
//                      text tail; then text listing host path (empty for none)
//           toggling:  text .DIR host path, u8 created, text FBASES.DAT host path (empty when
//                      no ACS is set), u64 record number, text the record's image
//   blocks  (toggling) each: u64 first record, u32 record count, the offline bits (record
//           first + i in bit i % 8 of byte i / 8), u32 checksum of the block's bytes before it
// A torn header or block (a run killed while writing it) fails its checksum: what it would have
// covered was never changed, so it and everything after it are ignored. Putting back only ever
// shortens the record files the journal names, rewrites offline bits and one ACS, and only in
// files named *.DIR, EXTENDED.DAT, FBASES.DAT; a journal naming anything else is not obeyed.

#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/dos_file_system.h"
#include "common/host.h"

namespace bbs {

inline constexpr std::string_view kJournalName = "BBSTOOLS.JNL";

class RecordFile;

// A record file a base appends to.
struct AppendedFile {
  std::string host_path;
  bool created = false;      // the base creates it; putting back removes it again
  std::uint64_t length = 0;  // bytes when the base started
  std::string tail;          // the bytes of a partial record at its end
};

// The offline bits of one block of .DIR records before SHELVER rewrote it.
struct OfflineBlock {
  std::uint64_t first = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> bits;
};

struct JournalEntry {
  enum class Kind : std::uint8_t { kAppending = 1, kToggling = 2 };
  Kind kind = Kind::kAppending;
  std::uint32_t base = 0;
  // Appending.
  std::vector<AppendedFile> files;
  std::string listing;
  // Toggling.
  std::string dir;
  bool dir_created = false;
  std::string bases;  // empty when no ACS is set
  std::uint64_t base_record = 0;
  std::string base_image;
  std::vector<OfflineBlock> blocks;
};

// The journal's bytes: the header and body, and one block.
std::string EncodeJournal(const JournalEntry& entry);
std::string EncodeOfflineBlock(const OfflineBlock& block);
// Reads a journal's bytes; false when its header is torn or damaged (nothing to put back).
// Blocks after the first torn one are dropped.
bool DecodeJournal(std::string_view bytes, JournalEntry& entry);

// Puts a base back as the journal says. Gives the host paths that could not be put back.
// removed_any is set when a file was removed.
std::vector<std::string> PutBackBase(Host& host, const JournalEntry& entry, bool& removed_any);

// The journal of one run.
class BaseJournal {
 public:
  explicit BaseJournal(DosFileSystem& files) : files_(files) {}
  BaseJournal(const BaseJournal&) = delete;
  BaseJournal& operator=(const BaseJournal&) = delete;

  // Once the run holds the installation's lock: the journal is data_path + BBSTOOLS.JNL. A
  // journal a killed run left is put back first, with one console line; when that fails the
  // run stops with the journal kept.
  void Start(Console& console, std::string_view data_path,
             const std::source_location& where = std::source_location::current());

  // Before the first change of an importer's base.
  void BeginAppending(std::uint32_t base, std::vector<AppendedFile> files, std::string listing,
                      const std::source_location& where = std::source_location::current());
  // Before the first change of a SHELVER base. bases is empty when no ACS is set.
  void BeginToggling(std::uint32_t base, std::string dir, bool dir_created, std::string bases,
                     std::uint64_t base_record, std::string base_image,
                     const std::source_location& where = std::source_location::current());
  // Before a block of records is rewritten: their offline bits as they are.
  void NoteOfflineBits(OfflineBlock block,
                       const std::source_location& where = std::source_location::current());
  // The base is complete: its records are written out, and the journal is emptied.
  void EndBase(const std::source_location& where = std::source_location::current());

  // After a failure or an interruption: the base in progress is put back. Each file that could
  // not be put back is named on the console, and the journal is then kept for the next run.
  void PutBackInProgress(Console& console);
  // The end of the run: the journal is removed, unless it still names a base to put back.
  void Finish();

  // What an appended record file holds when the base starts: its length and partial tail.
  AppendedFile Appended(const RecordFile& file,
                        const std::source_location& where = std::source_location::current());

 private:
  void Begin(const JournalEntry& entry, const std::source_location& where);
  void WriteAt(std::uint64_t offset, std::string_view bytes, const std::source_location& where);
  FailedFile Failed(std::string_view operation, int host_error) const;

  DosFileSystem& files_;
  std::string path_;      // the journal's host path; empty before Start
  std::string dos_path_;  // and its DOS path
  int handle_ = -1;
  bool created_ = false;  // this run made the journal file
  bool active_ = false;
  bool keep_ = false;  // a base could not be put back
  JournalEntry entry_;
  std::uint64_t end_ = 0;  // bytes of the journal written for the base in progress
};

// Shows a put-back file that failed: "Could not put back PATH".
void ShowNotPutBack(Console& console, const std::vector<std::string>& paths);

}  // namespace bbs
