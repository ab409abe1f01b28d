#include "fuzz/journal_inputs.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/format/records.h"
#include "common/journal/journal_format.h"
#include "common/util/ascii.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/bbs_fixture.h"

namespace bbs::fuzz {
namespace {

constexpr const char* kData = kJournalData;
constexpr const char* kFiles = kJournalFiles;

// Takes the input's bytes in order; past its end, zeros.
class Bytes {
 public:
  // Keeps a view only, so the input's buffer must outlive the reader.
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
  std::uint8_t U8() { return at_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[at_++]) : 0; }
  // Draws one byte at most, so the result is below limit and never above 255, even for
  // Small(4096). A limit of 0 draws nothing. Once the input has run out the result is 0, which
  // takes every branch of the form Small(n) == 0.
  std::uint32_t Small(std::uint32_t limit) { return limit == 0 ? 0 : U8() % limit; }
  // Gives fewer than count bytes near the end of the input and does not pad them; a caller that
  // needs a fixed size resizes the result.
  std::string Take(std::size_t count) {
    std::string out(bytes_.substr(std::min(at_, bytes_.size()), count));
    at_ += out.size();
    return out;
  }
  std::string_view Rest() const { return bytes_.substr(std::min(at_, bytes_.size())); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

bbs::FileBaseRecord Base(const char* name, const char* dir, bool in_download) {
  bbs::FileBaseRecord base = bbs::testing::MakeBase(
      name, dir, kFiles, in_download ? bbs::file_base::kFlagDirInDownloadPath : 0, "old");
  return base;
}

// A file's bytes as records of size, some copied from the start of prefix: the kinds of file a
// put-back meets (its own records, a partial tail, another's).
std::string Records(Bytes& in, std::size_t size, const std::string& prefix) {
  const std::size_t count = in.Small(12);
  std::string out = prefix.substr(0, std::min<std::size_t>(prefix.size(), in.Small(4) * size));
  for (std::size_t i = 0; i < count; ++i) {
    // Two times in three only 8 bytes are drawn and the rest of the record is filled with its
    // index, so a short input can still make several records.
    std::string record = in.Take(in.Small(3) == 0 ? size : 8);
    record.resize(size, static_cast<char>(i));
    out += record;
  }
  // Less than one whole record, which leaves the file with a partial record at its end.
  if (in.Small(4) == 0) out += in.Take(in.Small(static_cast<std::uint32_t>(size)));
  return out;
}

// The identity a journal names the file at path by: mostly the file's own, else none or the
// victim's outside the installation.
bbs::FileIdentity IdentityFor(Bytes& in, const std::string& path) {
  switch (in.Small(8)) {
    case 0:
      return {};
    case 1:
      return {MemoryHost::kDevice, MemoryHost::InodeOf(kJournalVictim)};
    default:
      return {MemoryHost::kDevice, MemoryHost::InodeOf(path)};
  }
}

// The header, or for a created file the journal has since been told of, the header before the
// file was made followed by the header with its identity.
std::string EncodeHeaders(const bbs::JournalHeader& header, bool told) {
  if (!told) return bbs::EncodeJournalHeader(header);
  bbs::JournalHeader before = header;
  if (auto* appending = std::get_if<bbs::AppendingEntry>(&before.entry)) {
    for (bbs::JournalFile& file : appending->files) {
      if (file.created) file.identity = {};
    }
  } else {
    std::get<bbs::StatusEntry>(before.entry).dir = {};
  }
  return bbs::EncodeJournalHeader(before) + bbs::EncodeJournalHeader(header);
}

// A journal as a killed run would write it over these files, with fields the input chooses.
std::string BuildJournal(Bytes& in, MemoryHost& host, std::uint32_t base_number,
                         const bbs::FileBaseRecord& base, const std::string& dir_path) {
  bbs::JournalHeader header;
  header.nonce = in.U8() | (std::uint32_t{in.U8()} << 8);
  header.base = base_number;
  header.base_image = bbs::testing::Bytes(base.bytes());
  if (in.Small(8) == 0) header.base_image[in.Small(bbs::file_base::kSize)] ^= 1;
  header.dir_place = base.dir_place();
  header.fbases = IdentityFor(in, std::string(kData) + "FBASES.DAT");
  bool told = false;  // a created file's identity follows
  const std::string extended_path = std::string(kData) + "EXTENDED.DAT";
  if (in.U8() & 1) {
    bbs::AppendingEntry& appending = header.entry.emplace<bbs::AppendingEntry>();
    const std::uint32_t listing = in.Small(3);
    appending.erased_listing = listing == 0   ? nullptr
                               : listing == 1 ? &bbs::kFilesBbs
                                              : &bbs::kTicFiles;
    std::string out = "";
    bbs::JournalWrites writes;
    for (FileRole role : {FileRole::kBaseDir, FileRole::kExtended}) {
      const std::size_t size =
          role == FileRole::kBaseDir ? bbs::file_entry::kSize : bbs::extended::kSize;
      const std::string& path = role == FileRole::kBaseDir ? dir_path : extended_path;
      const std::string* now = host.File(path);
      std::string start = now == nullptr ? "" : *now;
      bbs::JournalFile file;
      file.role = role;
      file.created = role == FileRole::kBaseDir && (now == nullptr || in.Small(4) == 0);
      if (!file.created || in.Small(2) == 0) {
        file.identity = IdentityFor(in, path);
        told = told || file.created;
      }
      if (!file.created) {
        // The start: a prefix of the file as it is, or any length.
        file.length = in.Small(3) == 0 ? in.Small(4096) : start.size() - in.Small(3) * size;
        if (file.length > start.size()) file.length = start.size();
        const std::size_t whole = file.length / size * size;
        file.tail = start.substr(whole, file.length - whole);
      }
      appending.files.push_back(file);
      const std::uint64_t from = file.length - file.tail.size();
      std::string written = start.size() > from ? start.substr(from) : "";
      bbs::JournalWrites::File announced{std::max<std::uint64_t>(start.size(), from),
                                         bbs::JournalPageDigests(from, written, header.nonce)};
      if (in.Small(6) == 0 && !announced.pages.empty()) announced.pages[0] ^= in.U8();
      writes.files.push_back(announced);
    }
    out = EncodeHeaders(header, told);
    if (in.Small(5) != 0) out += bbs::EncodeJournalWrites(writes, header.nonce);
    if (in.Small(5) == 0) out += bbs::EncodeJournalWrites(writes, header.nonce + 1);  // stale
    if (appending.erased_listing == &bbs::kTicFiles && in.Small(3) != 0) {
      // The TICs the base erases, after the announcements: names of the folder's TICs, of TICs
      // not there, and of what no TIC list may name (a path, another file).
      // Each as the folder holds it now (the file the run read), or not quite.
      static const char* const kNames[] = {"A.TIC", "b.tic",      "C.TIC",    "..\\OUT.TIC",
                                           "A.ZIP", "../OUT.TIC", "USERS.DAT"};
      std::vector<bbs::TicToErase> tics;
      for (std::uint32_t n = in.Small(5); n > 0; --n) {
        bbs::TicToErase& tic = tics.emplace_back();
        tic.name = kNames[in.Small(7)];
        const std::string path = std::string(kFiles) + tic.name;
        if (const std::string* bytes = host.File(path); bytes != nullptr && in.Small(6) != 0) {
          tic.identity = {MemoryHost::kDevice, MemoryHost::InodeOf(path), bytes->size(),
                          bbs::DigestOf(*bytes)};
          if (in.Small(6) == 0) tic.identity.digest ^= 1;
        }
      }
      out += bbs::EncodeJournalErasures(tics, header.nonce + (in.Small(6) == 0 ? 1 : 0));
    }
    return out;
  }
  bbs::StatusEntry& toggling = header.entry.emplace<bbs::StatusEntry>();
  toggling.dir_created = in.Small(6) == 0;
  if (!toggling.dir_created || in.Small(2) == 0) {
    toggling.dir = IdentityFor(in, dir_path);
    told = toggling.dir_created;
  }
  toggling.acs_set = in.U8() & 1;
  if (toggling.acs_set) {
    bbs::FileBaseRecord changed = base;
    changed.set_acs(in.Take(in.Small(24)));
    toggling.acs = bbs::testing::Bytes(changed.bytes())
                       .substr(bbs::file_base::kAcsOffset, bbs::file_base::kAcsCapacity + 1);
  }
  std::string out = EncodeHeaders(header, told);
  // Blocks over the file as it is now, as toggled: the run's, or not quite.
  const std::string* now = host.File(dir_path);
  const std::string dir = now == nullptr ? "" : *now;
  const std::uint64_t records = dir.size() / bbs::file_entry::kSize;
  std::uint64_t first = 0;
  const std::uint32_t per_block = 1 + in.Small(5);
  for (std::uint32_t b = in.Small(5); b > 0 && first < records + 1; --b) {
    bbs::JournalBlock block;
    block.first = in.Small(10) == 0 ? in.Small(8) : first;
    block.count = per_block;
    block.bits.assign((block.count + 7) / 8, 0);
    std::string as_written;
    for (std::uint32_t i = 0; i < block.count; ++i) {
      const std::uint64_t r = block.first + i;
      std::string record = r < records
                               ? dir.substr(r * bbs::file_entry::kSize, bbs::file_entry::kSize)
                               : std::string(bbs::file_entry::kSize, '\0');
      const bool toggled = in.U8() & 1;  // whether the disk holds it toggled now
      char& status = record[bbs::file_entry::kStatusOffset];
      const bool offline_now = status & bbs::file_entry::kStatusOffline;
      const bool was = toggled ? !offline_now : offline_now;
      if (was) block.bits[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
      if (!toggled) status = static_cast<char>(status ^ bbs::file_entry::kStatusOffline);
      as_written += record;
    }
    bbs::RecordsKey key(header.nonce);
    key.Add(as_written);
    block.key = key.Value();
    if (in.Small(8) == 0) block.key ^= 1;
    out += bbs::EncodeJournalBlock(block, header.nonce);
    first = block.first + block.count;
  }
  return out;
}

}  // namespace

namespace {

// The ACS field of record R of FBASES.DAT.
template <std::size_t R>
bool AcsOf(std::size_t at, std::size_t) {
  // The upper bound is inclusive, so the field is capacity + 1 bytes. R is a template parameter so
  // that both versions are plain functions of one type, to be chosen between by base; the size is
  // taken only to match StatusByte.
  return at / file_base::kSize == R && at % file_base::kSize >= file_base::kAcsOffset &&
         at % file_base::kSize <= file_base::kAcsOffset + file_base::kAcsCapacity;
}

// The status byte of a whole record of a .DIR file.
bool StatusByte(std::size_t at, std::size_t size) {
  // The first test also keeps the subtraction from wrapping. With records of 10 bytes in a file of
  // 25, the status byte of the third record is refused, since 20 + 10 is past the end.
  return at % file_entry::kSize == file_entry::kStatusOffset &&
         at - file_entry::kStatusOffset + file_entry::kSize <= size;
}

}  // namespace

// Takes before by value, since TICs rightly erased are struck from it and the later comparisons
// then treat them as never there.
std::string WrongPutBack(std::map<std::string, std::string> before,
                         const std::map<std::string, std::string>& after, std::uint32_t base,
                         const std::string& own_dir, bool toggling, bool put_back,
                         bool erases_tics) {
  if (erases_tics) {
    // A complete base's erasure finished: only TICs of the download folder are gone, and the
    // records were not cut.
    for (auto it = before.begin(); it != before.end();) {
      const std::string folded = bbs::FoldCase(it->first);
      // The paths have no leading slash. 10 is the length of "bbs/files/", so a further slash
      // means a subfolder, whose files do not count.
      const bool tic_of_folder = folded.starts_with("bbs/files/") &&
                                 folded.find('/', 10) == std::string::npos &&
                                 folded.ends_with(".tic");
      if (tic_of_folder && !after.contains(it->first)) {
        if (put_back) return it->first + " erased though the base was put back";
        it = before.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!put_back) return after == before ? "" : "files changed though nothing was put back";
  for (const auto& [path, bytes] : before) {
    auto now = after.find(path);
    const bool own =
        path == own_dir || path == "BBS/DATA/EXTENDED.DAT" || path == "BBS/DATA/FBASES.DAT";
    if (!own) {
      if (now == after.end() || now->second != bytes) return path + " changed";
      continue;
    }
    if (now == after.end()) {
      // Only the .DIR file may disappear, as one the run created or one cut back to nothing.
      if (path != own_dir) return path + " removed";
      continue;
    }
    if (path == "BBS/DATA/FBASES.DAT") {
      // The mask 0xFF allows any change within the ACS bytes; the .DIR check below allows the
      // offline bit alone.
      if (!DiffersOnlyWhere(bytes, now->second, base == 1 ? AcsOf<0> : AcsOf<1>, 0xFF)) {
        return "FBASES.DAT changed outside the base's ACS";
      }
    } else if (toggling) {
      if (!DiffersOnlyWhere(bytes, now->second, StatusByte, file_entry::kStatusOffline)) {
        return path + " changed beyond offline bits";
      }
    } else if (now->second.size() > bytes.size()) {
      return path + " grew";
    }
  }
  for (const auto& [path, bytes] : after) {
    if (!before.contains(path)) return path + " made";
  }
  return "";
}

JournalInput MakeJournalInput(std::string_view bytes, MemoryHost& host) {
  Bytes in(bytes);
  const bool structured = in.U8() & 1;

  // Two bases: base 1 keeps its .DIR file in the data directory, base 2 in its download path.
  // The files every input has are made once, and each input starts from them by assignment
  // (which reuses the maps' nodes).
  static const bbs::FileBaseRecord bases[2] = {Base("One", "BASE1", false),
                                               Base("Two", "BASE2", true)};
  static const MemoryHost model = [] {
    MemoryHost made;
    made.PutFile(std::string(kData) + "FBASES.DAT",
                 bbs::testing::Bytes(bases[0].bytes()) + bbs::testing::Bytes(bases[1].bytes()));
    made.PutFile(std::string(kData) + "USERS.DAT", "users");
    made.PutFile("/BBS/OTHER.DIR", std::string(2 * bbs::file_entry::kSize, 'o'));
    made.PutFile(kJournalVictim, std::string(4 * bbs::file_entry::kSize, 'v'));
    made.MakeDirectory(kFiles);
    return made;
  }();
  host = model;
  const std::uint32_t base_number = 1 + in.Small(3);  // 3: no such base
  const std::string dir_paths[2] = {std::string(kData) + "BASE1.DIR",
                                    std::string(kFiles) + "BASE2.DIR"};
  std::string journal;
  if (structured) {
    const std::string base_dir = dir_paths[(base_number - 1) % 2];
    if (in.Small(5) != 0) host.PutFile(base_dir, Records(in, bbs::file_entry::kSize, ""));
    host.PutFile(dir_paths[base_number % 2], Records(in, bbs::file_entry::kSize, ""));
    host.PutFile(std::string(kData) + "EXTENDED.DAT", Records(in, bbs::extended::kSize, ""));
    // A link where a file put back should be, to the file outside the installation.
    if (in.Small(6) == 0) host.PutLink(base_dir, kJournalVictim);
    if (in.Small(10) == 0) host.PutLink(std::string(kData) + "EXTENDED.DAT", kJournalVictim);
    if (in.Small(3) == 0) host.PutFile(std::string(kFiles) + "FILES.BBS", "A.ZIP  a\r\n");
    if (in.Small(2) == 0) {
      // A file echo's delivery: two TICs and the file they name, and a TIC outside the folder.
      host.PutFile(std::string(kFiles) + "A.TIC", "File A.ZIP\r\n");
      host.PutFile(std::string(kFiles) + "b.tic", "file a.zip\n");
      host.PutFile(std::string(kFiles) + "A.ZIP", "zip");
      host.PutFile("/BBS/OUT.TIC", "File A.ZIP\r\n");
    }
    journal = BuildJournal(in, host, base_number, bases[(base_number - 1) % 2], base_dir);
    journal += in.Rest();
  } else {
    host.PutFile(dir_paths[0], std::string(3 * bbs::file_entry::kSize, 'a'));
    host.PutFile(std::string(kData) + "EXTENDED.DAT", std::string(bbs::extended::kSize, 'e'));
    journal = std::string(in.Rest());
  }

  JournalInput input;
  input.base = base_number;
  input.dir_paths[0] = dir_paths[0];
  input.dir_paths[1] = dir_paths[1];
  input.journal = std::move(journal);
  return input;
}

}  // namespace bbs::fuzz
