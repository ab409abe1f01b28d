/*
 * Answers file calls so that a run sees its own changes while the disk's files stay unwritten:
 * changes live in memory, layered over what real_ reads. A path becomes a key, the key leads to
 * one File in files_, and Open hands out a number whose Handle names that key, so all handles on a
 * file share its state. Reads take held pages first, then disk bytes below disk_valid, then zeros.
 * Write, Truncate and Remove alter only the File, keeping pages, length and written ranges in
 * step. Changes and DifferingRecords compare that state with a baseline, which Rebase moves up to
 * the present.
 */
#include "common/host/dry_run_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/util/paths.h"

namespace bbs {

// Handles still open hold real ones that nothing else would close, locks among them. A negative
// real means the file needed nothing from the disk.
DryRunHost::~DryRunHost() {
  for (auto& [number, handle] : handles_) {
    if (handle.real >= 0) real_.Close(handle.real);
  }
}

// Builds the one spelling under which files_ knows a file, so that two spellings of a path can't
// end up with two separate states. Only empty and "." parts are dropped: "/a//b/./" gives "/a/b".
// A ".." stays, since folding it by text alone can name another file when a symbolic link comes
// before it.
std::string DryRunHost::Key(const std::string& path) const {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    std::string cwd;
    if (real_.CurrentDirectory(cwd) == 0) full = JoinHostPath(cwd, full);
  }
  // "a//b", "a/./b" and a trailing "/" name the same file as "a/b".
  std::string key;
  std::size_t at = 0;
  // The bound is <= so that the last part is taken too; after a trailing slash that part is empty
  // and adds nothing.
  while (at <= full.size()) {
    std::size_t slash = full.find('/', at);
    if (slash == std::string::npos) slash = full.size();
    std::string_view part(full.data() + at, slash - at);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    at = slash + 1;
  }
  return key.empty() ? "/" : key;
}

// Gives the file's entry, making it from the disk's facts on first use; from then on the disk is
// not asked again about its length or existence. A file removed in this run still has its entry,
// so callers must check exists and not just for null. A null result comes with a nonzero err.
DryRunHost::File* DryRunHost::Find(const std::string& key, int& err) {
  err = 0;
  if (auto known = files_.find(key); known != files_.end()) return &known->second;
  HostFileInfo info;
  err = real_.StatLink(key, info);
  if (err != 0) return nullptr;
  if (info.kind == HostFileKind::kDirectory) {
    err = EISDIR;
    return nullptr;
  }
  if (info.kind != HostFileKind::kRegular) {
    // A symbolic link is refused as the real host refuses to open one (ELOOP); a FIFO or
    // device denies access.
    int probe = -1;
    int answer = real_.Open(key, OpenMode::kReadOnly, probe);
    if (answer == 0) real_.Close(probe);
    err = answer == ELOOP ? ELOOP : EACCES;
    return nullptr;
  }
  File& file = files_[key];
  file.existed = file.exists = file.on_disk = true;
  // All three start at the disk's size and then part ways: old_length is the baseline, length
  // follows the run, and disk_valid, the end of the bytes still taken from the disk, can only
  // shrink.
  file.old_length = file.length = file.disk_valid = info.size;
  file.device = info.device;
  file.inode = info.inode;
  return &file;
}

int DryRunHost::ForEachName(const std::string& dir,
                            const std::function<void(std::string_view)>& each) {
  const std::string key = Key(dir);
  const std::string prefix = key == "/" ? key : key + "/";
  int err = real_.ForEachName(dir, [&](std::string_view name) {
    // A name the disk still has is held back if the run removed the file.
    auto known = files_.find(prefix + std::string(name));
    if (known == files_.end() || known->second.exists) each(name);
  });
  if (err != 0) return err;
  // Keys sharing a prefix lie together in the sorted map, so the walk can stop at the first that
  // lacks it. For "/a" the prefix is "/a/", which keeps "/ab" out; a further slash in the rest
  // means the file is in a folder below.
  for (auto it = files_.lower_bound(prefix); it != files_.end(); ++it) {
    if (!it->first.starts_with(prefix)) break;
    std::string_view name = std::string_view(it->first).substr(prefix.size());
    if (name.find('/') != std::string_view::npos) continue;
    if (it->second.exists && !it->second.existed) each(name);
  }
  return 0;
}

int DryRunHost::Stat(const std::string& path, HostFileInfo& info) {
  const std::string key = Key(path);
  if (auto known = files_.find(key); known != files_.end()) {
    if (!known->second.exists) return ENOENT;
    info.kind = HostFileKind::kRegular;
    info.size = known->second.length;
    info.device = known->second.device;
    info.inode = known->second.inode;
    return 0;
  }
  return real_.Stat(path, info);
}

int DryRunHost::StatLink(const std::string& path, HostFileInfo& info) {
  // Find never enters a link in files_, so for a known key both calls have the same answer.
  if (files_.contains(Key(path))) return Stat(path, info);
  return real_.StatLink(path, info);
}

int DryRunHost::Identify(int handle, HostFileInfo& info) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return EBADF;
  // A lock handle has no entry in files_, so this must come before the lookup by key.
  if (it->second.lock) return real_.Identify(it->second.real, info);
  const File& file = files_.at(it->second.key);
  info.kind = HostFileKind::kRegular;
  info.size = file.length;
  info.device = file.device;
  info.inode = file.inode;
  return 0;
}

int DryRunHost::Open(const std::string& path, OpenMode mode, int& handle) {
  const std::string key = Key(path);
  const bool creates = mode == OpenMode::kCreate || mode == OpenMode::kCreateTruncate ||
                       mode == OpenMode::kCreateNew;
  int err = 0;
  File* file = Find(key, err);
  if (mode == OpenMode::kCreateNew) {
    // Whatever is there, a link or anything else, is in the way.
    HostFileInfo there;
    // A file removed earlier in this run is known but doesn't exist, so it is not in the way even
    // though the disk still has it.
    if ((file != nullptr && file->exists) ||
        (file == nullptr && real_.StatLink(key, there) != ENOENT)) {
      return EEXIST;
    }
  }
  if (file == nullptr) {
    if (!creates && err != 0) {
      // What the disk answers for what is not a regular file (a FIFO: ENOENT), never creating.
      int probe = -1;
      int answer = real_.Open(key, mode, probe);
      if (answer == 0) {
        real_.Close(probe);
        // The disk would open it, but Find refused it, so Find's error stands and no handle is
        // given.
        answer = err;
      }
      return answer;
    }
    if (err != ENOENT) return err;
    // A new file, in a directory that must exist.
    HostFileInfo dir;
    if (int dir_err = real_.Stat(HostDirectoryOf(key), dir); dir_err != 0) return dir_err;
    if (dir.kind != HostFileKind::kDirectory) return ENOTDIR;
    // The real run makes it there: the folder must let it.
    if (int denied = real_.CheckWritable(HostDirectoryOf(key)); denied != 0) return denied;
    file = &files_[key];
    // With no inode on the disk, a made file gets a device of its own and a running number, so
    // that two made files have different identities.
    file->device = kMadeDevice;
    file->inode = ++files_made_;
  } else if (!file->exists && !creates) {
    return ENOENT;
  }
  Handle opened;
  opened.key = key;
  // The creating modes become plain read-write here, so the real open can neither make nor empty
  // the disk's file.
  OpenMode disk_mode = mode == OpenMode::kReadOnly ? OpenMode::kReadOnly : OpenMode::kReadWrite;
  if (file->exists && file->disk_valid > 0) {
    // The disk's file is opened as the real run opens it (a read-only file refuses to be opened
    // for writing), but it is never written.
    if (int open_err = real_.Open(key, disk_mode, opened.real); open_err != 0) return open_err;
  } else if (file->exists && file->on_disk && disk_mode == OpenMode::kReadWrite) {
    // No byte of it is read from the disk (it is empty, or was emptied), but the real run
    // opens it for writing all the same, and a read-only one refuses that.
    int probe = -1;
    if (int open_err = real_.Open(key, disk_mode, probe); open_err != 0) return open_err;
    real_.Close(probe);
  }
  // Emptying waits until the disk has agreed to the open, so a refused one leaves the file as it
  // was. Setting disk_valid to 0 hides the old bytes for good, also from handles opened earlier.
  if (!file->exists || mode == OpenMode::kCreateTruncate) {
    file->exists = true;
    file->length = file->disk_valid = 0;
    file->pages.clear();
    file->written.clear();
  }
  handle = next_handle_++;
  handles_.emplace(handle, std::move(opened));
  return 0;
}

// Fills all of out, going on after short reads. The handle needs a real one here; callers ask only
// for bytes below disk_valid, and as that never grows, a handle opened without one never gets this
// far.
int DryRunHost::ReadDisk(Handle& handle, std::uint64_t offset, std::span<std::byte> out) {
  while (!out.empty()) {
    std::size_t count = 0;
    if (int err = real_.Read(handle.real, offset, out, count); err != 0) return err;
    if (count == 0) {  // the disk's file is shorter than when first seen
      std::fill(out.begin(), out.end(), std::byte{0});
      return 0;
    }
    out = out.subspan(count);
    offset += count;
  }
  return 0;
}

// Gives a page as the disk alone would have it, without the run's changes, which are stored as
// differences from exactly this. With disk_valid at kPageBytes + 10, page 1 is 10 bytes from the
// disk and zeros after them.
int DryRunHost::BasePage(const File& file, Handle& handle, std::uint64_t page,
                         std::span<std::byte> out) {
  std::uint64_t start = page * kPageBytes;
  // The test for start comes first because disk_valid - start is unsigned and would wrap around
  // for a page past the end.
  std::size_t from_disk =
      start < file.disk_valid
          ? static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), file.disk_valid - start))
          : 0;
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(from_disk), out.end(), std::byte{0});
  return from_disk > 0 ? ReadDisk(handle, start, out.first(from_disk)) : 0;
}

// Picks the smaller form for a page: a list of bytes that differ from base, or the whole page once
// the list would pass its limit. Non-empty bytes mark the whole form. Offsets are added in rising
// order, which ReadLayer's binary search relies on, and must fit in 16 bits.
void DryRunHost::StorePage(Page& page, std::span<const std::byte> now,
                           std::span<const std::byte> base) {
  // Held as changes while they take less than an eighth of the page (three bytes each).
  constexpr std::size_t kMostChanges = kPageBytes / 8 / 3;
  page.changed_at.clear();
  page.changed_to.clear();
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (now[i] == base[i]) continue;
    if (page.changed_at.size() == kMostChanges) {
      page.changed_at = {};
      page.changed_to = {};
      page.bytes.assign(now.begin(), now.end());
      return;
    }
    page.changed_at.push_back(static_cast<std::uint16_t>(i));
    page.changed_to.push_back(now[i]);
  }
  page.bytes.clear();
}

// Reads through one set of pages and one disk_valid, passed in so that the baseline kept by Rebase
// can be read the same way as the present state. It knows nothing of the file's length; callers
// must keep the range within it.
int DryRunHost::ReadLayer(const std::map<std::uint64_t, Page>& pages, std::uint64_t disk_valid,
                          Handle& handle, std::uint64_t offset, std::span<std::byte> buffer) {
  const std::size_t want = buffer.size();
  std::size_t done = 0;
  while (done < want) {
    std::uint64_t at = offset + done;
    std::uint64_t page = at / kPageBytes;
    std::size_t in_page = static_cast<std::size_t>(at % kPageBytes);
    // Each pass stays within one page: 10 bytes from offset kPageBytes - 4 are read as 4 from page
    // 0 and 6 from page 1.
    std::size_t take = std::min<std::size_t>(want - done, kPageBytes - in_page);
    std::span<std::byte> out = buffer.subspan(done, take);
    auto held = pages.find(page);
    if (held != pages.end() && !held->second.bytes.empty()) {
      std::memcpy(out.data(), held->second.bytes.data() + in_page, take);
    } else {
      std::size_t from_disk =
          at < disk_valid ? static_cast<std::size_t>(std::min<std::uint64_t>(take, disk_valid - at))
                          : 0;
      if (from_disk > 0) {
        if (int err = ReadDisk(handle, at, out.first(from_disk)); err != 0) return err;
      }
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(from_disk), out.end(), std::byte{0});
      if (held != pages.end()) {
        // The page's changed bytes over the disk's.
        const Page& changes = held->second;
        // Changes are placed by their offset in the page, but out starts at in_page. With in_page
        // 100 and take 8, a change at 103 lands in out[3], and one at 108 is left out.
        auto first = std::lower_bound(changes.changed_at.begin(), changes.changed_at.end(),
                                      static_cast<std::uint16_t>(in_page));
        for (auto it = first; it != changes.changed_at.end() && *it < in_page + take; ++it) {
          out[*it - in_page] =
              changes.changed_to[static_cast<std::size_t>(it - changes.changed_at.begin())];
        }
      }
    }
    done += take;
  }
  return 0;
}

int DryRunHost::Read(int handle, std::uint64_t offset, std::span<std::byte> buffer,
                     std::size_t& count) {
  count = 0;
  auto found = handles_.find(handle);
  if (found == handles_.end() || found->second.lock) return EBADF;
  File& file = files_.at(found->second.key);
  // At or past the end the read succeeds with a count of 0. The check also keeps the subtraction
  // below from wrapping.
  if (offset >= file.length) return 0;
  std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file.length - offset));
  if (int err = ReadLayer(file.pages, file.disk_valid, found->second, offset, buffer.first(want));
      err != 0) {
    return err;
  }
  count = want;
  return 0;
}

int DryRunHost::Write(int handle, std::uint64_t offset, std::span<const std::byte> data,
                      std::size_t& count) {
  count = 0;
  auto found = handles_.find(handle);
  if (found == handles_.end() || found->second.lock) return EBADF;
  File& file = files_.at(found->second.key);
  std::size_t done = 0;
  while (done < data.size()) {
    std::uint64_t at = offset + done;
    std::uint64_t page = at / kPageBytes;
    std::size_t in_page = static_cast<std::size_t>(at % kPageBytes);
    std::size_t take = std::min<std::size_t>(data.size() - done, kPageBytes - in_page);
    Page& held = file.pages[page];
    // A page held whole is written in place without the disk, and it doesn't go back to a list of
    // changes.
    if (!held.bytes.empty()) {
      std::memcpy(held.bytes.data() + in_page, data.data() + done, take);
    } else {
      // The page as it is now, the disk's bytes with its changes, then written.
      std::vector<std::byte> base(kPageBytes);
      if (int err = BasePage(file, found->second, page, base); err != 0) return err;
      // The untouched base is kept beside the new content because StorePage compares the two.
      // Earlier changes must be put in first or they would be lost; a byte written back to the
      // disk's value drops out of the list.
      std::vector<std::byte> now = base;
      ApplyChanges(held, now);
      std::memcpy(now.data() + in_page, data.data() + done, take);
      StorePage(held, now, base);
    }
    done += take;
  }
  count = data.size();
  // A write past the end leaves a gap that reads as zeros, as it lies beyond disk_valid and has no
  // bytes held.
  file.length = std::max<std::uint64_t>(file.length, offset + data.size());
  if (!data.empty()) {
    // Merge [offset, end) into the ranges written.
    std::uint64_t start = offset, end = offset + data.size();
    // The ranges are half-open and neither overlap nor touch, so only the one before start can
    // reach it from the left. With [0,10) and [20,30) held, writing [10,20) steps back to the
    // first, takes in both and leaves [0,30).
    auto it = file.written.upper_bound(start);
    if (it != file.written.begin() && std::prev(it)->second >= start) --it;
    while (it != file.written.end() && it->first <= end) {
      start = std::min(start, it->first);
      end = std::max(end, it->second);
      it = file.written.erase(it);
    }
    file.written.emplace(start, end);
  }
  return 0;
}

int DryRunHost::FileSize(int handle, std::uint64_t& size) {
  auto found = handles_.find(handle);
  if (found == handles_.end() || found->second.lock) return EBADF;
  size = files_.at(found->second.key).length;
  return 0;
}

int DryRunHost::Truncate(int handle, std::uint64_t size) {
  auto found = handles_.find(handle);
  if (found == handles_.end() || found->second.lock) return EBADF;
  File& file = files_.at(found->second.key);
  if (size < file.length) {
    // The page the file now ends in is held whole, since the disk's bytes under it end here.
    if (auto last = file.pages.find(size / kPageBytes);
        last != file.pages.end() && last->second.bytes.empty()) {
      std::vector<std::byte> now(kPageBytes);
      if (int err = BasePage(file, found->second, last->first, now); err != 0) return err;
      ApplyChanges(last->second, now);
      last->second = Page{std::move(now), {}, {}};
    }
    // Rounding up spares the page the cut falls in: a size of 2 * kPageBytes + 1 drops pages from
    // 3 on, while exactly 2 * kPageBytes drops page 2 as well.
    file.pages.erase(file.pages.lower_bound((size + kPageBytes - 1) / kPageBytes),
                     file.pages.end());
    if (auto last = file.pages.find(size / kPageBytes); last != file.pages.end()) {
      // Bytes past the cut are zeroed now, or they would come back if the file grew again.
      std::fill(last->second.bytes.begin() + static_cast<std::ptrdiff_t>(size % kPageBytes),
                last->second.bytes.end(), std::byte{0});
    }
    file.disk_valid = std::min(file.disk_valid, size);
    ForgetWrittenFrom(file, size);
  }
  // Growing needs only the new length: the added bytes are held nowhere and read as zeros. They
  // don't count as written.
  file.length = size;
  return 0;
}

// Ends only the handle. What was written through it stays in files_ and is seen by the next open.
int DryRunHost::Close(int handle) {
  auto found = handles_.find(handle);
  if (found == handles_.end()) return EBADF;
  int err = found->second.real >= 0 ? real_.Close(found->second.real) : 0;
  handles_.erase(found);
  return err;
}

int DryRunHost::Remove(const std::string& path) {
  const std::string key = Key(path);
  int err = 0;
  File* file = Find(key, err);
  if (file == nullptr) {
    // What the disk answers for a directory or anything else that is not a file.
    return err == EISDIR ? EISDIR : (err == 0 ? ENOENT : err);
  }
  if (!file->exists) return ENOENT;
  // The real run needs to write the folder to remove the file from it.
  if (file->disk_valid > 0 || file->existed) {
    if (int denied = real_.CheckWritable(HostDirectoryOf(key)); denied != 0) return denied;
  }
  // The entry stays, marked as gone, so that later calls don't fall through to the file still on
  // the disk. As existed is kept, Changes can report the removal.
  file->exists = file->on_disk = false;
  file->length = file->disk_valid = 0;
  file->pages.clear();
  file->written.clear();
  return 0;
}

// Expects bytes to be a whole page from its first byte, as the offsets count from there. For a
// page held whole the list is empty and nothing happens.
void DryRunHost::ApplyChanges(const Page& page, std::span<std::byte> bytes) {
  for (std::size_t c = 0; c < page.changed_at.size(); ++c) {
    bytes[page.changed_at[c]] = page.changed_to[c];
  }
}

// Keeps the written ranges within the shortened file. With [0,10) and [20,30), a size of 25 leaves
// [20,25) as the last, and a size of 20 drops it. No range becomes empty, since those left start
// below size.
void DryRunHost::ForgetWrittenFrom(File& file, std::uint64_t size) {
  file.written.erase(file.written.lower_bound(size), file.written.end());
  if (!file.written.empty()) {
    auto last = std::prev(file.written.end());
    last->second = std::min(last->second, size);
  }
}

// Locks are taken for real, even in a dry run. The number comes from the same count as file
// handles, but Read, Write, FileSize and Truncate refuse it with EBADF.
int DryRunHost::TryLock(const std::string& path, int& handle) {
  Handle lock;
  lock.lock = true;
  if (int err = real_.TryLock(path, lock.real); err != 0) return err;
  handle = next_handle_++;
  handles_.emplace(handle, std::move(lock));
  return 0;
}

std::vector<DryRunChange> DryRunHost::Changes() const {
  std::vector<DryRunChange> changes;
  for (const auto& [key, file] : files_) {
    std::uint64_t written = 0;
    // The ranges don't overlap, so each byte counts once however often it was written. Bytes
    // rewritten with the same value count too: a 100-byte file cut to 80 and written back to 100
    // is reported with 20 written.
    for (const auto& [start, end] : file.written) written += end - start;
    if (!file.existed && !file.exists) continue;
    if (file.existed && file.exists && file.length == file.old_length && written == 0) continue;
    changes.push_back({key, file.existed, file.old_length, file.exists,
                       file.exists ? file.length : 0, file.exists ? written : 0});
  }
  return changes;
}

void DryRunHost::Rebase() {
  for (auto it = files_.begin(); it != files_.end();) {
    File& file = it->second;
    if (!file.exists && !file.existed) {
      it = files_.erase(it);  // made and removed again: nothing
      continue;
    }
    file.existed = file.exists;
    file.old_length = file.exists ? file.length : 0;
    file.written.clear();
    file.rebased = true;
    // The pages stay, as the disk still lacks them; the copy holds the state at this moment, so
    // later writes can be compared with it.
    file.base_pages = file.pages;
    file.base_disk_valid = file.disk_valid;
    ++it;
  }
}

bool DryRunHost::Wrote(const std::string& path, std::uint64_t offset, std::uint64_t size) const {
  std::string key = Key(path);
  auto known = files_.find(key);
  if (known == files_.end() || !known->second.exists) return false;
  const auto& written = known->second.written;
  // Both ranges are half-open, so touching is not overlapping. With [10,20) written, 5 bytes at 5
  // end at 10 and give false, while 1 byte at 19 is caught by the range before.
  auto it = written.upper_bound(offset);
  if (it != written.begin() && std::prev(it)->second > offset) return true;
  return it != written.end() && it->first < offset + size;
}

// Counts records whose bytes differ from the baseline and passes each pair to the callback, if
// there is one. record_size must not be 0. The callback must not write to this file, since the
// loop is walking its written ranges.
std::uint64_t DryRunHost::DifferingRecords(const std::string& path, std::size_t record_size,
                                           const DifferingRecord& each) {
  const std::string key = Key(path);
  auto known = files_.find(key);
  if (known == files_.end() || !known->second.exists || !known->second.existed) return 0;
  File& file = known->second;
  // Only whole records present on both sides are compared: with 100-byte records, an old length of
  // 950 and a new one of 1200 give 9.
  const std::uint64_t records = std::min(file.old_length, file.length) / record_size;
  if (file.written.empty() || records == 0) return 0;
  int disk = -1, mine = -1;
  if (real_.Open(key, OpenMode::kReadOnly, disk) != 0) return 0;
  if (Open(key, OpenMode::kReadOnly, mine) != 0) {
    real_.Close(disk);
    return 0;
  }
  Handle through_disk;
  through_disk.real = disk;
  // Only the records that were written can differ; they are read from disk and from the run a
  // run of records at a time.
  constexpr std::uint64_t kRecordsAtOnce = 512;
  std::vector<std::byte> was(record_size * kRecordsAtOnce), is(was.size());
  std::uint64_t differing = 0;
  std::uint64_t next = 0;  // the first record not compared yet
  for (const auto& [start, end] : file.written) {
    // Two ranges can touch the same record, and next keeps it from being counted twice. With
    // 100-byte records, [10,20) and [50,60) both fall in record 0; the first sets next to 1, so
    // the second has nothing left to do.
    std::uint64_t r = std::max(next, start / record_size);
    const std::uint64_t stop = std::min(records, (end + record_size - 1) / record_size);
    while (r < stop) {
      std::uint64_t n = std::min(kRecordsAtOnce, stop - r);
      std::span<std::byte> from_disk = std::span(was).first(n * record_size);
      std::span<std::byte> from_run = std::span(is).first(n * record_size);
      std::size_t got_was = 0, got_is = 0;
      int err_was = 0;
      // After a Rebase the disk is no longer the baseline by itself: the pages kept then must be
      // laid over it.
      if (file.rebased) {
        err_was = ReadLayer(file.base_pages, file.base_disk_valid, through_disk, r * record_size,
                            from_disk);
        got_was = from_disk.size();
      } else {
        err_was = real_.Read(disk, r * record_size, from_disk, got_was);
      }
      // A failed or short read gives up the rest of this range and goes on with the next, so the
      // count covers only what could be read.
      if (err_was != 0 || Read(mine, r * record_size, from_run, got_is) != 0 ||
          got_was != from_disk.size() || got_is != from_run.size()) {
        r = stop;
        break;
      }
      for (std::uint64_t k = 0; k < n; ++k) {
        if (!std::equal(from_disk.begin() + k * record_size,
                        from_disk.begin() + (k + 1) * record_size,
                        from_run.begin() + k * record_size)) {
          ++differing;
          if (each)
            each(from_disk.subspan(k * record_size, record_size),
                 from_run.subspan(k * record_size, record_size));
        }
      }
      r += n;
    }
    next = std::max(next, stop);
  }
  real_.Close(disk);
  Close(mine);
  return differing;
}

}  // namespace bbs
