#pragma once

// A host for a dry run: it reads through to the real host and keeps every change in memory, so
// that a program runs exactly as it would, sees its own writes, creations and removals, and
// leaves every file on disk as it was. Only the installation's lock is taken for real (flock
// leaves no file), so a dry run waits for a running tool as a real run does.
//
// A file is held as the real file's bytes plus the pages the run has written (16 KiB each). A
// page that differs from the disk's in a few bytes only (SHELVER's status bytes: one in 146) is
// held as those bytes alone, so a few records appended to a big file cost a page or two, and a
// toggled .DIR file about 1/50 of its size; a page rewritten through is held whole.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/host/host.h"

namespace bbs {

// What a dry run changed in one file, against the file on disk.
struct DryRunChange {
  std::string path;                 // absolute host path
  bool existed = false;             // on disk
  std::uint64_t old_length = 0;     // on disk
  bool exists = false;              // after the run
  std::uint64_t new_length = 0;     // after the run
  std::uint64_t bytes_written = 0;  // counted over the distinct bytes written
};

class DryRunHost final : public Host {
 public:
  explicit DryRunHost(Host& real) : real_(real) {}
  ~DryRunHost() override;
  // The device of the files a run made, which no disk has.
  static constexpr std::uint64_t kMadeDevice = ~std::uint64_t{0};
  DryRunHost(const DryRunHost&) = delete;
  DryRunHost& operator=(const DryRunHost&) = delete;

  int Stat(const std::string& path, HostFileInfo& info) override;
  // A file of the run's is what Stat says; anything else is what the disk's name itself is (a
  // symbolic link is kOther).
  int StatLink(const std::string& path, HostFileInfo& info) override;
  int Open(const std::string& path, OpenMode mode, int& handle) override;
  // A file the run made has an identity of its own, on a device no disk has (kMadeDevice), so that
  // the run can tell it from others as it would tell the file it made on the disk.
  int Identify(int handle, HostFileInfo& info) override;
  int Read(int handle, std::uint64_t offset, std::span<std::byte> buffer,
           std::size_t& count) override;
  int Write(int handle, std::uint64_t offset, std::span<const std::byte> data,
            std::size_t& count) override;
  int FileSize(int handle, std::uint64_t& size) override;
  int Truncate(int handle, std::uint64_t size) override;
  // Nothing of a dry run reaches the disk, so there is nothing to wait for.
  int Sync(int /*handle*/) override { return 0; }
  int SyncDirectory(const std::string& /*dir*/) override { return 0; }
  int Close(int handle) override;
  int Remove(const std::string& path) override;
  int CheckWritable(const std::string& path) override { return real_.CheckWritable(path); }
  int TryLock(const std::string& path, int& handle) override;
  void Pause(int milliseconds) override { real_.Pause(milliseconds); }
  int CurrentDirectory(std::string& dir) override { return real_.CurrentDirectory(dir); }
  int ForEachName(const std::string& dir,
                  const std::function<void(std::string_view)>& each) override;
  // OpenDirectory, StatAt, StatLinkAt, RemoveAt, SyncDirectoryAt, RenameAt and CloseDirectory
  // answer ENOSYS: lookups go by full path through Stat, which sees the run's own files.
  // CopyModeAndOwner changes nothing (0); OpenTemporary answers ENOSYS, so that a file a run
  // works in is one of its own, held in memory.
  int RealPath(const std::string& path, std::string& resolved) override {
    return real_.RealPath(path, resolved);
  }
  std::optional<std::string> GetEnv(const std::string& name) override { return real_.GetEnv(name); }
  HostDate Today() override { return real_.Today(); }
  std::int64_t Milliseconds() override { return real_.Milliseconds(); }

  // Every file whose bytes or existence the run changed, in path order. A file the run created
  // and removed again (the journal) is not among them.
  std::vector<DryRunChange> Changes() const;
  // From now on the files as the run holds them count as the files before it: Changes,
  // DifferingRecords and Wrote tell only what the run changes after this (after putting back
  // what a killed run left, what the run itself does).
  void Rebase();
  // How many whole records of record_size bytes, among those the file had on disk (or at
  // Rebase) and still has, the run left different; each, when given, is shown each of them as
  // it was and as it is.
  using DifferingRecord =
      std::function<void(std::span<const std::byte> was, std::span<const std::byte> is)>;
  std::uint64_t DifferingRecords(const std::string& path, std::size_t record_size,
                                 const DifferingRecord& each = {});
  // Whether the run wrote any byte of [offset, offset + size) of the file.
  bool Wrote(const std::string& path, std::uint64_t offset, std::uint64_t size) const;
  // The absolute, tidied form of a host path under which a file is known here.
  std::string Key(const std::string& path) const;

 private:
  static constexpr std::uint64_t kPageBytes = 16 * 1024;

  struct Page {
    std::vector<std::byte> bytes;  // the whole page; empty when it is held as its changes
    // Otherwise: the offsets, in order, of the bytes that are not the base's, and their values.
    std::vector<std::uint16_t> changed_at;
    std::vector<std::byte> changed_to;
  };
  struct File {
    bool existed = false;  // on disk when first seen
    std::uint64_t old_length = 0;
    bool exists = false;
    std::uint64_t length = 0;
    std::uint64_t disk_valid = 0;         // bytes below this not in a page are the disk's
    std::uint64_t device = 0, inode = 0;  // the disk's file's, when it existed; or its own
    // The file is still the disk's (the run has not removed it): the real run would open that
    // file, with its permissions, even where none of its bytes are left to read.
    bool on_disk = false;
    std::map<std::uint64_t, Page> pages;             // by page number
    std::map<std::uint64_t, std::uint64_t> written;  // ranges written: start -> end
    // As the file was at Rebase (or on disk): its pages over the disk's bytes.
    bool rebased = false;
    std::map<std::uint64_t, Page> base_pages;
    std::uint64_t base_disk_valid = 0;
  };
  struct Handle {
    bool lock = false;
    std::string key;
    int real = -1;  // the disk's file, for its bytes; or the lock
  };

  // The file known under key, first seen on disk now when it is not known yet; null when it is
  // not a regular file on disk and not made by the run (err then says what the disk answered).
  File* Find(const std::string& key, int& err);
  // Reads [offset, offset + out.size()) of a file as its pages over the disk's bytes (below
  // disk_valid) give it; bytes past length are zeros.
  int ReadLayer(const std::map<std::uint64_t, Page>& pages, std::uint64_t disk_valid,
                Handle& handle, std::uint64_t offset, std::span<std::byte> out);
  // Gives the disk's bytes of [offset, offset + size) of a file through handle.
  int ReadDisk(Handle& handle, std::uint64_t offset, std::span<std::byte> out);
  // A page as the disk gives it: its bytes below disk_valid, zeros after.
  int BasePage(const File& file, Handle& handle, std::uint64_t page, std::span<std::byte> out);
  // Holds now as its changes from base when they are few, else whole.
  static void StorePage(Page& page, std::span<const std::byte> now,
                        std::span<const std::byte> base);
  // Lays a page's changes over bytes, the page's bytes as the disk gives them.
  static void ApplyChanges(const Page& page, std::span<std::byte> bytes);
  // Forgets what the run wrote at or after size (the file was cut there, or emptied).
  static void ForgetWrittenFrom(File& file, std::uint64_t size);

  Host& real_;
  std::map<std::string, File> files_;
  std::map<int, Handle> handles_;
  int next_handle_ = 1;
  std::uint64_t files_made_ = 0;  // the inodes of the files the run made
};

}  // namespace bbs
