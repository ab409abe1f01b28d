#pragma once

// The journal that makes every file base all or nothing: BBSTOOLS.JNL in the data directory
// (its bytes: journal_format.h; putting a base back: put_back.h).
//
// Before a base's first change, the program writes into the journal what putting the base
// back needs: the base's number and FBASES.DAT record, and
//   - ROMFILER and ECHOFILER: each record file the base appends to (its .DIR file, then
//     EXTENDED.DAT) with its length and the bytes of a partial record at its end, and whether
//     the base creates it; ECHOFILER also that it erases the base's listing once complete. The
//     importers' bases join batches (below), for which ECHOFILER's erasures wait for the commit.
//     The base's writes are deferred (WriteWatch) until the .DIR file is closed; then they are
//     announced in one journal write (each file's new length and a Digest of each 4 KiB page
//     it writes), and go out: EXTENDED.DAT, then the .DIR file.
//   - SHELVER: whether it made the .DIR file and the ACS it sets, and for each block of records
//     it toggles the offline bits the block had and the RecordsKey of the block as written, all
//     in its section of the batch's journal before the first block is written back.
// When the base is complete (for SHELVER, its batch) the journal is emptied; the run removes it
// at its end. A base whose run fails or is interrupted is put back from the journal before the
// run ends. A journal found at the start of a run is what a killed run left: its bases are put
// back first, but only what the killed run can be shown to have written (put_back.h).
//
// Syncs follow a rollback journal's order, so that a power cut leaves every base as before or
// as after: the journal reaches the disk (and its folder, the first time) before the first
// change to a base's files, which are written only then; their data reaches the disk before
// the listing is erased and before the journal is emptied, and the emptied journal reaches the
// disk before the base's line is shown complete; a created .DIR file's folder and an erased
// listing's folder are synced. An importer's base costs one journal sync per announcement (two
// when it creates its .DIR file, whose creation the journal must precede; its identity goes with
// the next sync), one per file it writes and one for the emptied journal.
//
// SHELVER's bases are committed in batches, each base's journal a section of the journal
// (journal_format.h): a base's writes to its .DIR file and its FBASES.DAT record wait in the
// batch, through handles of the batch's own on those very files, until the batch is committed:
// the journal reaches the disk, the deferred writes go out (EXTENDED.DAT is no SHELVER file; the
// order across files does not matter, as every one of them is in the journal), the files reach
// the disk (one syncfs per file system for more than two files, else each file's fdatasync), and
// the journal is emptied and synced. That is three syncs a batch, however many bases it holds,
// and one more for each base that makes its .DIR file. A batch is committed at a base's end once
// it holds 128 KiB, holds 256 files or began 40 ms ago, and at the run's last base; a write that
// would take it past 256 KiB (a large base) has the batch write what it holds, and the base's
// writes go straight to its files, synced at its end. The console holds a base's "Done." until its
// batch is on disk. A failure or an interruption puts the base in progress back and commits the
// complete bases before it; when that commit fails, the bases whose writes went out whole before
// the failure are committed if their files can be synced, and the others are put back, never
// shown complete. A run killed during a batch leaves the journal naming every base of it: the next
// run puts them back, the last first.
//
// A base that changes nothing writes and syncs nothing. When no journal can be written (a data
// directory the run may not write, BBSTOOLS.JNL something other than a regular file), the run
// says so and keeps the journal in memory: a failure or an interruption is still put back, a kill
// is not. A journal that is not a regular file is never opened, followed or removed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/format/listing_file.h"
#include "common/format/record_file.h"
#include "common/format/records.h"
#include "common/host/dos_file_system.h"
#include "common/host/failure.h"
#include "common/host/host.h"
#include "common/host/host_file.h"
#include "common/journal/journal_format.h"
#include "common/journal/put_back.h"

namespace bbs {

// What the journal has to tell the sysop, as it happens; the program shows it on its console.
class JournalReport {
 public:
  virtual ~JournalReport() = default;
  // No journal file can be kept at path (the host's), for reason: the run goes on without one.
  virtual void CannotJournal(std::string_view path, std::string_view reason) = 0;
  // The file system of the file at path (the host's) cannot sync, for reason: the run goes on.
  virtual void CannotSync(std::string_view path, std::string_view reason) = 0;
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
  // Where its .DIR file is (BaseDir::place), which the journal keeps.
  FileBaseRecord::DirPlace dir_place = FileBaseRecord::DirPlace::kDataPath;
  bool dir_created = false;  // its .DIR file does not exist yet: the run makes it
};

// An importer's base: its .DIR file (open, or about to be created) and EXTENDED.DAT (open).
struct AppendingBase {
  BaseToChange base;
  RecordFile& dir;
  RecordFile& extended;
  // The listing the base erases once complete (ECHOFILER), or none.
  const ListingFile* erased_listing = nullptr;
  // The base may join a batch of bases journaled and committed as one; what an ECHOFILER base of
  // a batch erases is then handed over at its end (NoteBatchErasures).
  bool batched = false;
};

// What a base of a batch erases once every record of the batch is on disk: its listing or the
// TICs it imported, each with what it was when the run read it (a listing's digest 0: known by
// its device, inode and size), in its download folder, pinned since they were read.
struct BaseErasures {
  const ListingFile* listing = nullptr;
  std::string download_path;      // DOS path, ending in its separator
  std::vector<TicToErase> files;  // each one's name in the folder
  PinnedFolder folder;
};

// A SHELVER base: its .DIR file (open, or about to be created), FBASES.DAT (open) and the 21
// bytes of the ACS field it sets, or nothing when it sets none.
struct StatusBase {
  BaseToChange base;
  RecordFile& dir;
  RecordFile& fbases;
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
  // back fails, the journal is kept and the base it names is returned: the run must stop. A
  // symbolic link in the journal's place is never followed: the run ends there, at where.
  std::optional<std::uint32_t> Start(
      JournalReport& report, std::string_view data_path, std::string_view fbases_path,
      const std::source_location& where = std::source_location::current());

  // What putting back a killed run's journal found at Start (kNothing when there was none).
  const PutBackResult& put_back_found() const { return put_back_found_; }

  // Then the run's own journal file is made, empty; when none can be made, the run says so and
  // keeps it in memory. A symbolic link in its place ends the run, as one found by Start does.
  void Open();

  // Before a base's .DIR file is opened: a batch that holds writes for that very file is
  // committed first, so that the base finds the file as the bases before it left it.
  void BeforeOpening(std::string_view dir_path,
                     const std::source_location& where = std::source_location::current());
  // Before a base's listing or TIC files are looked for in its download folder (DOS path): a
  // batch whose bases erase files in that very folder is committed first, so that the base finds
  // the folder as the bases before it left it, their listing or TICs gone.
  void BeforeReadingFolder(std::string_view download_path,
                           const std::source_location& where = std::source_location::current());
  // Before the first change of an importer's base. Every write to its .DIR file or to
  // EXTENDED.DAT is journaled first until EndBase. A batched base joins the batch of the bases
  // before it (started here when there is none), whose writes all wait for CommitBatch.
  void BeginAppending(const AppendingBase& appending,
                      const std::source_location& where = std::source_location::current());
  // Before the first change of a SHELVER base.
  void BeginStatusWrites(StatusBase toggling,
                         const std::source_location& where = std::source_location::current());
  // The .DIR file the base was begun to create (dir_created) is made, empty, and its folder
  // synced: the header follows itself in the journal with the file's identity, written with the
  // journal's next write and on disk with it, before anything is written to the file, so that
  // putting the base back acts on that very file alone (until then the file is empty, and only an
  // empty file is taken for it).
  void DirCreated(const RecordFile& dir,
                  const std::source_location& where = std::source_location::current());
  // A block of count records to be written back, before Commit: their offline bits as they are
  // (record first + i in bit i % 8 of byte i / 8) and the RecordsKey of the records as they
  // will be written (seeded with nonce()).
  std::uint32_t nonce() const { return header_.nonce; }
  void NoteStatusBlock(std::uint64_t first, std::uint32_t count, std::vector<std::uint8_t> bits,
                       std::uint64_t key);
  // The journal of the base in progress reaches the disk, so that its changes may be made:
  // SHELVER's before its first write; an importer's when its .DIR file is closed (or at
  // EndBase), which then writes the records deferred and has them reach the disk too. Nothing is
  // done a second time, nor for a base with nothing to change.
  void Commit(const std::source_location& where = std::source_location::current());
  // An importer's base whose listing is TIC files, once it wrote its last record: these are the
  // TICs it erases next. Its records are committed (Commit), then the list is written after
  // the announcements and synced; from then on, putting the base back finishes their erasure
  // rather than cut the records off. Nothing is written for no names.
  void NoteErasures(const std::vector<TicToErase>& tics,
                    const std::source_location& where = std::source_location::current());
  // Whether the base in progress is a base of a batch that bases join (BeginAppending with
  // batched, on a host that gives the batch its own handles).
  bool joined() const { return joined_ && active_; }
  // A joined base, before its EndBase: what it erases once its batch's records are on disk. At
  // the batch's commit, after its data is on disk, the list of every file its bases erase is
  // written and synced, and each file is erased only while its name is still that file (its
  // folder synced); from the list on, putting the batch back finishes the erasures and cuts
  // nothing. A base that fails before its end erases nothing.
  void NoteBatchErasures(BaseErasures erasures);
  // Told of each file a commit left because its name is another file now.
  using ErasureLeft = std::function<void(const std::string& dos_path, const ListingFile& listing)>;
  void set_erasure_left(ErasureLeft left) { erasure_left_ = std::move(left); }
  // An importer's base that rewrites records of its .DIR file in place (dir, the base's), once
  // it appended its last record: each of records (record numbers, in order, each once) is read as
  // it is on disk and handed to rewrite, which sets the record's new bytes and says whether to
  // write it. The base's appended records are committed first (Commit); then the old bytes of
  // those it rewrites reach the journal on disk before the first is written, and the rewritten
  // records reach the disk before the journal goes on. Putting the base back writes the old bytes
  // back. The number of records rewritten.
  using Rewrite = std::function<bool(std::uint64_t record, std::span<std::byte> bytes)>;
  std::uint64_t RewriteInPlace(RecordFile& dir, std::span<const std::uint32_t> records,
                               const Rewrite& rewrite,
                               const std::source_location& where = std::source_location::current());
  // The base is complete (Commit first, for an importer's): the journal is emptied, or, for a
  // SHELVER base, the base joins the batch, which is committed once it is due.
  void EndBase(const std::source_location& where = std::source_location::current());
  // Whether bases that are complete wait for their batch to be committed: their lines must not
  // be shown complete until it is (batch_committed).
  bool batch_waiting() const { return batch_bases_ > 0; }
  // The number of the base ended last.
  std::uint32_t last_base() const {
    return batch_numbers_.empty() ? header_.base : batch_numbers_.back();
  }
  // The batch is committed now, if any base waits: the journal reaches the disk, then what its
  // bases hold is written, their files reach the disk, and the journal is emptied and synced.
  void CommitBatch(const std::source_location& where = std::source_location::current());
  // Told, when a batch ends, the numbers of its bases that are on disk (all of them, but after a
  // failure) and of those that were put back.
  using BatchEnded = std::function<void(const std::vector<std::uint32_t>& durable,
                                        const std::vector<std::uint32_t>& put_back)>;
  void set_batch_ended(BatchEnded ended) { batch_ended_ = std::move(ended); }
  // After a failure or an interruption, before the run shows its failure: the base in progress
  // is put back (told to the report by PutBackInProgress), then the batch's complete bases are
  // committed. When that fails, they are put back too, and the failure is kept (commit_failure).
  void SettleBatch();
  const std::optional<IoFailure>& commit_failure() const { return commit_failure_; }

  // After a failure or an interruption: the base in progress is put back (what it wrote is
  // known, so a write cut short anywhere is recognised). What was found is told to the report
  // Start was given, but for the files that could not be put back: those are returned, and the
  // journal is then kept for the next run.
  std::vector<std::string> PutBackInProgress();
  // The end of the run: the journal is removed, unless it still names a base to put back.
  void Finish();

 private:
  // A record file a SHELVER base writes in place: what it writes is deferred in the batch.
  class InPlaceWatch final : public WriteWatch {
   public:
    void Hold(std::uint64_t offset, std::span<const std::byte> data,
              const std::source_location& where) override {
      journal->HoldInPlace(*this, offset, data, where);
    }
    void BeforeClose(const std::source_location&) override {}
    void Gone() override { file = nullptr; }
    BaseJournal* journal = nullptr;
    RecordFile* file = nullptr;          // while the base in progress may write it
    std::size_t held = ~std::size_t{0};  // its place in deferred_files_, once it held a write
  };
  // A file the batch holds writes for, by a handle of its own on that very file.
  struct DeferredFile {
    struct Piece {
      std::uint64_t offset;
      std::string bytes;
      std::source_location where;  // the program's line of the write
      std::size_t base;            // of the batch's bases, from 0
    };
    HostFile file;
    std::string dos_path;
    std::string host_path;
    FileIdentity identity;
    std::vector<Piece> pieces;
    std::size_t base_mark = 0;  // pieces before the base in progress's
    bool written = false;       // written since the batch began: it is synced at the commit
  };
  // What a batch holds at most before it writes what it holds (it is committed at the end of a
  // base once it holds half of it, so that a small base never finds it full), how many files it
  // holds open, and how long its first base waits for its commit.
  static constexpr std::size_t kBatchHoldBytes = 256 * 1024;
  static constexpr std::size_t kBatchFiles = 256;
  static constexpr std::int64_t kBatchMilliseconds = 40;

  // A record file of the base in progress: what it holds back to write.
  class FileWatch final : public WriteWatch {
   public:
    void Hold(std::uint64_t offset, std::span<const std::byte> data,
              const std::source_location& where) override;
    // A base's own file is committed as it closes; a batch's is written at the batch's commit,
    // through the batch's own handle.
    void BeforeClose(const std::source_location& at) override {
      if (!in_batch) journal->Commit(at);
    }
    void Gone() override { file = nullptr; }
    BaseJournal* journal = nullptr;
    RecordFile* file = nullptr;  // while it is open and the base in progress
    bool in_batch = false;       // a file of an importer's batch
    HostFile own;                // the batch's handle on it
    std::string dos_path;
    std::string host_path;
    FileIdentity identity;
    bool wrote = false;          // written since the batch (or its restart) last synced it
    std::uint64_t from = 0;      // where the run writes from
    std::uint64_t start = 0;     // what is announced and written ends here
    Digest written;              // of the bytes from `from` to `start`
    std::string page_head;       // the bytes from the page holding `start` (or from) to it
    std::string held;            // what it writes from `start` on
    std::source_location where;  // the program's line of the first write held
  };
  // The most bytes of records a base holds at once: more are announced and written first.
  static constexpr std::size_t kHoldBytes = kJournalAnnouncementBytes;

  // Starts the header of a new base, of Entry's kind: its number, FBASES.DAT record and
  // identity; gives its entry, empty, to be filled.
  template <typename Entry>
  Entry& StartHeader(const BaseToChange& base);
  // The base is in progress from here on: a new nonce, its header pending (written with the
  // first of the journal that must reach the disk).
  void Begin();

  void WriteAt(std::uint64_t offset, std::string_view bytes, const std::source_location& where);
  // The journal file's DOS path, and the file, for the line before a failure report.
  std::string DosPath() const;
  FailedFile Failed(std::string_view operation, int host_error) const;
  // Has the journal's bytes reach the disk; a failure ends the run, reported at where.
  void SyncJournal(const std::source_location& where);
  // What is pending of the journal is written after what is there (Append), and synced (its
  // folder too, the first time in the run).
  void Append(const std::source_location& where);
  void WriteJournal(const std::source_location& where);
  // An importer's deferred records are announced (the journal synced) and written.
  void Announce(const std::source_location& where);
  // The same for the last of them, and every file the base wrote is synced.
  void CommitAppending(const std::source_location& where);
  // The watched files are let go: they write as ever again.
  void ReleaseFiles();
  // A SHELVER base's write, deferred in the batch; written now, after what the batch holds, when
  // the batch holds enough or cannot hold it.
  void HoldInPlace(InPlaceWatch& watch, std::uint64_t offset, std::span<const std::byte> data,
                   const std::source_location& where);
  // The journal reaches the disk and what the batch holds is written; the batch holds no more,
  // and is committed at its base's end.
  void WriteDeferred(const std::source_location& where);
  // The batch's files reach the disk: one syncfs for each file system when it wrote several,
  // else each file's own sync.
  // A file of a batch written and to be synced: its handle, its file system, its names.
  struct BatchFile {
    HostFile* file;
    std::uint64_t device;
    const std::string* dos_path;
    const std::string* host_path;
  };
  // Has every one of written reach the disk: one syncfs for each file system they are on when
  // there are more than two and the host can, else each file's own sync.
  void SyncBatchFiles(const std::vector<BatchFile>& written, const std::source_location& where);
  void SyncDeferred(const std::source_location& where);
  // The batch is over: its deferred files closed, and batch_ended_ told which of its first bases
  // are on disk.
  void EndBatch(std::size_t durable);
  // The batch's commit failed: the bases whose writes all went out before the failure are
  // committed, if that can be done, and the others put back.
  void SalvageBatch();
  // The journal's bytes for the base in progress are written: its section ends there, which its
  // frame says once the next base begins.
  void CloseSection(const std::source_location& where);
  // Puts back the bases of the sections from the one at offset `from` on, the last first.
  std::vector<PutBackResult> PutBackFrom(std::uint64_t from, const std::vector<KnownWrites>* known);
  // An importer's batch, one appending unit (journal_format.h, JournalJoin): its header names
  // EXTENDED.DAT, each base joins it, and its announcements cover EXTENDED.DAT and every joined
  // .DIR file (batch_watches_, in that order). Every write waits until the batch is committed,
  // but for a base that holds kHoldBytes while it is the batch's only one, which announces and
  // writes them early; a later base that would is preceded by a restart (the bases before it
  // committed), so that a base that wrote anything early is always the batch's first.
  struct JoinedBase {
    JournalJoin join;
    std::uint64_t at = 0;               // where its join is in the journal
    std::size_t extended_deferred = 0;  // EXTENDED.DAT's held bytes when it joined
  };
  // The record file's state as a journal names it: identity, length and partial tail.
  JournalFile FileOf(const RecordFile& open, FileRole role, const std::source_location& where);
  // A handle of the batch's own on the file: false when the host gives none.
  bool Duplicate(const RecordFile& file, FileWatch& watch);
  // A new batch, EXTENDED.DAT in its header: false when the host gives no handle of its own.
  bool StartJoined(RecordFile& extended, const std::source_location& where);
  void Join(const AppendingBase& appending, const std::source_location& where);
  // What a batch's file holds grew: announced and written, or the batch restarted, past kHoldBytes.
  void JoinedDeferred(const std::source_location& where);
  void AnnounceJoined(const std::source_location& where);
  void RestartJoined(const std::source_location& where);
  void SyncJoined(const std::source_location& where);
  // Once the batch's data is on disk: the list of what its complete bases erase written and
  // synced, then each erased while still that file.
  void EraseJoined(const std::source_location& where);
  // Its erasures, each folder erased from named once in folders (with a file erased from it).
  void EraseListed(std::vector<const PinnedFolder*>& folders,
                   std::vector<std::string>& erased_paths, const std::source_location& where);
  // After the batch was put back: its bases are complete when the put-back found their erasures
  // listed (and finished them), else none of them is.
  void EndSettledJoined();
  // A .DIR file the base in progress made, still empty and that very file, removed.
  void RemoveMadeDir(const JoinedBase& base, const FileWatch& dir);
  void CommitJoined(const std::source_location& where);
  void SettleJoined();
  // The batch put back as the run knows it wrote it, into settled_.
  void PutBackJoined();
  // The batch's files let go; it is over.
  void EndJoined();
  // Announces what files hold (in the journal's order), has the journal on disk, and writes it
  // in write_order.
  void AnnounceWatches(const std::vector<FileWatch*>& files,
                       const std::vector<FileWatch*>& write_order,
                       const std::source_location& where);
  void EmptyJournal(const std::source_location& where);

  void CannotJournal(const std::string& reason);
  int ReadAt(std::uint64_t offset, std::span<std::byte> into, std::size_t& count);

  DosFileSystem& files_;
  JournalReport* report_ = nullptr;
  PutBackPlace place_;
  std::string path_;  // the journal's host path; empty before Start
  std::string fbases_host_;
  HostFile file_;         // the journal file, once this run made it
  bool created_ = false;  // this run made the journal file
  bool memory_ = false;   // no journal file: it is held in memory_bytes_
  std::string memory_bytes_;
  bool active_ = false;
  bool keep_ = false;  // a base could not be put back
  PutBackResult put_back_found_;
  JournalHeader header_;
  std::size_t header_size_ = 0;
  std::string pending_;         // of the base in progress, not yet written
  std::uint64_t end_ = 0;       // bytes of the journal written for the base in progress
  bool written_ = false;        // an importer's deferred records were written out (or were none)
  bool unsynced_ = false;       // the journal was written since it was last synced
  bool folder_synced_ = false;  // the journal's creation reached the disk
  FileWatch watches_[2];

  // SHELVER's batch: its bases' journals are sections of the journal (journal_format.h), and
  // their writes wait in deferred_files_ until the batch is committed.
  bool framed_ = false;                        // the journal's bases are sections (SHELVER's)
  std::uint64_t section_at_ = 0;               // where the base in progress's frame is
  int batch_bases_ = 0;                        // complete bases waiting for the commit
  std::vector<std::uint32_t> batch_numbers_;   // their numbers, in order
  std::vector<std::uint64_t> batch_sections_;  // where their frames are
  bool commit_broken_ = false;                 // the batch's commit failed
  std::size_t written_bases_ = 0;   // of the batch's bases, those whose writes all went out
  std::int64_t batch_started_ = 0;  // when its first base began (Host::Milliseconds)
  bool holding_ = false;            // the base in progress holds its writes in the batch
  bool flushed_ = false;            // the batch wrote what it held: committed at this base's end
  bool cannot_hold_ = false;        // the host gives no second handle of a file
  std::vector<std::unique_ptr<DeferredFile>> deferred_files_;
  std::size_t deferred_bytes_ = 0;
  InPlaceWatch in_place_[2];  // the base's .DIR file, FBASES.DAT
  BatchEnded batch_ended_;
  std::vector<PutBackResult> settled_;  // the base in progress put back by SettleBatch
  bool settled_any_ = false;
  std::optional<IoFailure> commit_failure_;

  bool joined_ = false;  // the journal is an importer's batch, which bases join
  std::vector<std::unique_ptr<FileWatch>> batch_watches_;
  std::vector<JoinedBase> joined_bases_;              // since the batch started or last restarted
  std::size_t joined_deferred_ = 0;                   // bytes its files hold
  std::optional<BaseErasures> erasures_in_progress_;  // of the base in progress
  // What the complete bases erase, by base number, in order.
  std::vector<std::pair<std::uint32_t, BaseErasures>> batch_erasures_;
  ErasureLeft erasure_left_;
};

}  // namespace bbs
