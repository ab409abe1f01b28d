#pragma once

// The steps of putting a base back (put_back.h), shared by its three files: put_back.cc, the
// proof that the journal is this installation's and the reading of its header; and for each
// kind of journal, what is set back: appending_put_back.cc, the record files a run appended to
// (the importers' bases and batches); status_put_back.cc, the offline bits and ACS SHELVER
// writes in place. Each step gives what it found, or why putting back stops there (Halt); the
// outcome is built from what the steps give.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/format/listing_file.h"
#include "common/format/records.h"
#include "common/host/dos_file_system.h"
#include "common/host/host_file.h"
#include "common/journal/journal_format.h"
#include "common/journal/put_back.h"

namespace bbs::put_back {

inline constexpr std::size_t kRecord = file_entry::kSize;
inline constexpr std::size_t kAcsBytes = file_base::kAcsCapacity + 1;

// Reads up to bytes.size() at offset; bytes is cut to what was there. False on a failure.
bool ReadAll(HostFile& file, std::uint64_t offset, std::string& bytes);
bool WriteAll(HostFile& file, std::uint64_t offset, std::string_view bytes);
// A sync that reached the disk, or that the file system cannot make (nothing more to wait for).
bool Synced(int err);

// A file of the base as putting back opens it: without following a link in its last
// component, then known by its handle alone, so that every read, write, truncation and sync
// goes to the file that was checked, whatever is at its path since.
struct BaseFile {
  std::string path;  // the host's, for what is reported
  HostFile file;     // open when a regular file was found at path
  bool writable = false;
  std::uint64_t size = 0;
  FileIdentity identity;
  bool regular() const { return file.is_open(); }
};

// Opens the regular file at path, to read and write when it may (to read only otherwise: a file
// that needs nothing is then left as it is). Nothing is open when path names no regular file
// (gone, a symbolic link, a directory, a FIFO). false when it could not be opened or told.
bool OpenBaseFile(Host& host, const std::string& path, BaseFile& base_file);

// Why putting a base back stops before its end: kFailed (file could not be read or put back),
// kChangedSince (file changed since the run wrote it) or kForeign; file is a host path, or empty
// for the journal itself.
struct Halt {
  PutBackOutcome outcome;
  std::string file;
};
inline Halt Failure(std::string file) { return {PutBackOutcome::kFailed, std::move(file)}; }
inline Halt ChangedSince(std::string file) {
  return {PutBackOutcome::kChangedSince, std::move(file)};
}
// What a step found, or why it stopped.
template <typename T>
using OrHalt = std::variant<T, Halt>;

// What setting a file back did: done (false on a failure), and whether a name was removed.
struct SetBack {
  bool done = true;
  bool removed = false;
};

// The result of a halt.
PutBackResult Halted(const Halt& halt);

// What finishing a base's erasures did: whether a file was removed, the names left (not the
// files the run read, or the base changed since), in the host folder, and the first file that
// could not be looked at or erased.
struct Erasures {
  bool removed = false;
  std::vector<std::string> left;
  std::string folder;
  std::optional<std::string> failed;
};

// Puts back the base a journal names: reads the journal's header, makes sure that its base
// record is this installation's, and sets back what the run can be shown to have written.
class BasePutBack {
 public:
  BasePutBack(DosFileSystem& files, const PutBackPlace& place, const JournalReadAt& journal,
              const std::vector<KnownWrites>* known)
      : files_(files), host_(files.host()), place_(place), journal_(journal), known_(known) {}

  PutBackResult Run();

 private:
  // ---- The proof of identity and the reading (put_back.cc).

  // The base's FBASES.DAT record as it is now: a journal whose record differs (but for the ACS
  // that SHELVER sets) was written for another installation (kForeign), or for a base since
  // changed. Nothing when it is this installation's.
  std::optional<Halt> ReadBaseRecord();
  // Whether every file of the base that the run did not create is named by its identity, as a
  // run journals them (a created file's is 0 0 until it is made).
  bool NamesItsFiles() const;
  std::string HostPathOf(FileRole role);
  // The files of base number (record) of one listing kind that the list names, erased where
  // they are still in the base's download folder and still the files the run read (a listing
  // known by its device, inode and size alone, TICs by their bytes too); none when the base's
  // records are no longer the run's (base_is_the_runs false: restored from a backup, say),
  // whose files then wait for a later run.
  Erasures FinishErasuresIn(const FileBaseRecord& record, const ListingFile& listing,
                            const std::vector<TicToErase>& files, bool base_is_the_runs);
  // Whether the TIC at path (in the folder open as dir, or -1) is still the file the run read:
  // the same file, looked at in its folder without following a link, of the same size, and its
  // bytes the same by their Digest. Null when it could not be read.
  std::optional<bool> IsStillTheTic(int dir, const std::string& path, const TicIdentity& was,
                                    bool by_bytes);
  // Removes the name of a file the run created (now empty), in its folder: only while that name
  // is still the open file, looked at in the folder without following a link. Its folder
  // reaches the disk.
  SetBack RemoveBaseFile(BaseFile& base_file);

  // ---- Record files appended to: ROMFILER's and ECHOFILER's bases (appending_put_back.cc).

  // A page an announcement names: the file's page number, the announcement's end, its Digest.
  struct Announced {
    std::uint64_t page;
    std::uint64_t end;
    std::uint64_t digest;
  };
  enum class Match { kAsBefore, kRunsOwn, kOther };
  // A file to cut back, with what the journal says of it.
  struct Action {
    BaseFile* base_file;
    const JournalFile* file;
  };
  // What a batch's journal was read for: the bases it joins, the records of them, and the list
  // of what they erase once the batch is complete.
  struct BatchRead {
    std::vector<std::uint32_t> bases;
    std::vector<std::pair<std::uint32_t, FileBaseRecord>> joined_records;
    std::vector<BatchErasure> erasures;
    bool listed = false;
    std::optional<Halt> halt;        // why the reading stopped short; the bases are those read
    std::uint32_t foreign_base = 0;  // with a kForeign halt, the base found foreign
  };

  PutBackResult PutBack(const AppendingEntry& appending);
  std::vector<JournalOverwrite> ReadRewritten(const AppendingEntry& appending,
                                              std::uint64_t& offset);
  OrHalt<std::vector<const JournalOverwrite*>> RewrittenToPutBack(
      const AppendingEntry& appending, const std::vector<JournalOverwrite>& rewritten);
  std::optional<Halt> PutBackRewritten(const std::vector<const JournalOverwrite*>& to_write);
  void AsBeforeTheRewrites(const BaseFile& base_file, std::uint64_t start,
                           std::string& bytes) const;
  bool ReadAnnouncements(const AppendingEntry& appending, std::uint64_t& offset,
                         std::vector<std::vector<Announced>>& announced);
  static std::uint64_t BytesAnnounced(const JournalWrites& writes,
                                      const std::vector<std::uint64_t>& starts);
  static std::uint64_t TakePages(const JournalWrites& writes, std::vector<std::uint64_t>& starts,
                                 std::vector<std::vector<Announced>>& announced);
  OrHalt<std::vector<Action>> FilesToCutBack(const AppendingEntry& appending,
                                             const std::vector<std::vector<Announced>>& announced);
  bool HoldsTheRunsRecords(const AppendingEntry& appending,
                           const std::vector<std::vector<Announced>>& announced);
  std::optional<Match> Compare(BaseFile& base_file, const JournalFile& file,
                               const std::vector<Announced>& announced);
  std::optional<Match> CompareKnown(BaseFile& base_file, const JournalFile& file,
                                    const KnownWrites& known);
  static bool IsOld(std::string_view bytes, std::uint64_t start, const JournalFile& file);
  // Sets a file back as the journal says.
  SetBack CutBack(BaseFile& base_file, const JournalFile& file);
  // Each action's file cut back, in the order given: the result, the base numbered base.
  PutBackResult CutBackAll(const std::vector<const Action*>& order, std::uint32_t base);
  PutBackResult PutBackBatch(const JournalFile& extended);
  BatchRead ReadBatch(AppendingEntry& batch, std::vector<std::vector<Announced>>& announced);
  std::optional<Halt> JoinBase(const JournalJoin& join, BatchRead& read);
  void FinishBatchErasures(const BatchRead& read, bool batch_is_the_runs, PutBackResult& result);

  // ---- Offline bits and an ACS SHELVER rewrote in place (status_put_back.cc).

  PutBackResult PutBack(const StatusEntry& status);
  enum class Next { kBlock, kEnd, kUnreadable, kShortened };
  Next NextBlock(JournalBlockReader& blocks, const BaseFile& dir, JournalBlock& block);
  template <typename Each>
  bool ForEachChunk(HostFile& open, const JournalBlock& block, std::string& records, Each each);
  OrHalt<bool> CheckBlocks(BaseFile& dir);
  std::optional<Halt> RestoreBlocks(BaseFile& dir);

  DosFileSystem& files_;
  Host& host_;
  const PutBackPlace& place_;
  const JournalReadAt& journal_;
  const std::vector<KnownWrites>* known_;
  JournalHeader header_;
  std::size_t header_size_ = 0;
  std::string record_now_;
  FileBaseRecord record_;
  std::string dir_host_, fbases_host_;
  BaseFile fbases_;
  std::vector<BaseFile> base_files_;  // the base's files, in the header's order
  // The .DIR file's records the run rewrote that are to get their old bytes back, and that file:
  // the files are compared as they will be once they have.
  std::vector<const JournalOverwrite*> rewritten_;
  const BaseFile* rewritten_file_ = nullptr;
};

// Adds what finishing the erasures of base number did to result: a file removed; the first
// failure, unless one is named already; the names left, when nothing else was found.
void AddErasures(PutBackResult& result, Erasures erasures, std::uint32_t number,
                 bool base_is_the_runs, const ListingFile& listing);

}  // namespace bbs::put_back
