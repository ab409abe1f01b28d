/*
 * Records how to undo the changes to one file base at a time, and undoes them when the base was
 * not completed. Start comes first: it replays and removes a journal found on disk. Each base then
 * runs from BeginAppending or BeginToggling, with NoteOfflineBits ahead of each rewritten block,
 * to EndBase, or to PutBackInProgress after a failure; Finish comes last. Entries go to disk
 * through the Encode functions and come back through DecodeJournal, while entry_ holds the same
 * facts in memory for undoing within the run. Both routes end in PutBackBase.
 */
#include "common/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/record_file.h"
#include "common/records.h"
#include "common/run_end.h"
#include "common/screens.h"

namespace bbs {
namespace {

// The explicit length keeps the closing NUL in the view; built from the literal alone, it would
// stop at seven characters.
constexpr std::string_view kMagic("BBSJNL1\0", 8);
constexpr std::size_t kHeaderBytes = 8 + 4 + 4;
// A journal is small: a few paths, and one bit per record of a .DIR file.
constexpr std::uint64_t kMaxJournalBytes = std::uint64_t{1} << 30;

// The cast to unsigned char matters: a sign-extended byte of 128 or more would change the upper
// bits of the hash, and the sum would then depend on the host's char type.
std::uint32_t Checksum(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

void PutU8(std::string& out, std::uint8_t value) { out.push_back(static_cast<char>(value)); }
// Shifting puts the lowest byte first whatever the host's own byte order: 258 is written as 02 01
// 00 00.
void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void PutU64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void PutText(std::string& out, std::string_view text) {
  PutU32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// Reads the journal's fields in order; any read past the end marks the reader bad.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  std::size_t offset() const { return at_; }
  bool AtEnd() const { return at_ >= bytes_.size(); }
  // After a failed read this gives 0 and moves nothing, so a caller can read a whole run of fields
  // and check ok() once at the end.
  std::uint64_t Unsigned(int width) {
    if (!Has(static_cast<std::size_t>(width))) return 0;
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
      value |= std::uint64_t{static_cast<unsigned char>(bytes_[at_ + i])} << (8 * i);
    }
    at_ += static_cast<std::size_t>(width);
    return value;
  }
  std::string Bytes(std::size_t count) {
    // The count is checked before any memory is taken, so a damaged length cannot ask for a huge
    // string.
    if (!Has(count)) return {};
    std::string text(bytes_.substr(at_, count));
    at_ += count;
    return text;
  }
  std::string Text() { return Bytes(static_cast<std::size_t>(Unsigned(4))); }

 private:
  // Once false, ok_ stays false, even for a count of 0. at_ moves only after this check, so it
  // never passes the end and the subtraction cannot wrap.
  bool Has(std::size_t count) {
    if (!ok_ || bytes_.size() - at_ < count) ok_ = false;
    return ok_;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The name is folded for comparing without regard to case: "/bbs/NEWS.DIR" gives "news.dir". A
// path without a slash is taken whole.
std::string BaseName(const std::string& host_path) {
  std::size_t slash = host_path.rfind('/');
  return FoldCase(slash == std::string::npos ? host_path : host_path.substr(slash + 1));
}

// Putting back touches only the BBS's own record files.
bool IsDirFile(const std::string& host_path) {
  std::string name = BaseName(host_path);
  // More than four characters, so a file called just ".dir" is refused. A relative path is refused
  // as well, since it would depend on the folder the run was started from.
  return name.size() > 4 && name.ends_with(".dir") && host_path.starts_with("/");
}
bool IsNamed(const std::string& host_path, std::string_view lower_name) {
  return BaseName(host_path) == lower_name && host_path.starts_with("/");
}

// An open file that is closed whatever happens.
class OpenFile {
 public:
  OpenFile(Host& host, const std::string& path, OpenMode mode) : host_(host) {
    err_ = host.Open(path, mode, handle_);
    // Set again in case a failed Open wrote to the handle; the destructor closes anything that is
    // not negative.
    if (err_ != 0) handle_ = -1;
  }
  ~OpenFile() {
    if (handle_ >= 0) host_.Close(handle_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int error() const { return err_; }
  int handle() const { return handle_; }
  // Closes now; false when closing failed.
  bool Close() {
    // The handle is given up before closing, so the destructor does not close it a second time
    // even when this close fails. After writing, call this rather than leave it to the destructor,
    // which drops the result.
    int handle = handle_;
    handle_ = -1;
    return host_.Close(handle) == 0;
  }

 private:
  Host& host_;
  int handle_ = -1;
  int err_ = 0;
};

// The size of bytes on entry is the amount asked for, and on return the amount that arrived. A
// short read still gives true, so callers that need every byte must compare the size themselves.
bool ReadAll(Host& host, int handle, std::uint64_t offset, std::string& bytes) {
  std::size_t got = 0;
  if (host.Read(handle, offset, std::as_writable_bytes(std::span(bytes.data(), bytes.size())),
                got) != 0) {
    return false;
  }
  bytes.resize(got);
  return true;
}

// A short write counts as a failure, even when the host reports no error.
bool WriteAll(Host& host, int handle, std::uint64_t offset, std::string_view bytes) {
  std::size_t put = 0;
  return host.Write(handle, offset, std::as_bytes(std::span(bytes.data(), bytes.size())), put) ==
             0 &&
         put == bytes.size();
}

// A missing file gives true with exists false, so callers must look at both. Another Stat error,
// or something that is not a regular file, such as a directory, gives false.
bool RegularFile(Host& host, const std::string& path, bool& exists) {
  HostFileInfo info;
  int err = host.Stat(path, info);
  exists = err == 0;
  if (err == ENOENT) return true;
  return err == 0 && info.kind == HostFileKind::kRegular;
}

// An appended record file back to its length: the appended records cut off, a partial record
// that was at its end written back. A file the base created is removed.
bool PutBackAppended(Host& host, const AppendedFile& file, bool& removed_any) {
  if (!IsDirFile(file.host_path) && !IsNamed(file.host_path, "extended.dat")) return false;
  bool exists = false;
  if (!RegularFile(host, file.host_path, exists)) return false;
  if (!exists) return file.created;  // a created file that was never made, or is gone already
  OpenFile open(host, file.host_path, OpenMode::kReadWrite);
  if (open.error() != 0) return false;
  std::uint64_t size = 0;
  if (host.FileSize(open.handle(), size) != 0) return false;
  if (file.created && file.length == 0) {
    // Emptied first: should the removal fail, the base still offers nothing it did not before.
    if (size > 0 && host.Truncate(open.handle(), 0) != 0) return false;
    if (!open.Close()) return false;
    // A failed removal still counts as put back, because the file is empty by now; removed_any
    // just stays as it was.
    if (host.Remove(file.host_path) == 0) removed_any = true;
    return true;
  }
  // Where the whole records ended. With length 250 and a 50-byte tail this is 200: a file grown to
  // 500 is cut to 200, then gets its 50 bytes back. The min keeps a tail longer than the length
  // from wrapping the subtraction.
  const std::uint64_t whole = file.length - std::min<std::uint64_t>(file.tail.size(), file.length);
  // With a tail, an equal size proves nothing, since an append may have overwritten the partial
  // record without changing the length; the tail is then written again.
  if (size == file.length && file.tail.empty()) return open.Close();
  // Never grow a file: one shorter than the whole records it had was cut by someone else.
  if (size < whole) return open.Close();
  if (size > whole && host.Truncate(open.handle(), whole) != 0) return false;
  if (!file.tail.empty() && !WriteAll(host, open.handle(), whole, file.tail)) return false;
  return open.Close();
}

// The offline bits of the rewritten blocks set back to what they were.
bool PutBackOffline(Host& host, const JournalEntry& entry, bool& removed_any) {
  if (!IsDirFile(entry.dir)) return false;
  bool exists = false;
  if (!RegularFile(host, entry.dir, exists)) return false;
  if (!exists) return entry.dir_created;
  OpenFile open(host, entry.dir, OpenMode::kReadWrite);
  if (open.error() != 0) return false;
  std::uint64_t size = 0;
  if (host.FileSize(open.handle(), size) != 0) return false;
  // A created .DIR file is removed only while it is empty. One that holds records stays, and its
  // offline bits are treated like those of any other.
  if (entry.dir_created && size == 0) {
    if (!open.Close()) return false;
    if (host.Remove(entry.dir) == 0) removed_any = true;
    return true;
  }
  constexpr std::uint64_t kRecord = file_entry::kSize;
  std::string records;
  for (const OfflineBlock& block : entry.blocks) {
    std::uint64_t start = block.first * kRecord;
    if (start >= size) continue;
    // Limits the block to whole records the file still has: a block of 64 from record 100 in a
    // file of 130 records covers 30. A block that starts past the end was skipped above.
    std::uint64_t count = std::min<std::uint64_t>(block.count, (size - start) / kRecord);
    records.assign(static_cast<std::size_t>(count * kRecord), '\0');
    if (!ReadAll(host, open.handle(), start, records)) return false;
    // The read may have given less than was asked for, so the count is taken again from what
    // arrived.
    count = records.size() / kRecord;
    // Only the run of records that differ is written back: a block whose write failed part way
    // changed only the records before the spot where it stopped.
    std::uint64_t first_changed = count, last_changed = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      char& status = records[static_cast<std::size_t>(i * kRecord + file_entry::kStatusOffset)];
      // Record 10 of the block is bit 2 of byte 1. bits must hold (count + 7) / 8 bytes:
      // DecodeJournal reads exactly that many, but a block from NoteOfflineBits is used as its
      // caller filled it.
      bool offline = (block.bits[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
      // Only the offline bit is taken from the journal; the other status bits keep their present
      // values.
      char was = offline ? static_cast<char>(status | file_entry::kStatusOffline)
                         : static_cast<char>(status & ~file_entry::kStatusOffline);
      if (was != status) {
        status = was;
        first_changed = std::min(first_changed, i);
        last_changed = i;
      }
    }
    if (first_changed < count) {
      // If records 3 and 9 differ, the seven records 3 to 9 go out in one write, those between
      // them with the bytes just read.
      std::string_view run = std::string_view(records).substr(
          static_cast<std::size_t>(first_changed * kRecord),
          static_cast<std::size_t>((last_changed - first_changed + 1) * kRecord));
      if (!WriteAll(host, open.handle(), start + first_changed * kRecord, run)) return false;
    }
  }
  return open.Close();
}

// The ACS of the base's FBASES.DAT record set back; the rest of the record is left as it is.
bool PutBackAcs(Host& host, const JournalEntry& entry) {
  // The image must be exactly one record long, or the ACS offsets used below could lie outside it.
  if (!IsNamed(entry.bases, "fbases.dat") || entry.base_image.size() != file_base::kSize) {
    return false;
  }
  OpenFile open(host, entry.bases, OpenMode::kReadWrite);
  if (open.error() != 0) return false;
  constexpr std::uint64_t kRecord = file_base::kSize;
  std::string record(kRecord, '\0');
  if (!ReadAll(host, open.handle(), entry.base_record * kRecord, record)) return false;
  if (record.size() != kRecord) return open.Close();  // no such record: nothing was set
  constexpr std::size_t kAcsBytes = file_base::kAcsCapacity + 1;
  // An ACS that already matches is not written, so putting back a second time leaves the record
  // untouched.
  if (record.compare(file_base::kAcsOffset, kAcsBytes, entry.base_image, file_base::kAcsOffset,
                     kAcsBytes) != 0) {
    record.replace(file_base::kAcsOffset, kAcsBytes,
                   entry.base_image.substr(file_base::kAcsOffset, kAcsBytes));
    if (!WriteAll(host, open.handle(), entry.base_record * kRecord, record)) return false;
  }
  return open.Close();
}

}  // namespace

// The body is built first because the header holds its length and checksum. The fields must stay
// in the order DecodeJournal reads them. Offline blocks are not included: NoteOfflineBits adds
// them behind the body one by one.
std::string EncodeJournal(const JournalEntry& entry) {
  std::string body;
  PutU8(body, static_cast<std::uint8_t>(entry.kind));
  PutU32(body, entry.base);
  if (entry.kind == JournalEntry::Kind::kAppending) {
    PutU32(body, static_cast<std::uint32_t>(entry.files.size()));
    for (const AppendedFile& file : entry.files) {
      PutText(body, file.host_path);
      PutU8(body, file.created ? 1 : 0);
      PutU64(body, file.length);
      PutText(body, file.tail);
    }
    PutText(body, entry.listing);
  } else {
    PutText(body, entry.dir);
    PutU8(body, entry.dir_created ? 1 : 0);
    PutText(body, entry.bases);
    PutU64(body, entry.base_record);
    PutText(body, entry.base_image);
  }
  std::string out(kMagic);
  PutU32(out, static_cast<std::uint32_t>(body.size()));
  PutU32(out, Checksum(body));
  out += body;
  return out;
}

std::string EncodeOfflineBlock(const OfflineBlock& block) {
  std::string out;
  PutU64(out, block.first);
  PutU32(out, block.count);
  out.append(reinterpret_cast<const char*>(block.bits.data()), block.bits.size());
  // The sum is worked out before PutU32 adds to the string, so it covers the first record, the
  // count and the bits, but not itself. A block of 10 records takes 8 + 4 + 2 + 4 = 18 bytes.
  PutU32(out, Checksum(out));
  return out;
}

// An emptied journal is shorter than the header and so gives false, which is how a completed base
// reads as nothing to put back. After false, entry may be partly filled and must not be used.
bool DecodeJournal(std::string_view bytes, JournalEntry& entry) {
  entry = JournalEntry();
  if (bytes.size() < kHeaderBytes || bytes.substr(0, kMagic.size()) != kMagic) return false;
  Reader header(bytes.substr(kMagic.size(), 8));
  std::uint64_t length = header.Unsigned(4);
  std::uint32_t checksum = static_cast<std::uint32_t>(header.Unsigned(4));
  // Compared by subtraction, which cannot wrap because the size was checked against the header
  // above.
  if (bytes.size() - kHeaderBytes < length) return false;
  std::string_view body = bytes.substr(kHeaderBytes, static_cast<std::size_t>(length));
  if (Checksum(body) != checksum) return false;

  Reader in(body);
  std::uint64_t kind = in.Unsigned(1);
  entry.base = static_cast<std::uint32_t>(in.Unsigned(4));
  if (kind == static_cast<std::uint8_t>(JournalEntry::Kind::kAppending)) {
    entry.kind = JournalEntry::Kind::kAppending;
    std::uint64_t count = in.Unsigned(4);
    // The loop also ends at the first failed read, so a wrong count cannot keep it running past
    // the body.
    for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
      AppendedFile file;
      file.host_path = in.Text();
      file.created = in.Unsigned(1) != 0;
      file.length = in.Unsigned(8);
      file.tail = in.Text();
      entry.files.push_back(std::move(file));
    }
    entry.listing = in.Text();
  } else if (kind == static_cast<std::uint8_t>(JournalEntry::Kind::kToggling)) {
    entry.kind = JournalEntry::Kind::kToggling;
    entry.dir = in.Text();
    entry.dir_created = in.Unsigned(1) != 0;
    entry.bases = in.Text();
    entry.base_record = in.Unsigned(8);
    entry.base_image = in.Text();
  } else {
    return false;
  }
  // The fields must use up the body exactly; bytes left over are refused just like missing ones.
  if (!in.ok() || !in.AtEnd()) return false;

  if (entry.kind == JournalEntry::Kind::kToggling) {
    std::string_view rest = bytes.substr(kHeaderBytes + body.size());
    while (!rest.empty()) {
      Reader block_in(rest);
      OfflineBlock block;
      block.first = block_in.Unsigned(8);
      block.count = static_cast<std::uint32_t>(block_in.Unsigned(4));
      // Rounded up to whole bytes: 10 records need 2. Widening the count first keeps the + 7 from
      // wrapping at 32 bits.
      std::string bits = block_in.Bytes((std::size_t{block.count} + 7) / 8);
      // Taken before the checksum is read, so that it marks the end of the bytes the checksum
      // covers.
      std::size_t covered = block_in.offset();
      std::uint32_t sum = static_cast<std::uint32_t>(block_in.Unsigned(4));
      if (!block_in.ok() || Checksum(rest.substr(0, covered)) != sum) break;  // torn
      block.bits.assign(bits.begin(), bits.end());
      entry.blocks.push_back(std::move(block));
      rest.remove_prefix(block_in.offset());
    }
  }
  return true;
}

// Goes on after a failure, so that as much as possible is restored and each path that failed is
// named. removed_any is only ever set to true; the caller must start it at false.
std::vector<std::string> PutBackBase(Host& host, const JournalEntry& entry, bool& removed_any) {
  std::vector<std::string> failed;
  if (entry.kind == JournalEntry::Kind::kAppending) {
    if (!entry.listing.empty()) {
      // ECHOFILER erases the listing only once the base is complete.
      HostFileInfo info;
      // Only a listing known to be gone stops the putting back. After another Stat error the base
      // is treated as unfinished.
      if (host.Stat(entry.listing, info) == ENOENT) return failed;
    }
    // The .DIR file first: no entry may point at an extended description cut off before it.
    for (const AppendedFile& file : entry.files) {
      if (!PutBackAppended(host, file, removed_any)) failed.push_back(file.host_path);
    }
  } else {
    if (!PutBackOffline(host, entry, removed_any)) failed.push_back(entry.dir);
    if (!entry.bases.empty() && !PutBackAcs(host, entry)) failed.push_back(entry.bases);
  }
  return failed;
}

void ShowNotPutBack(Console& console, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    console.SetColour(kLightRed);
    console.Write("Could not put back ");
    console.WriteHostLine(path);
  }
  console.SetColour(kLightGrey);
}

void BaseJournal::Start(Console& console, std::string_view data_path,
                        const std::source_location& where) {
  // The two parts are joined with nothing between them, so data_path must bring its own closing
  // separator.
  dos_path_ = data_path;
  dos_path_ += kJournalName;
  const std::string& dos_path = dos_path_;
  if (int err = files_.HostPathOf(dos_path, path_); err != 0) {
    FailIo(err, where, files_.Failed("open"));
  }
  // Even without an old journal, path_ is set by now, and WriteAt needs it to create a new one.
  if (files_.Check(dos_path).answer != Existence::kPresent) return;

  Host& host = files_.host();
  std::string bytes;
  {
    // The inner block closes the journal before it is removed further down.
    OpenFile open(host, path_, OpenMode::kReadOnly);
    if (open.error() != 0)
      FailIo(DosErrorFromErrno(open.error()), where, Failed("open", open.error()));
    std::uint64_t size = 0;
    if (int err = host.FileSize(open.handle(), size); err != 0) {
      FailIo(DosErrorFromErrno(err), where, Failed("read", err));
    }
    bytes.assign(static_cast<std::size_t>(std::min(size, kMaxJournalBytes)), '\0');
    if (!ReadAll(host, open.handle(), 0, bytes))
      FailIo(kErrGeneralFailure, where, Failed("read", 0));
  }
  JournalEntry entry;
  // False means an emptied journal or one with a damaged header or body; there is nothing to put
  // back, and the file is simply removed.
  bool unfinished = DecodeJournal(bytes, entry);
  if (unfinished) {
    bool removed_any = false;
    std::vector<std::string> failed = PutBackBase(host, entry, removed_any);
    if (!failed.empty()) {
      // The journal stays, so that a later run can try again; nothing else is done.
      keep_ = true;
      ShowNotPutBack(console, failed);
      StopWithError(console, "An unfinished run left file base " + std::to_string(entry.base) +
                                 " half changed; it could not be put back.");
    }
  }
  // Removed only after the base is back, so a run killed in between leaves the journal for the
  // next one to repeat the work. A journal already gone is as good as removed.
  if (int err = host.Remove(path_); err != 0 && err != ENOENT) {
    FailIo(DosErrorFromErrno(err), where, Failed("erase", err));
  }
  files_.NoteHostRemoved();  // the journal, and any file putting back removed
  if (unfinished) {
    console.SetColour(kYellow);
    console.WriteLine("Put back file base " + std::to_string(entry.base) +
                      ", which a run that did not finish left half changed.");
    console.SetColour(kLightGrey);
  }
}

// For 3 records of 100 bytes in a file of 330, length is 330 and tail holds the last 30 bytes.
// created is left false; the caller must set it for a file the base creates.
AppendedFile BaseJournal::Appended(const RecordFile& file, const std::source_location& where) {
  AppendedFile appended;
  appended.host_path = file.host_path();
  // Putting back refuses a path that does not begin with a slash, so a relative one has to be
  // resolved before it goes into the journal.
  if (int err = files_.MakeAbsolute(appended.host_path); err != 0) {
    FailIo(err, where, {"open", file.dos_path(), file.host_path(), 0});
  }
  appended.length = file.Length();
  std::uint64_t whole = static_cast<std::uint64_t>(file.Count()) * file.record_size();
  if (whole < appended.length) {
    // A partial record at the end: an append writes over it, so it is kept here.
    Host& host = files_.host();
    OpenFile open(host, appended.host_path, OpenMode::kReadOnly);
    if (open.error() != 0) {
      FailIo(DosErrorFromErrno(open.error()), where,
             {"read", file.dos_path(), appended.host_path, open.error()});
    }
    appended.tail.assign(static_cast<std::size_t>(appended.length - whole), '\0');
    // A tail read only in part stops the run here, before the base has changed anything, because
    // it could not restore the file.
    if (!ReadAll(host, open.handle(), whole, appended.tail) ||
        appended.tail.size() != appended.length - whole) {
      FailIo(kErrGeneralFailure, where, {"read", file.dos_path(), appended.host_path, 0});
    }
  }
  return appended;
}

FailedFile BaseJournal::Failed(std::string_view operation, int host_error) const {
  return {std::string(operation), dos_path_, path_, host_error};
}

void BaseJournal::WriteAt(std::uint64_t offset, std::string_view bytes,
                          const std::source_location& where) {
  Host& host = files_.host();
  // The journal is created at the first write, so a run that changes no base never makes one. The
  // handle then stays open until Finish.
  if (handle_ < 0) {
    if (path_.empty()) throw std::logic_error("journal not started");
    int handle = -1;
    if (int err = host.Open(path_, OpenMode::kCreateTruncate, handle); err != 0) {
      FailIo(DosErrorFromErrno(err), where, Failed("open", err));
    }
    handle_ = handle;
    created_ = true;
  }
  std::size_t put = 0;
  int err = host.Write(handle_, offset, std::as_bytes(std::span(bytes.data(), bytes.size())), put);
  if (err != 0) FailIo(DosErrorFromErrno(err), where, Failed("write", err));
  if (put != bytes.size()) FailIo(kErrIncompleteWrite, where, Failed("write", 0));
}

void BaseJournal::Begin(const JournalEntry& entry, const std::source_location& where) {
  if (active_) throw std::logic_error("a base is in progress");
  // The base in progress from here on, even if writing its journal fails half way: putting it
  // back then finds every file as it was.
  entry_ = entry;
  active_ = true;
  std::string bytes = EncodeJournal(entry_);
  // Writing from offset 0 relies on EndBase having emptied the journal of the base before. end_
  // then marks where the first offline block goes.
  WriteAt(0, bytes, where);
  end_ = bytes.size();
}

void BaseJournal::BeginAppending(std::uint32_t base, std::vector<AppendedFile> files,
                                 std::string listing, const std::source_location& where) {
  JournalEntry entry;
  entry.kind = JournalEntry::Kind::kAppending;
  entry.base = base;
  entry.files = std::move(files);
  entry.listing = std::move(listing);
  // The listing arrives as a DOS path but is stored as a host path, because PutBackBase passes it
  // straight to the host. An empty one stays empty, which turns off the check for a completed
  // base.
  if (!entry.listing.empty()) {
    std::string host_path;
    if (int err = files_.HostPathOf(entry.listing, host_path); err != 0) {
      FailIo(err, where, files_.Failed("open"));
    }
    entry.listing = std::move(host_path);
  }
  Begin(entry, where);
}

void BaseJournal::BeginToggling(std::uint32_t base, std::string dir, bool dir_created,
                                std::string bases, std::uint64_t base_record,
                                std::string base_image, const std::source_location& where) {
  JournalEntry entry;
  entry.kind = JournalEntry::Kind::kToggling;
  entry.base = base;
  if (int err = files_.HostPathOf(dir, entry.dir); err != 0) {
    FailIo(err, where, files_.Failed("open"));
  }
  entry.dir_created = dir_created;
  // Without bases, the record number and image are dropped, and PutBackBase then leaves the ACS
  // alone.
  if (!bases.empty()) {
    if (int err = files_.HostPathOf(bases, entry.bases); err != 0) {
      FailIo(err, where, files_.Failed("open"));
    }
    entry.base_record = base_record;
    entry.base_image = std::move(base_image);
  }
  Begin(entry, where);
}

void BaseJournal::NoteOfflineBits(OfflineBlock block, const std::source_location& where) {
  std::string bytes = EncodeOfflineBlock(block);
  // Only a block whose bits are in the journal is put back; its records are not written yet.
  WriteAt(end_, bytes, where);
  // Moved on only after a full write. With 200 bytes of header and body, an 18-byte block goes to
  // 200 and the next to 218. If the write throws, entry_ does not get the block either.
  end_ += bytes.size();
  entry_.blocks.push_back(std::move(block));
}

void BaseJournal::EndBase(const std::source_location& where) {
  if (!active_) return;
  files_.SettlePending();  // the base's records reach the files before it counts as complete
  if (handle_ >= 0) {
    // This is the moment the base counts as complete: a run killed before it has the base put back
    // by the next run. It also clears old offline blocks, which would otherwise lie behind a later
    // entry and could be read as part of it.
    if (int err = files_.host().Truncate(handle_, 0); err != 0) {
      FailIo(DosErrorFromErrno(err), where, Failed("write", err));
    }
  }
  // Reached only when settling and emptying both worked. If either throws, active_ stays true and
  // PutBackInProgress can still undo the base.
  active_ = false;
  end_ = 0;
  entry_ = JournalEntry();
}

void BaseJournal::PutBackInProgress(Console& console) {
  if (!active_) return;
  // Cleared first, so a second call does nothing.
  active_ = false;
  bool removed_any = false;
  std::vector<std::string> failed = PutBackBase(files_.host(), entry_, removed_any);
  if (removed_any) files_.NoteHostRemoved();
  if (failed.empty()) {
    // The result is not checked: Finish removes the file, and an entry left in it would only have
    // the same base put back again.
    if (handle_ >= 0) files_.host().Truncate(handle_, 0);
    return;
  }
  keep_ = true;
  try {
    ShowNotPutBack(console, failed);
  } catch (const IoFailure&) {
    // The console is gone: the journal on disk still says what to put back.
  }
}

// The file is removed only if this run made it and no base is left half changed. With active_
// still set, a base was neither ended nor put back, so its journal must stay for the next run.
void BaseJournal::Finish() {
  if (handle_ >= 0) {
    files_.host().Close(handle_);
    handle_ = -1;
  }
  // Nothing is left of this run's journal; should the removal fail, the next run removes the
  // empty journal it finds.
  if (created_ && !keep_ && !active_) files_.host().Remove(path_);
}

}  // namespace bbs
