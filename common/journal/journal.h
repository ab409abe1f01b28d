#pragma once

// The journal that makes every file base all or nothing: BBSTOOLS.JNL in the data directory
// (its bytes: journal_format.h; putting a base back: put_back.h).
//
// Before a base's first change, the program writes into the journal what putting the base
// back needs: the base's number and FBASES.DAT record, and
//   - ROMFILER and ECHOFILER: each record file the base appends to (its .DIR file, then
//     EXTENDED.DAT) with its length and the bytes of a partial record at its end, and whether
//     the base creates it; ECHOFILER also that it erases the base's listing once complete.
//     Before each write of records, the length and Digest of what the run has written to
//     each file so far, in one of two slots taken in turn.
//   - SHELVER: whether it made the .DIR file and the ACS it sets; before each block of records
//     is written back, the offline bits the block had and the Digest of the block as written.
// When the base is complete the journal is emptied; the run removes it at its end. A base whose
// run fails or is interrupted is put back from the journal before the run ends. A journal
// found at the start of a run is what a killed run left: its base is put back first, but only
// what the killed run can be shown to have written (put_back.h).
//
// The journal is written a bounded number of times per base (once per write of a block of
// records), never per record, and is never synced: it protects against a failed, interrupted
// or killed run, not against a power cut. When no journal can be written (a data directory
// the run may not write, BBSTOOLS.JNL something other than a regular file), the run says so
// and keeps the journal in memory: a failure or an interruption is still put back, a kill is
// not. A journal that is not a regular file is never opened, followed or removed.

#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/listing_kind.h"
#include "common/format/record_file.h"
#include "common/host/dos_file_system.h"
#include "common/host/host.h"
#include "common/journal/journal_format.h"
#include "common/journal/put_back.h"

namespace bbs {

inline constexpr std::string_view kJournalName = "BBSTOOLS.JNL";

// What the journal has to tell the sysop, as it happens; the program shows it on its console.
class JournalReport {
 public:
  virtual ~JournalReport() = default;
  // No journal file can be kept at path (the host's), for reason: the run goes on without one.
  virtual void CannotJournal(std::string_view path, std::string_view reason) = 0;
  // What putting back the journal at path found, when that was neither nothing to do nor a
  // failure.
  virtual void PutBackFound(std::string_view path, const PutBackResult& result) = 0;
  // Files that could not be put back (host paths).
  virtual void NotPutBack(const std::vector<std::string>& paths) = 0;
};

// A file base about to be changed, as the journal records it.
struct BaseToChange {
  std::uint32_t number = 0;
  std::span<const std::byte> image;  // its FBASES.DAT record
  bool dir_in_download = false;      // its .DIR file is in its download path
  bool dir_created = false;          // its .DIR file does not exist yet: the run makes it
};

// An importer's base: its .DIR file (open, or about to be created) and EXTENDED.DAT (open).
struct AppendingBase {
  BaseToChange base;
  RecordFile& dir;
  RecordFile& extended;
  // The listing the base erases once complete (ECHOFILER), or none.
  const ListingFile* erased_listing = nullptr;
};

// A SHELVER base: its .DIR file (open, or about to be created) and the 21 bytes of the ACS
// field it sets, or nothing when it sets none.
struct TogglingBase {
  BaseToChange base;
  const RecordFile& dir;
  std::string acs_field;
};

// The journal of one run.
class BaseJournal {
 public:
  explicit BaseJournal(DosFileSystem& files);
  BaseJournal(const BaseJournal&) = delete;
  BaseJournal& operator=(const BaseJournal&) = delete;

  // Once the run holds the installation's lock: the journal is data_path + BBSTOOLS.JNL. A
  // journal a killed run left is put back first; report is told what was done. When putting
  // back fails, the journal is kept and the base it names is returned: the run must stop.
  std::optional<std::uint32_t> Start(
      JournalReport& report, std::string_view data_path, std::string_view fbases_path,
      const std::source_location& where = std::source_location::current());

  // Then the run's own journal file is made, empty; when none can be made, the run says so and
  // keeps it in memory.
  void Open();

  // Before the first change of an importer's base. Every write to its .DIR file or to
  // EXTENDED.DAT is journaled first until EndBase.
  void BeginAppending(const AppendingBase& appending,
                      const std::source_location& where = std::source_location::current());
  // Before the first change of a SHELVER base.
  void BeginToggling(TogglingBase toggling,
                     const std::source_location& where = std::source_location::current());
  // Before a block of count records is written back: their offline bits as they are (record
  // first + i in bit i % 8 of byte i / 8) and the RecordsKey of the records as they will be
  // written (seeded with nonce()).
  std::uint32_t nonce() const { return header_.nonce; }
  void NoteToggled(std::uint64_t first, std::uint32_t count, std::vector<std::uint8_t> bits,
                   std::uint64_t key,
                   const std::source_location& where = std::source_location::current());
  // An importer's base whose listing is TIC files: its records are all written out, and these
  // are the TICs it erases next. From here on, putting the base back finishes their erasure
  // rather than cut the records off.
  void NoteErasures(const std::vector<std::string>& names,
                    const std::source_location& where = std::source_location::current());
  // The base is complete: its records are written out, and the journal is emptied.
  void EndBase(const std::source_location& where = std::source_location::current());

  // After a failure or an interruption: the base in progress is put back. What was found is
  // told to the report Start was given, but for the files that could not be put back: those
  // are returned, and the journal is then kept for the next run.
  std::vector<std::string> PutBackInProgress();
  // The end of the run: the journal is removed, unless it still names a base to put back.
  void Finish();

 private:
  // A record file of the base in progress, told of each write.
  class FileWatch final : public WriteWatch {
   public:
    void BeforeWrite(std::uint64_t offset, std::span<const std::byte> data) override;
    void AfterFailedWrite(std::uint64_t offset, std::span<const std::byte> data, std::size_t put,
                          std::uint64_t length) override;
    BaseJournal* journal = nullptr;
    std::size_t index = 0;
    bool active = false;
    std::uint64_t end = 0;  // the file's length as the run has written it
    Digest digest;          // of its bytes from where the run writes from
    Digest before;          // the same before the latest write
  };

  // Starts the header of a new base, of Entry's kind: its number, FBASES.DAT record and
  // identity; gives its entry, empty, to be filled.
  template <typename Entry>
  Entry& StartHeader(const BaseToChange& base);
  void Begin(const std::source_location& where);

  void WriteAt(std::uint64_t offset, std::string_view bytes, const std::source_location& where);
  // The journal file, for the line before a failure report.
  FailedFile Failed(std::string_view operation, int host_error) const;
  void WriteSlot(const std::source_location& where);
  void CannotJournal(const std::string& reason);
  int ReadAt(std::uint64_t offset, std::span<std::byte> into, std::size_t& count);

  DosFileSystem& files_;
  JournalReport* report_ = nullptr;
  PutBackPlace place_;
  std::string path_;  // the journal's host path; empty before Start
  std::string fbases_host_;
  int handle_ = -1;
  bool created_ = false;  // this run made the journal file
  bool memory_ = false;   // no journal file: it is held in memory_bytes_
  std::string memory_bytes_;
  bool active_ = false;
  bool keep_ = false;  // a base could not be put back
  JournalHeader header_;
  std::size_t header_size_ = 0;
  std::uint64_t end_ = 0;  // bytes of the journal written for the base in progress
  std::uint64_t sequence_ = 0;
  FileWatch watches_[2];
};

}  // namespace bbs
