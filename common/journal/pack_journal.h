#pragma once

// The journal that makes PACKER's run all or nothing: BBSPACK.JNL in the data directory. A run
// writes every file it changes (.DIR files, EXTENDED.DAT) whole as a new file beside the
// original, NAME + kPackNewSuffix, then renames each new file over its original. A reader that
// has the old file open keeps it whole; one that opens it after the rename sees the new one whole.
//
// The order, so that a power cut, a kill or a failure leaves every file as before or as after:
//   1. the journal's first block (the files the run will write, by their folders' roles and
//      names) is written and synced with its folder, before any new file is made;
//   2. each new file is made (exclusively, never through a link), written and synced, and each
//      folder that holds one is synced;
//   3. the journal's second block (each new file's identity and size, each original's identity,
//      size and time of change) is written and synced: the commit point;
//   4. each original is checked to be still the file the run read; then each new file is renamed
//      over it, each folder synced, and the journal removed and the data directory synced.
// A journal found at a run's start (PACKER's or any other tool's) is settled first: whole (both
// blocks), the renames are finished, for each new file that is still the one named over an
// original that is still the one named or already replaced; only its first block, or torn, the
// new files it names are removed. Nothing but the installation's own .DIR files and EXTENDED.DAT
// is ever renamed or removed: each name is checked to be a plain name of one of those kinds, in a
// folder found from this installation's FBASES.DAT and data path, and a journal whose FBASES.DAT
// identity is not this installation's is removed unobeyed.

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/dos_file_system.h"
#include "common/host/host.h"
#include "common/host/host_file.h"

namespace bbs {

inline constexpr std::string_view kPackJournalName = "BBSPACK.JNL";
// A new file's name is its original's and this: no DOS name has two dots, so the BBS never
// opens one.
inline constexpr std::string_view kPackNewSuffix = ".PACKING";

// Where a file that a pack replaces lives: the data directory, or a base's download folder.
enum class PackFolder : std::uint8_t { kDataPath = 0, kDownloadPath = 1 };

struct PackIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const PackIdentity&) const = default;
};

// One file the run replaces.
struct PackFile {
  PackFolder folder = PackFolder::kDataPath;
  std::uint32_t base = 0;    // the base whose download folder it is in (kDownloadPath)
  std::string name;          // the original's name in its folder
  PackIdentity original;     // as the run read it
  PackIdentity replacement;  // the new file, once written (modified_ns not used)
};

// The journal's bytes (pack_journal.cc has the layout).
std::string EncodePackIntent(const PackIdentity& fbases, const std::vector<PackFile>& files);
std::string EncodePackCommit(const std::vector<PackFile>& files, std::string_view intent);

struct ParsedPackJournal {
  enum class State { kTorn, kIntent, kCommitted } state = State::kTorn;
  PackIdentity fbases;
  std::vector<PackFile> files;  // those whose names are sound, or none
};
// At most kMaxPackJournalBytes are ever read.
inline constexpr std::size_t kMaxPackJournalBytes = 4 * 1024 * 1024;
ParsedPackJournal ParsePackJournal(std::string_view bytes);

// Whether name may be a file a pack replaces: a plain name of a .DIR file or of EXTENDED.DAT.
bool IsPackableName(std::string_view name);

// What settling a journal found.
struct PackSettled {
  enum class Outcome {
    kNone,        // no journal
    kFinished,    // a committed pack's renames finished
    kRemovedNew,  // an uncommitted pack's new files removed: nothing had changed
    kGaveUp,      // committed, but an original changed since and none was replaced yet
    kNotObeyed,   // another installation's journal, removed
  } outcome = Outcome::kNone;
  std::string journal_path;  // the host's
};

// Settles the journal a run left in data_path (DOS, ending in its separator) of the installation
// whose FBASES.DAT is open at fbases_handle. A failure ends the run at where.
PackSettled SettlePackJournal(DosFileSystem& files, std::string_view data_path,
                              std::string_view fbases_dos_path, int fbases_handle,
                              const std::source_location& where = std::source_location::current());

// A run's pack: the journal and the new files, written in the order above.
class PackCommit {
 public:
  // data_folder is the data directory's host path; fbases its identity.
  PackCommit(DosFileSystem& files, std::string data_folder, PackIdentity fbases);
  ~PackCommit();  // a pack not committed removes what it made
  PackCommit(const PackCommit&) = delete;
  PackCommit& operator=(const PackCommit&) = delete;

  // A file to replace, in the folder at host path folder; its index for Create.
  std::size_t Add(PackFile file, std::string folder);
  // Step 1.
  void WriteIntent(const std::source_location& where = std::source_location::current());
  // Step 2 for one file: made empty, with the mode and owner of original (open), for the caller to
  // write; handed back to Written once it is complete, to be synced with the others at Commit.
  HostFile Create(std::size_t index, int original_handle,
                  const std::source_location& where = std::source_location::current());
  void Written(std::size_t index, HostFile& file,
               const std::source_location& where = std::source_location::current());
  // Each new file synced, then step 3. Then step 4: gives the name of the first original that
  // changed since the run read it (nothing renamed, everything made removed), or an empty string
  // once all is in place.
  std::string Commit(const std::source_location& where = std::source_location::current());
  // Removes the new files and the journal of a pack not yet committed; says nothing.
  void Abandon();
  // Called once the commit point is on disk: the run finishes from there, whatever interrupts
  // it (the program stops taking Ctrl-C and the stop signals).
  void set_committed(std::function<void()> committed) { committed_hook_ = std::move(committed); }

 private:
  struct Entry {
    PackFile file;
    std::string folder;
    bool made = false;
    HostFile written;  // the new file, once written, until it is synced
  };
  std::string JournalPath() const;
  void WriteJournal(std::uint64_t offset, std::string_view bytes,
                    const std::source_location& where);
  [[noreturn]] void Fail(int err, std::string_view operation, const std::string& path,
                         const std::source_location& where);

  DosFileSystem& files_;
  Host& host_;
  std::string data_folder_;
  PackIdentity fbases_;
  std::vector<Entry> entries_;
  std::string intent_;
  HostFile journal_;
  bool committed_ = false;
  std::function<void()> committed_hook_;
};

PackIdentity PackIdentityOf(const HostFileInfo& info);

}  // namespace bbs
