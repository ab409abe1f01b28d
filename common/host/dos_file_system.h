#pragma once

// The DOS file system on the host: the existence check that runs before a file is opened, and
// opening, creating and erasing files by their DOS paths (path_mapping.h). Record files,
// listings and TIC files are built on it. The files named by host path are opened past it, on
// the Host itself: the journal (journal.h), what putting a base back holds (put_back.h) and
// --report's file (run_report.h).

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/host/failure.h"
#include "common/host/host.h"
#include "common/host/host_file.h"
#include "common/host/interruptions.h"
#include "common/host/path_mapping.h"

namespace bbs {

// What an existence check found at a path it could look up. A look-up that fails for another
// reason (the host refuses to look, a loop of links) is the check's failure, an "open" of the
// file with the host's errno, as the open it comes before would meet.
enum class Existence : std::uint8_t {
  kPresent,           // a regular file; size is set
  kDirectoryMissing,  // the directory part of the path does not exist
  kFileMissing,       // the directory exists but holds no such name (or a link to nothing)
  kNotRegular,        // the name is there but is no regular file: a directory, a device, a FIFO,
                      // or a link to one
  kRefused,           // an entry's file that is there but is never entered (refusal says why)
};

// Why a file that is there gets no entry (CheckListed).
enum class Refusal : std::uint8_t {
  kNone,
  kLinkOutside,  // a symbolic link whose target is not inside the download folder
  kOwnFile,      // one of the installation's own files (SetOwnFiles), whatever its name here
  kTooLarge,     // 4 GiB or more: more than the importers' 32-bit size of an entry holds
};

struct Found {
  Existence what = Existence::kFileMissing;
  std::uint64_t size = 0;            // bytes, with kPresent and kRefused
  Refusal refusal = Refusal::kNone;  // with kRefused
};

// Whether a check was done and found what (a failed look-up found nothing of any kind).
inline bool Finds(const DosResult<Found>& found, Existence what) {
  return !found.failed() && found.value().what == what;
}
// Whether a check was done and found no regular file in a directory that is there: no such
// name, or one that is no file (kFileMissing or kNotRegular).
inline bool FindsNoFile(const DosResult<Found>& found) {
  return Finds(found, Existence::kFileMissing) || Finds(found, Existence::kNotRegular);
}

// The largest file an entry is made for: its size is taken in 32 bits.
inline constexpr std::uint64_t kLargestEntryFile = 0xFFFFFFFF;

// The line of a file refused, after its name: "LEAK.ZIP" and this is the whole line, the folder
// being the download folder's DOS path and outcome what the file gets (" is a link leading
// outside C:\CD\UTILS\; not entered."). Empty for kNone.
std::string RefusalText(Refusal refusal, std::string_view download_path,
                        std::string_view outcome = "not entered");

// Which file a file is, by its device and inode: the installation's own files are known so.
struct DeviceInode {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const DeviceInode&) const = default;
};

// A plain name names a file inside its directory: not empty, not "." or "..", and holding none
// of \ / : * ? nor a control character (0-31, 127).
bool IsPlainFileName(std::string_view name);

// The characters DOS allows in a file name besides the one dot: the letters (a-z as A-Z), the
// digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~. Never a blank, a control character, a byte of 128
// or more (the host's UTF-8 "É" is two of them, which the BBS would show as two other
// characters), nor any of " * + , . / : ; < = > ? [ \ ] |.
bool IsDosNameCharacter(char c);

// A name from a listing or a download folder must be a plain name that is also a DOS file name:
// one to eight characters, optionally a dot and at most three more ("README", "A.ZIP",
// "NODEDIFF.A05"), each a character DOS allows. A longer name would be cut in the .DIR entry,
// to one that names no file the BBS can serve and that a second long name may share; a name
// with another character is one that DOS cannot hold, and the BBS cannot serve. Nor is a DOS
// device's name a file's, with or without an extension, in any letter case: CON, PRN, AUX, NUL,
// COM1 to COM9, LPT1 to LPT9 and CLOCK$ ("NUL.ZIP" opens the device under DOS).
bool IsDosFileName(std::string_view name);
// A name DOS holds on its disk, as a .DIR entry stores it: a DOS file name in which the bytes
// 128-255 are characters too (names of old installations have them). No new entry gets one
// (IsDosFileName); an entry that has one names its file by those very bytes.
bool IsStoredDosFileName(std::string_view name);
// Whether the part of a name before its dot is a DOS device's, in any letter case.
bool IsDosDeviceName(std::string_view name);

// A folder pinned: kept open (Host::OpenDirectory) from the moment a file in it was opened to that
// file's erase, so that the erase acts on the name in that very folder, wherever the folder's
// path leads since. On a host without folder handles it holds nothing, and the erase goes by
// the path. Move-only; closes the folder when it goes.
class PinnedFolder {
 public:
  PinnedFolder() = default;
  PinnedFolder(PinnedFolder&& other) noexcept
      : host_(other.host_),
        handle_(std::exchange(other.handle_, -1)),
        error_(std::exchange(other.error_, ENOSYS)) {}
  PinnedFolder& operator=(PinnedFolder&& other) noexcept {
    if (this != &other) {
      Release();
      host_ = other.host_;
      handle_ = std::exchange(other.handle_, -1);
      error_ = std::exchange(other.error_, ENOSYS);
    }
    return *this;
  }
  PinnedFolder(const PinnedFolder&) = delete;
  PinnedFolder& operator=(const PinnedFolder&) = delete;
  ~PinnedFolder() { Release(); }

  bool is_pinned() const { return handle_ >= 0; }

 private:
  friend class DosFileSystem;
  void Release() {
    if (handle_ >= 0) host_->CloseDirectory(std::exchange(handle_, -1));
  }

  Host* host_ = nullptr;
  int handle_ = -1;
  int error_ = ENOSYS;  // why nothing is pinned: ENOSYS for a host without folder handles
};

class DosFileSystem {
 public:
  explicit DosFileSystem(Host& host) : host_(host), mapper_(host) {}

  Host& host() { return host_; }
  // What may interrupt the run (null: nothing), given kBetweenSteps before each existence check,
  // look into a folder, open and erase, and kBeforeCall before each system call that could fail
  // or be seen; a stop signal ends the run at either.
  void set_interruptions(Interruptions* interruptions) { interruptions_ = interruptions; }
  Interruptions* interruptions() const { return interruptions_; }

  // Looks for a regular file (or a link to one); a directory or another thing by that name is
  // kNotRegular. Done with what was found, or the failed look-up (an "open").
  DosResult<Found> Check(std::string_view dos_path);

  // The check of an entry's file, download_path + listed_name; a name that is not a DOS file
  // name is always "file missing". A file is entered only when it is a regular file of the
  // folder reached without a link in its last component, or a link whose target, resolved,
  // stays inside the folder (a subfolder counts), and it is none of the installation's own files
  // (by identity) and is under 4 GiB (an entry's size is taken in 32 bits): one that is there
  // but fails this is kRefused, with why. A link to nothing is kFileMissing, one to a thing that
  // is no regular file kNotRegular. A look-up that fails is an "open".
  DosResult<Found> CheckListed(std::string_view download_path, std::string_view listed_name);
  // The same check for a name already judged by the caller's own rule (IsStoredDosFileName for
  // an entry's stored name).
  DosResult<Found> CheckEntryFile(std::string_view download_path, std::string_view name);

  // The installation's own files, which no entry's file is ever: collect adds each one's
  // identity, and is called once, at the first check of an entry's file, so that a run that
  // checks none pays nothing. AddOwnFile adds one more by its DOS path (a listing as it is read);
  // a file that is not there adds nothing.
  using OwnFilesCollector = std::function<void(DosFileSystem& files)>;
  void SetOwnFiles(OwnFilesCollector collect) {
    collect_own_ = std::move(collect);
    own_collected_ = false;
  }
  void AddOwnFile(std::string_view dos_path);
  // Whether a regular file of some folder, reached by a name that is not an own file's, may
  // still be one of them: false only when each own file has its one name (no hard link to it
  // anywhere). Lets a folder's regular files, known from reading it, go without a check each.
  bool OwnFilesMayHaveOtherNames();
  // Makes the file read as a listing now (dos_path; empty: none) one of the own files until the
  // next one.
  void SetListingFile(std::string_view dos_path);

  // Gives each name in the directory a DOS path ending in its separator names (the directory is
  // read once per run; path_mapping.h): done, or why it cannot be read (a "read" of the folder,
  // nothing given). each must not create or erase files.
  DosResult<> ForEachName(std::string_view dos_dir,
                          const std::function<void(std::string_view)>& each);
  // Gives each name in the directory as the host reads it now (not from the index), with what
  // it is when reading the directory tells (Host::ForEachEntry): done, or why it cannot be read
  // (a "read" of the folder). For a program that needs to know of many names in one folder whether
  // each is a regular file, without an existence check of each.
  DosResult<> ForEachEntry(std::string_view dos_dir, const Host::NameAndKind& each);

  // Opens a file into file: done, or the DOS failure number with the file it failed on (an
  // "open": its DOS path, its host path when its folder was found, and the host's errno). A
  // symbolic link at the path is never opened: it is refused with 5, the file marked as a link
  // (FailedFile::is_link); a loop among the folders on the way is a path that leads nowhere, 3.
  // host_path, when given, receives the file's host path. A file that file held is closed
  // first, when this one opens.
  DosResult<> Open(std::string_view dos_path, OpenMode mode, HostFile& file,
                   std::string* host_path = nullptr);
  // Opens an entry's file for reading alone, as Open does, but leaves deferred record writes
  // waiting: for a file whose failure the run passes over and that is no record file (an archive
  // read for its description, a file echo's file read for its CRC-32), so that looking into
  // each listed file does not cut the record files' blocks down to one record a file. A stop
  // signal still ends the run here. The file is judged as CheckListed judges it (its folder
  // being the path's): a link inside the folder is opened at its resolved target, and the open
  // handle must be the very file judged. Done, or the failure (an "open"; a file refused is
  // "file not found").
  DosResult<> OpenToRead(std::string_view dos_path, HostFile& file);
  // Lets a stop signal, or a Ctrl-C that has waited (Interruptions::Moment::kBetweenBlocks), end
  // the run between the blocks of a long read that writes nothing to the console (a file echo's
  // file read for its CRC-32, a listing, a journal put back); deferred record writes stay waiting.
  void BetweenBlocks() { Interrupt(Interruptions::Moment::kBetweenBlocks); }
  // Erases a file; the erase has reached the disk (its folder synced) when it is done. A
  // failure is an "erase".
  DosResult<> Erase(std::string_view dos_path);
  // Whether the file at dos_path could be erased as far as its folder goes: a folder the run
  // may not write fails here (an "erase", as the erase itself would), before anything is changed
  // that the erase is to finish. Done when the host cannot tell, or the file is not there.
  DosResult<> CheckErasable(std::string_view dos_path);
  // Holds the folder that holds the file at dos_path, for EraseIfStill: to be taken before the
  // file is opened and read, so that the name erased is the one in the folder the run read it
  // from. A folder that cannot be pinned leaves folder pinning nothing.
  void PinFolderOf(std::string_view dos_path, PinnedFolder& folder);
  // Erases the file at dos_path only while its name in folder is still the very file identity
  // names (its device and inode, as Identify gave them on the handle the run read it through),
  // looked at without following a link; then removes that name from that folder and syncs the
  // folder. A host without folder handles is asked by the path. kReplaced: the name is now
  // another file, or no regular file, and nothing was erased. A failure is an "erase".
  // With sync_folder false, a pinned folder is not synced: the caller has it reach the disk with
  // SyncErasedFolders before anything counts on the erase.
  enum class Erased { kErased, kReplaced };
  DosResult<Erased> EraseIfStill(std::string_view dos_path, const HostFileInfo& identity,
                                 const PinnedFolder& folder, bool sync_folder = true);
  // The pinned folders EraseIfStill erased from without syncing reach the disk: one syncfs for
  // each file system they are on when there are more than two and the host can (as a batch's
  // files do), else each folder's own sync. dos_paths[i] is a file erased from folders[i], which
  // a failure (an "erase") names.
  DosResult<> SyncErasedFolders(const std::vector<const PinnedFolder*>& folders,
                                const std::vector<std::string>& dos_paths);
  // Done when no symbolic link is at dos_path; else the failure an open of it meets. For a file
  // about to be made where the existence check found none: a link to a missing file is none to
  // that check, and is to be refused before anything of the run counts on making the file.
  DosResult<> RefuseLink(std::string_view dos_path);
  // The host path a DOS path names (or would name, for a file about to be created), made
  // absolute. A failure is an "open": the path is looked up for a file to open.
  DosResult<std::string> HostPathOf(std::string_view dos_path);
  // A host path made absolute. A failure is an "open" of it.
  DosResult<std::string> MakeAbsolute(std::string host_path);
  // Takes the exclusive lock on an existing file without waiting, into lock, which holds it
  // until closed: kBusy when another process holds it. A failure is a "lock".
  enum class Locked { kTaken, kBusy };
  DosResult<Locked> TryLock(std::string_view dos_path, HostFile& lock);
  // Has the data of an open file (dos_path, at host_path) reach the disk before it answers:
  // done, or the failure (a "sync" of the file). A file system that cannot sync (EINVAL,
  // ENOTSUP) counts as synced and the run goes on; the first such answer of the run is told to
  // the sync notice, with the file's host path.
  DosResult<> Sync(HostFile& file, std::string_view dos_path, const std::string& host_path);
  // The same for the names in the directory that holds the file (a file made or erased there);
  // a failure is a "sync" of the file.
  DosResult<> SyncFolderOf(std::string_view dos_path, const std::string& host_path);
  // The same for the data and names of every file on the file system that holds the open file
  // (syncfs): kCannot, told to no one, when the host cannot, and the caller syncs each file
  // instead.
  enum class FileSystemSynced { kSynced, kCannot };
  DosResult<FileSystemSynced> SyncFileSystem(HostFile& file, std::string_view dos_path,
                                             const std::string& host_path);
  using SyncNotice = std::function<void(const std::string& host_path, int host_error)>;
  void set_sync_notice(SyncNotice notice) { sync_notice_ = std::move(notice); }

  // Files were removed by their host paths, outside this file system (putting a base back).
  void NoteHostRemoved();

  // The moment before a system call that could end the run: a stop signal ends it here. (No
  // record waits in a record file: a base's writes wait in its journal's batch, journal.h.)
  void BeforeCall() { Interrupt(Interruptions::Moment::kBeforeCall); }

 private:
  void Interrupt(Interruptions::Moment moment) {
    if (interruptions_ != nullptr) interruptions_->At(moment);
  }
  // The answer of a failing operation: its DOS number and the file, with the host path made
  // absolute (left out when that cannot be done).
  DosResult<> Failure(DosError dos_number, std::string_view operation, std::string_view dos_path,
                      std::string host_path, int host_error);
  // Whether the last component of a path an open answered ELOOP for is a symbolic link: the
  // name looked at itself in its folder. A loop among the folders on the way fails that look
  // too, and is no link at the file.
  bool IsLinkAt(const ResolvedPath& path);
  // The failure of an operation on a file that is a symbolic link.
  DosResult<> LinkFailure(std::string_view operation, std::string_view dos_path,
                          std::string host_path);

  // An entry's file judged: the answer, and for kPresent the file's identity and the host path
  // to open it by (a link's resolved target).
  struct JudgedEntry {
    DosResult<Found> answer = Found{};
    DeviceInode identity;
    std::string open_path;
  };
  JudgedEntry JudgeEntry(const ResolvedPath& path, std::string_view dos_path);
  static JudgedEntry Judged(DosResult<Found> answer);  // one that is not kPresent
  // The folder's own resolved path (RealPath), for the one folder asked about last.
  int RealFolder(const std::string& host_dir, std::string*& real);
  bool IsOwnFile(const DeviceInode& identity);
  void CollectOwnFiles();
  // The identity of the regular file at dos_path, or none (all zero).
  HostFileInfo RegularFileAt(std::string_view dos_path);

  Host& host_;
  PathMapper mapper_;
  OwnFilesCollector collect_own_;
  bool own_collected_ = false;
  std::vector<DeviceInode> own_files_;  // sorted; the data files and a .DIR file or two a base
  bool own_have_other_names_ = false;
  HostFileInfo listing_;        // the listing being read
  std::string real_folder_of_;  // the host folder whose resolved path real_folder_ is
  std::string real_folder_;
  int real_folder_error_ = 0;
  // SyncFileSystem by the host's handle on a file or a pinned folder.
  DosResult<FileSystemSynced> SyncFileSystemBy(int handle, std::string_view dos_path,
                                               const std::string& host_path);
  // A sync's answer, host_error for the file at dos_path and host_path: a sync the file system
  // refused counts as done, and is told once (with told_path).
  DosResult<> Synced(int host_error, std::string_view dos_path, const std::string& host_path,
                     const std::string& told_path);

  Interruptions* interruptions_ = nullptr;
  SyncNotice sync_notice_;
  bool sync_refused_ = false;
};

}  // namespace bbs
