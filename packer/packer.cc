#include "packer/packer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/format/parsers.h"
#include "common/format/record_file.h"
#include "common/format/records.h"
#include "common/host/failure.h"
#include "common/host/path_mapping.h"
#include "common/journal/pack_journal.h"
#include "common/run/options.h"
#include "common/run/own_files.h"
#include "common/run/run_end.h"
#include "common/run/screens.h"
#include "common/util/paths.h"
#include "packer/entry_order.h"
#include "packer/extended_map.h"
#include "packer/scratch_file.h"
#include "common/run/present_files.h"

namespace bbs {
namespace {

[[noreturn]] void ShowPackerUsage(Console& console) {
  ShowUsage(console, kPackerIdentity, "      PACKER [options] <bases> <Path To Data Files>",
            {
                {"bases:  ",
                 {"Specifies the range of which bases to pack.",
                  "         Example -->  1-3 - does bases 1 thru 3",
                  "         Example -->  2 - does just base 2"}},
                {" Path To Data Files:  ", {"This is the path to your Renegade data files."}},
                {" options:  ",
                 {"--remove-missing, --remove-duplicates, --sort=name|date (see --help).",
                  "      EXTENDED.DAT is packed on every run."}},
            });
}

struct PackOptions {
  bool remove_missing = false;
  bool remove_duplicates = false;
  EntrySort sort = EntrySort::kNone;
};

// Records read at once.
constexpr std::size_t kBlockRecords = 2048;

// One .DIR file of the installation, however many bases name it.
struct DirFile {
  std::string dos_path;
  std::string host_path;
  PackIdentity identity;
  std::int64_t count = 0;
  std::int64_t base = 0;  // the first base that names it
  FileBaseRecord::DirPlace place = FileBaseRecord::DirPlace::kDataPath;
  // For a file of the range: what the pack keeps, in its order.
  bool planned = false;
  // A bit an entry still there (--remove-missing); how many the pack keeps.
  std::vector<std::uint64_t> present;
  std::uint64_t kept_count = 0;
  bool sorted = false;                // the pack gives its entries another order
  std::int64_t highest_pointer = -1;  // the highest pointer to a record of EXTENDED.DAT
};

// What a base of the range came to.
struct BaseResult {
  std::int64_t base = 0;
  std::string name;
  std::uint32_t removed = 0;
  std::uint32_t merged = 0;
  bool sorted = false;
  bool left = false;  // its download folder is not there (a CD out): nothing removed
};

// Reads every whole record of an open file from its start in blocks, giving each block's first
// record number and its records; a Ctrl-C or stop signal may end the run between blocks.
template <typename Each>
void ReadBlocks(DosFileSystem& files, HostFile& file, std::int64_t count, std::size_t record_size,
                const std::string& path, Each each) {
  std::vector<std::byte> block(kBlockRecords * record_size);
  for (std::int64_t first = 0; first < count;) {
    const std::size_t records = static_cast<std::size_t>(
        std::min<std::int64_t>(count - first, static_cast<std::int64_t>(kBlockRecords)));
    const std::span<std::byte> span(block.data(), records * record_size);
    std::size_t got = 0;
    files.BetweenBlocks();
    if (int err = file.Read(static_cast<std::uint64_t>(first) * record_size, span, got);
        err != 0 || got != span.size()) {
      FailIo(err != 0 ? DosErrorFromErrno(err) : DosError(100), std::source_location::current(),
             {"read", path, path, err});
    }
    each(first, std::span<const std::byte>(span));
    first += static_cast<std::int64_t>(records);
  }
}

void SetBit(std::vector<std::uint64_t>& bits, std::size_t i) {
  bits[i / 64] |= std::uint64_t{1} << (i % 64);
}
bool HasBit(const std::vector<std::uint64_t>& bits, std::size_t i) {
  return (bits[i / 64] >> (i % 64) & 1) != 0;
}

std::string Entries(std::uint32_t count) {
  return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

std::int32_t PointerOf(std::span<const std::byte> record) {
  return FileEntryRecord::Decode(record).extended();
}

class Packer {
 public:
  Packer(Session& session, const PackOptions& options) : session_(session), options_(options) {}

  void Run(const Arguments& arguments);

 private:
  void OpenFileBases(const std::string& data_path, const BaseRange& range);
  void FindDirFiles();
  void PlanBase(std::int64_t base, const FileBaseRecord& record);
  void MarkPointers();
  void CheckDrives();
  void Mark(DirFile& dir, std::int32_t pointer);
  // For a run that merges or sorts: gives each entry of dir that the pack keeps, in its new
  // order, as its key (its download count the one it gets): the entries still there, merged and
  // ordered as the options say. The same each time for the same file.
  void OrderDir(const DirFile& dir, std::uint32_t& merged,
                const std::function<void(const EntryKey&)>& each);
  void WriteDir(PackCommit& commit, std::size_t index, DirFile& dir);
  void WriteExtended(PackCommit& commit, std::size_t index);
  HostFile OpenAsRead(const std::string& path, const PackIdentity& identity);

  Session& session_;
  PackOptions options_;
  std::string data_path_;
  BaseRange range_{};
  RecordFile bases_{session_.files, file_base::kSize};
  std::vector<DirFile> dirs_;
  // The .DIR files of each base of the range (indices into dirs_), from its first.
  std::vector<std::vector<std::size_t>> range_dirs_;
  std::vector<BaseResult> results_;
  std::optional<ExtendedMap> map_;
  std::string data_folder_;  // the data directory's host path, where scratch files go
  std::string extended_dos_path_;
  std::string extended_host_path_;
  PackIdentity extended_identity_;
  std::uint64_t shared_ = 0;
  std::uint64_t dangling_ = 0;
};

FileBaseRecord ReadBase(RecordFile& bases, std::int64_t base) {
  std::array<std::byte, file_base::kSize> image;
  bases.Seek(base - 1);
  bases.Read(image);
  return FileBaseRecord::Decode(image);
}

void Packer::OpenFileBases(const std::string& data_path, const BaseRange& range) {
  Console& console = session_.console;
  switch (session_.files.Check(data_path + std::string(kFileBasesName)).answer) {
    case Existence::kDirectoryMissing:
      StopWithError(console, StopMessage{data_path, " - Path Not Found.",
                                         DriveMappingNote(session_.host, data_path)});
    case Existence::kFileMissing:
      StopWithError(console,
                    StopMessage{data_path, std::string(kFileBasesName) + " - File Not Found."});
    default:
      break;
  }
  const std::string fbases_path = data_path + std::string(kFileBasesName);
  bases_.OpenReadOnly(fbases_path);
  StartOnInstallation(session_, data_path, fbases_path);
  if (range.last > bases_.Count()) StopWithError(console, "There aren't that many file bases!!");
  if (range.first < 1) StopWithError(console, "You can't have specify a file base less than 1!!");
}

HostFile Packer::OpenAsRead(const std::string& path, const PackIdentity& identity) {
  HostFile file(session_.host, path, OpenMode::kReadOnly);
  if (!file.is_open()) {
    FailIo(DosErrorFromErrno(file.error()), std::source_location::current(),
           {"open", path, path, file.error()});
  }
  HostFileInfo info;
  if (int err = file.Identify(info); err != 0) {
    FailIo(DosErrorFromErrno(err), std::source_location::current(), {"read", path, path, err});
  }
  if (PackIdentityOf(info) != identity) {
    Console& console = session_.console;
    console.SetColour(kLightRed);
    console.WriteHostLine(path + " changed while this run read it; nothing was changed.");
    console.SetColour(kLightGrey);
    throw RunEnded{kExitStop};
  }
  return file;
}

// Every .DIR file of every base, in both places a program keeps one (ROMFILER's in the data
// path, the others' where flag 4 says), each once by its identity.
void Packer::FindDirFiles() {
  range_dirs_.assign(static_cast<std::size_t>(range_.last - range_.first + 1), {});
  for (std::int64_t base = 1; base <= bases_.Count(); ++base) {
    const FileBaseRecord record = ReadBase(bases_, base);
    for (const DirRule rule : {kDirInDataPath, kDirWhereBaseSays}) {
      const BaseDir where = BaseDirOf(record, data_path_, rule);
      // Only a file that is not there is none: one whose look-up fails is opened, and its
      // failure ends the run, since an entry of it left unread would lose its lines.
      const Existence found = session_.files.Check(where.dos_path).answer;
      if (found == Existence::kFileMissing || found == Existence::kDirectoryMissing) continue;
      RecordFile dir(session_.files, file_entry::kSize);
      dir.OpenReadOnly(where.dos_path);
      HostFileInfo info;
      if (int err = session_.host.Identify(dir.handle(), info); err != 0) {
        FailIo(DosErrorFromErrno(err), std::source_location::current(),
               {"read", where.dos_path, dir.host_path(), err});
      }
      const PackIdentity identity = PackIdentityOf(info);
      const auto known = std::find_if(dirs_.begin(), dirs_.end(), [&](const DirFile& file) {
        return file.identity.device == identity.device && file.identity.inode == identity.inode;
      });
      if (base >= range_.first && base <= range_.last) {
        range_dirs_[static_cast<std::size_t>(base - range_.first)].push_back(
            static_cast<std::size_t>(known - dirs_.begin()));
      }
      if (known == dirs_.end()) {
        DirFile file;
        file.dos_path = where.dos_path;
        file.host_path = dir.host_path();
        file.identity = identity;
        file.count = dir.Count();
        file.base = base;
        file.place = where.place;
        dirs_.push_back(std::move(file));
      }
      dir.Close();
    }
  }
}

// A base of the range: what the pack keeps of its .DIR files, in which order.
void Packer::PlanBase(std::int64_t base, const FileBaseRecord& record) {
  Console& console = session_.console;
  BaseResult result;
  result.base = base;
  result.name = record.name();
  ShowAreaLine(console, base, record.name(), " Checking... ", kLightBlue);
  PresentFiles present(session_.files, console, record.download_path());
  bool folder_read = false;
  if (options_.remove_missing) {
    const DosError err = present.Read();
    if (err == kErrPathNotFound || err == kErrFileNotFound) {
      // A CD that is out holds its files still: they are offline, not gone. A missing folder of
      // another base is no proof either (a disk not mounted): its entries stay too.
      result.left = true;
    } else if (err != 0) {
      console.WriteLine();
      console.SetColour(kLightRed);
      console.WriteLine(record.download_path() + " could not be read (" + FailureWords(err, 0) +
                        "): nothing was changed.");
      console.SetColour(kLightGrey);
      throw RunEnded{kExitStop};
    } else {
      folder_read = true;
    }
  }
  for (const std::size_t index : range_dirs_[static_cast<std::size_t>(base - range_.first)]) {
    DirFile& dir = dirs_[index];
    if (dir.planned) continue;  // another base of the range names it too
    // A run that only packs EXTENDED.DAT keeps every entry where it is.
    if (!folder_read && !options_.remove_duplicates && options_.sort == EntrySort::kNone) continue;
    dir.planned = true;
    const std::size_t words = static_cast<std::size_t>((dir.count + 63) / 64);
    dir.present.assign(words, 0);
    const bool orders = options_.remove_duplicates || options_.sort != EntrySort::kNone;
    {
      HostFile file = OpenAsRead(dir.host_path, dir.identity);
      ReadBlocks(session_.files, file, dir.count, file_entry::kSize, dir.host_path,
                 [&](std::int64_t first, std::span<const std::byte> records) {
                   for (std::size_t i = 0; i < records.size() / file_entry::kSize; ++i) {
                     const std::size_t number = static_cast<std::size_t>(first) + i;
                     if (folder_read &&
                         !present.Has(records.subspan(i * file_entry::kSize, file_entry::kSize))) {
                       ++result.removed;
                       continue;
                     }
                     SetBit(dir.present, number);
                     if (!orders) {
                       ++dir.kept_count;
                       Mark(dir,
                            PointerOf(records.subspan(i * file_entry::kSize, file_entry::kSize)));
                     }
                   }
                 });
    }
    std::uint32_t merged = 0;
    std::uint64_t last = 0;
    if (orders)
      OrderDir(dir, merged, [&](const EntryKey& key) {
        Mark(dir, key.pointer);
        ++dir.kept_count;
        if (dir.kept_count > 1 && key.index < last) dir.sorted = true;
        last = key.index;
      });
    result.merged += merged;
    result.sorted = result.sorted || dir.sorted;
  }
  console.SetColour(kDarkGrey);
  console.WriteLine("Done.");
  console.SetColour(kLightGrey);
  if (result.left) {
    console.Write("   ");
    console.WriteHostLine(record.download_path() +
                          " is not there: its entries were left as they are.");
  }
  std::string line =
      "removed " + Entries(result.removed) + ", merged " + std::to_string(result.merged);
  if (options_.sort != EntrySort::kNone) line += result.sorted ? ", sorted" : ", already sorted";
  console.WriteLine("   " + line);
  results_.push_back(result);
}

void Packer::OrderDir(const DirFile& dir, std::uint32_t& merged,
                      const std::function<void(const EntryKey&)>& each) {
  EntryOrderer orderer(options_.remove_duplicates, options_.sort, [this] {
    return std::make_unique<ScratchFile>(session_.files, data_folder_);
  });
  HostFile file = OpenAsRead(dir.host_path, dir.identity);
  ReadBlocks(session_.files, file, dir.count, file_entry::kSize, dir.host_path,
             [&](std::int64_t first, std::span<const std::byte> records) {
               for (std::size_t i = 0; i < records.size() / file_entry::kSize; ++i) {
                 const std::size_t number = static_cast<std::size_t>(first) + i;
                 if (!HasBit(dir.present, number)) continue;
                 orderer.Add(KeyOf(records.subspan(i * file_entry::kSize, file_entry::kSize),
                                   static_cast<std::uint32_t>(number)));
               }
             });
  orderer.Finish(each);
  merged = orderer.merged();
}

// The record of EXTENDED.DAT an entry the pack keeps names, marked.
void Packer::Mark(DirFile& dir, std::int32_t pointer) {
  switch (map_->Mark(pointer)) {
    case ExtendedMap::Named::kShared:
      ++shared_;
      break;
    case ExtendedMap::Named::kDangling:
      ++dangling_;
      break;
    default:
      break;
  }
  if (pointer >= 0 && static_cast<std::uint64_t>(pointer) < map_->records()) {
    dir.highest_pointer = std::max<std::int64_t>(dir.highest_pointer, pointer);
  }
}

// Every entry of every .DIR file outside the range names its record of EXTENDED.DAT (the
// range's were marked as they were planned).
void Packer::MarkPointers() {
  for (DirFile& dir : dirs_) {
    if (dir.planned) continue;
    HostFile file = OpenAsRead(dir.host_path, dir.identity);
    ReadBlocks(session_.files, file, dir.count, file_entry::kSize, dir.host_path,
               [&](std::int64_t, std::span<const std::byte> records) {
                 for (std::size_t i = 0; i < records.size() / file_entry::kSize; ++i) {
                   Mark(dir, PointerOf(records.subspan(i * file_entry::kSize, file_entry::kSize)));
                 }
               });
  }
  map_->Rank();
}

// The bytes after a file's last whole record, carried as they are.
std::string TailOf(HostFile& file, std::uint64_t length, std::size_t record_size,
                   const std::string& path) {
  const std::uint64_t whole = length / record_size * record_size;
  std::string tail(static_cast<std::size_t>(length - whole), '\0');
  if (tail.empty()) return tail;
  std::size_t got = 0;
  if (int err = file.Read(whole, std::as_writable_bytes(std::span(tail)), got); err != 0) {
    FailIo(DosErrorFromErrno(err), std::source_location::current(), {"read", path, path, err});
  }
  tail.resize(got);
  return tail;
}

// Writes bytes to the new file at offset, or ends the run.
void WriteOut(HostFile& file, std::uint64_t& offset, std::span<const std::byte> bytes,
              const std::string& path) {
  if (bytes.empty()) return;
  std::size_t count = 0;
  if (int err = file.Write(offset, bytes, count); err != 0) {
    FailIo(DosErrorFromErrno(err), std::source_location::current(), {"write", path, path, err});
  }
  file.StartWriteBack(offset, bytes.size());
  offset += bytes.size();
}

// The new .DIR file: the records kept in their order, each pointer renumbered, a merged entry
// with its download count, and the bytes after the last whole record as they were.
void Packer::WriteDir(PackCommit& commit, std::size_t index, DirFile& dir) {
  HostFile original = OpenAsRead(dir.host_path, dir.identity);
  HostFile made = commit.Create(index, original.handle());
  const std::string path = dir.host_path + std::string(kPackNewSuffix);
  std::uint64_t offset = 0;
  std::vector<std::byte> out;
  out.reserve(kBlockRecords * file_entry::kSize);
  auto put = [&](std::span<const std::byte> record, std::optional<std::uint16_t> downloads) {
    FileEntryRecord entry = FileEntryRecord::Decode(record);
    entry.set_extended(map_->Renumbered(entry.extended()));
    if (downloads) entry.set_downloads(*downloads);
    out.insert(out.end(), entry.bytes().begin(), entry.bytes().end());
    if (out.size() >= kBlockRecords * file_entry::kSize) {
      WriteOut(made, offset, out, path);
      out.clear();
    }
  };
  if (dir.planned && (options_.remove_duplicates || options_.sort != EntrySort::kNone)) {
    // Records in the orderer's order, each read through a block of the records around it: in
    // the file's order one read a block, in another one read a record.
    constexpr std::size_t kCacheRecords = 32;
    std::vector<std::byte> cache(kCacheRecords * file_entry::kSize);
    std::int64_t cached_first = -1;
    std::size_t cached_count = 0;
    std::size_t done = 0;
    std::uint32_t merged = 0;
    OrderDir(dir, merged, [&](const EntryKey& key) {
      const std::int64_t first = key.index / kCacheRecords * kCacheRecords;
      if (first != cached_first) {
        if (++done % 64 == 0) session_.files.BetweenBlocks();
        cached_count =
            static_cast<std::size_t>(std::min<std::int64_t>(kCacheRecords, dir.count - first));
        const std::span<std::byte> span(cache.data(), cached_count * file_entry::kSize);
        std::size_t got = 0;
        if (int err =
                original.Read(static_cast<std::uint64_t>(first) * file_entry::kSize, span, got);
            err != 0 || got != span.size()) {
          FailIo(err != 0 ? DosErrorFromErrno(err) : DosError(100), std::source_location::current(),
                 {"read", dir.host_path, dir.host_path, err});
        }
        cached_first = first;
      }
      const std::size_t at = static_cast<std::size_t>(key.index - cached_first);
      put(std::span<const std::byte>(cache).subspan(at * file_entry::kSize, file_entry::kSize),
          key.downloads);
    });
  } else {
    ReadBlocks(session_.files, original, dir.count, file_entry::kSize, dir.host_path,
               [&](std::int64_t first, std::span<const std::byte> records) {
                 for (std::size_t i = 0; i < records.size() / file_entry::kSize; ++i) {
                   const std::size_t number = static_cast<std::size_t>(first) + i;
                   if (dir.planned && !HasBit(dir.present, number)) continue;
                   put(records.subspan(i * file_entry::kSize, file_entry::kSize), std::nullopt);
                 }
               });
  }
  WriteOut(made, offset, out, path);
  const std::string tail = TailOf(original, dir.identity.size, file_entry::kSize, dir.host_path);
  WriteOut(made, offset, std::as_bytes(std::span(tail)), path);
  commit.Written(index, made);
}

// The new EXTENDED.DAT: the records some entry names, in their order.
void Packer::WriteExtended(PackCommit& commit, std::size_t index) {
  HostFile original = OpenAsRead(extended_host_path_, extended_identity_);
  HostFile made = commit.Create(index, original.handle());
  const std::string path = extended_host_path_ + std::string(kPackNewSuffix);
  std::uint64_t offset = 0;
  std::vector<std::byte> out;
  ReadBlocks(session_.files, original, static_cast<std::int64_t>(map_->records()), extended::kSize,
             extended_host_path_, [&](std::int64_t first, std::span<const std::byte> records) {
               out.clear();
               for (std::size_t i = 0; i < records.size() / extended::kSize; ++i) {
                 if (!map_->Kept(static_cast<std::uint64_t>(first) + i)) continue;
                 const auto record = records.subspan(i * extended::kSize, extended::kSize);
                 out.insert(out.end(), record.begin(), record.end());
               }
               WriteOut(made, offset, out, path);
             });
  const std::string tail =
      TailOf(original, extended_identity_.size, extended::kSize, extended_host_path_);
  WriteOut(made, offset, std::as_bytes(std::span(tail)), path);
  commit.Written(index, made);
}

void Packer::Run(const Arguments& arguments) {
  Console& console = session_.console;
  ShowBanner(console, kPackerIdentity);
  if (arguments.empty()) ShowPackerUsage(console);
  if (arguments.size() > 2) {
    console.WriteLine("Too many parameters");
    console.WriteLine();
  }
  auto parameter = [&](std::size_t i) { return i < arguments.size() ? arguments[i] : ""; };
  range_ = ParseBaseRange(parameter(0));
  data_path_ = NormaliseDataPath(parameter(1));
  session_.typed_data_path = data_path_;
  OpenFileBases(data_path_, range_);
  WatchOwnFiles(session_, bases_);
  if (DosResult found = session_.files.HostPathOf(data_path_, data_folder_); found.failed()) {
    FailIo(std::move(found), std::source_location::current());
  }
  if (options_.remove_missing) CheckDrives();

  // EXTENDED.DAT as it is: none at all holds no record.
  extended_dos_path_ = data_path_ + std::string(kExtendedName);
  std::uint64_t extended_records = 0;
  if (session_.files.Check(extended_dos_path_).answer != Existence::kFileMissing) {
    RecordFile extended(session_.files, extended::kSize);
    extended.OpenReadOnly(extended_dos_path_);
    HostFileInfo info;
    if (int err = session_.host.Identify(extended.handle(), info); err != 0) {
      FailIo(DosErrorFromErrno(err), std::source_location::current(),
             {"read", extended_dos_path_, extended.host_path(), err});
    }
    extended_identity_ = PackIdentityOf(info);
    extended_host_path_ = extended.host_path();
    extended_records = static_cast<std::uint64_t>(extended.Count());
    extended.Close();
  }
  map_.emplace(extended_records);

  FindDirFiles();
  for (std::int64_t base = range_.first; base <= range_.last; ++base) {
    session_.base_in_hand = base;
    PlanBase(base, ReadBase(bases_, base));
  }
  session_.base_in_hand = 0;
  MarkPointers();

  // What changes: a .DIR file of the range whose entries change, any whose pointers name a
  // record that moves, and EXTENDED.DAT when a record goes.
  const bool extended_changes = map_->kept() < map_->records();
  std::vector<DirFile*> changing;
  for (DirFile& dir : dirs_) {
    // Download counts change only where entries merge, which changes the count.
    const bool entries_change =
        dir.planned && (dir.sorted || dir.kept_count != static_cast<std::uint64_t>(dir.count));
    const bool pointers_move =
        dir.highest_pointer >= 0 &&
        static_cast<std::uint64_t>(dir.highest_pointer) > map_->first_dropped();
    if (entries_change || pointers_move) changing.push_back(&dir);
  }
  const std::string kept_line = std::string(kExtendedName) + ": " + std::to_string(map_->kept()) +
                                " records kept of " + std::to_string(map_->records());
  console.SetColour(kLightGrey);
  console.WriteLine(kept_line + ".");
  if (dangling_ > 0) {
    console.SetColour(kYellow);
    console.WriteLine(std::to_string(dangling_) +
                      (dangling_ == 1 ? " entry names" : " entries name") +
                      " no record of EXTENDED.DAT (past its end); left as it is.");
  }
  if (shared_ > 0) {
    console.SetColour(kYellow);
    console.WriteLine(std::to_string(shared_) + (shared_ == 1 ? " entry names" : " entries name") +
                      " a record another entry also names; the record is kept for both.");
  }
  console.SetColour(kLightGrey);
  if (session_.dry_run) {
    for (const BaseResult& result : results_) {
      std::string line = "   base " + std::to_string(result.base) + " (" + result.name + "): ";
      std::string what =
          "removed " + Entries(result.removed) + ", merged " + std::to_string(result.merged);
      if (result.sorted) what += ", sorted";
      if (result.left) what += " (its folder not there: no entry removed)";
      session_.dry_run_told.emplace_back(line, what);
    }
    session_.dry_run_told.emplace_back("   " + kept_line, "");
    return;
  }
  if (changing.empty() && !extended_changes) {
    console.WriteLine("Nothing to change.");
    return;
  }
  HostFileInfo fbases;
  if (int err = session_.lock.Identify(fbases); err != 0) {
    FailIo(DosErrorFromErrno(err), std::source_location::current(),
           {"read", bases_.dos_path(), bases_.host_path(), err});
  }
  PackCommit commit(session_.files, data_folder_, PackIdentityOf(fbases));
  commit.set_committed([this] { session_.interrupts.Ignore(); });
  std::vector<std::size_t> indices;
  for (DirFile* dir : changing) {
    indices.push_back(commit.Add(
        {.folder = dir->place == FileBaseRecord::DirPlace::kDataPath ? PackFolder::kDataPath
                                                                     : PackFolder::kDownloadPath,
         .base = static_cast<std::uint32_t>(dir->base),
         .name = std::string(HostNameOf(dir->host_path)),
         .original = dir->identity,
         .replacement = {}},
        HostDirectoryOf(dir->host_path)));
  }
  std::optional<std::size_t> extended_index;
  if (extended_changes) {
    extended_index = commit.Add({.folder = PackFolder::kDataPath,
                                 .base = 0,
                                 .name = std::string(HostNameOf(extended_host_path_)),
                                 .original = extended_identity_,
                                 .replacement = {}},
                                HostDirectoryOf(extended_host_path_));
  }
  commit.WriteIntent();
  for (std::size_t i = 0; i < changing.size(); ++i) WriteDir(commit, indices[i], *changing[i]);
  if (extended_index) WriteExtended(commit, *extended_index);
  if (std::string changed = commit.Commit(); !changed.empty()) {
    console.SetColour(kLightRed);
    console.WriteHostLine(changed +
                          " changed while this run worked (the BBS wrote to it?); "
                          "nothing was changed.");
    console.SetColour(kLightGrey);
    throw RunEnded{kExitStop};
  }
  console.WriteLine("Packed " + std::to_string(changing.size() + (extended_changes ? 1 : 0)) +
                    (changing.size() + (extended_changes ? 1 : 0) == 1 ? " file." : " files."));
}

// --remove-missing never takes an entry away for a drive the run cannot see: a drive variable
// that is not set, or names no folder, for a base of the range stops the run before anything
// changes.
void Packer::CheckDrives() {
  for (std::int64_t base = range_.first; base <= range_.last; ++base) {
    const std::string folder = ReadBase(bases_, base).download_path();
    if (folder.size() < 2 || folder[1] != ':') continue;
    if (std::string note = DriveMappingNote(session_.host, folder.substr(0, 2) + "\\");
        !note.empty()) {
      Console& console = session_.console;
      console.SetColour(kLightRed);
      console.WriteHostLine(note);
      console.SetColour(kLightGrey);
      console.WriteLine("File base " + std::to_string(base) +
                        "'s folder is on that drive; nothing was changed.");
      throw RunEnded{kExitStop};
    }
  }
}

// PACKER's own options.
constexpr OptionId kRemoveMissing = OwnOption(0);
constexpr OptionId kRemoveDuplicates = OwnOption(1);
constexpr OptionId kSortOption = OwnOption(2);

constexpr KnownOption kPackerOptions[] = {
    kStandardOptions[0],
    kStandardOptions[1],
    kStandardOptions[2],
    kDryRunOption,
    {"--remove-missing", kRemoveMissing, false,
     "remove the entries whose file is not in the base's folder"},
    {"--remove-duplicates", kRemoveDuplicates, false,
     "merge the entries of one name into the newest"},
    {"--sort", kSortOption, true, "order the entries by name, or by date (newest first)",
     "name|date"},
};

}  // namespace

std::span<const KnownOption> PackerOptions() { return kPackerOptions; }

int RunPacker(Platform& platform, const Arguments& arguments) {
  const std::span<const KnownOption> options = PackerOptions();
  CommandLine command = ParseLeadingOptions(arguments, options);
  if (auto answered = AnswerStandardOptions(
          platform, command, kPackerIdentity,
          [](Console& console) {
            ShowBanner(console, kPackerIdentity);
            ShowPackerUsage(console);
          },
          options)) {
    return *answered;
  }
  PackOptions pack;
  pack.remove_missing = command.Has(kRemoveMissing);
  pack.remove_duplicates = command.Has(kRemoveDuplicates);
  if (std::optional<std::string> sort = command.Value(kSortOption)) {
    if (*sort == "name") {
      pack.sort = EntrySort::kName;
    } else if (*sort == "date") {
      pack.sort = EntrySort::kDate;
    } else {
      return ReportOptionError(platform, kPackerIdentity.command_name,
                               "--sort takes name or date, not \"" + *sort + "\"");
    }
  }
  platform.dry_run = platform.dry_run || command.Has(OptionId::kDryRun);
  return RunProgram(platform,
                    [&](Session& session) { Packer(session, pack).Run(command.parameters); });
}

}  // namespace bbs
