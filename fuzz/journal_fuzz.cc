// The journal a killed run leaves, read back from a folder other accounts may write: any bytes
// as BBSTOOLS.JNL (the first byte even), or a well-formed journal built from the input with
// right checksums, over .DIR and EXTENDED.DAT files also from the input (the first byte odd),
// put back on an in-memory installation of two bases. Properties: a header that decodes
// encodes to the same bytes; putting back touches only base's own files (FBASES.DAT, its .DIR
// file, EXTENDED.DAT), never another base's files, USERS.DAT or a file outside the
// installation; an appended file is only cut back (to its length at the start, its tail
// written back) or removed when empty or created; a toggled .DIR file keeps its length and
// changes only in offline bits; FBASES.DAT changes only in one base's ACS; what is not put
// back changes nothing at all; and putting back a second time changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos_file_system.h"
#include "common/journal_format.h"
#include "common/put_back.h"
#include "common/records.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"
#include "tests/support/bbs_fixture.h"

namespace {

using bbs::FileRole;
using bbs::JournalKind;

constexpr const char* kData = "/BBS/DATA/";
constexpr const char* kFiles = "/BBS/FILES/";

// Takes the input's bytes in order; past its end, zeros.
class Bytes {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
  std::uint8_t U8() { return at_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[at_++]) : 0; }
  std::uint32_t Small(std::uint32_t limit) { return limit == 0 ? 0 : U8() % limit; }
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
    std::string record = in.Take(in.Small(3) == 0 ? size : 8);
    record.resize(size, static_cast<char>(i));
    out += record;
  }
  if (in.Small(4) == 0) out += in.Take(in.Small(static_cast<std::uint32_t>(size)));
  return out;
}

// A journal as a killed run would write it over these files, with fields the input chooses.
std::string BuildJournal(Bytes& in, bbs::fuzz::MemoryHost& host, std::uint32_t base_number,
                         const bbs::FileBaseRecord& base, const std::string& dir_path) {
  bbs::JournalHeader header;
  header.nonce = in.U8() | (std::uint32_t{in.U8()} << 8);
  header.base = base_number;
  header.base_image = bbs::testing::Bytes(base.bytes());
  if (in.Small(8) == 0) header.base_image[in.Small(bbs::file_base::kSize)] ^= 1;
  header.dir_in_download = base.dir_in_download_path();
  const std::string extended_path = std::string(kData) + "EXTENDED.DAT";
  if (in.U8() & 1) {
    header.kind = JournalKind::kAppending;
    header.erases_listing = in.U8() & 1;
    std::string out = "";
    bbs::JournalSlot slot;
    slot.sequence = 1;
    for (FileRole role : {FileRole::kBaseDir, FileRole::kExtended}) {
      const std::size_t size =
          role == FileRole::kBaseDir ? bbs::file_entry::kSize : bbs::extended::kSize;
      const std::string& path = role == FileRole::kBaseDir ? dir_path : extended_path;
      const std::string* now = host.File(path);
      std::string start = now == nullptr ? "" : *now;
      bbs::JournalFile file;
      file.role = role;
      file.created = role == FileRole::kBaseDir && (now == nullptr || in.Small(4) == 0);
      if (!file.created) {
        // The start: a prefix of the file as it is, or any length.
        file.length = in.Small(3) == 0 ? in.Small(4096) : start.size() - in.Small(3) * size;
        if (file.length > start.size()) file.length = start.size();
        const std::size_t whole = file.length / size * size;
        file.tail = start.substr(whole, file.length - whole);
      }
      header.files.push_back(file);
      const std::uint64_t from = file.length - file.tail.size();
      std::string written = start.size() > from ? start.substr(from) : "";
      bbs::JournalSlot::State state{start.size(), bbs::DigestOf(written, header.nonce)};
      if (in.Small(6) == 0) state.length ^= in.U8();
      slot.states.push_back(state);
    }
    out = bbs::EncodeJournalHeader(header);
    if (in.Small(5) != 0) out += bbs::EncodeJournalSlot(slot, header.nonce);
    if (in.Small(5) == 0) out += bbs::EncodeJournalSlot(slot, header.nonce + 1);  // a stale one
    return out;
  }
  header.kind = JournalKind::kToggling;
  header.dir_created = in.Small(6) == 0;
  header.acs_set = in.U8() & 1;
  if (header.acs_set) {
    bbs::FileBaseRecord changed = base;
    changed.set_acs(in.Take(in.Small(24)));
    header.acs = bbs::testing::Bytes(changed.bytes())
                     .substr(bbs::file_base::kAcsOffset, bbs::file_base::kAcsCapacity + 1);
  }
  std::string out = bbs::EncodeJournalHeader(header);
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
    block.digest = key.Value();
    if (in.Small(8) == 0) block.digest ^= 1;
    out += bbs::EncodeJournalBlock(block, header.nonce);
    first = block.first + block.count;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Bytes in(std::string_view(reinterpret_cast<const char*>(data), size));
  const bool structured = in.U8() & 1;

  // Two bases: base 1 keeps its .DIR file in the data directory, base 2 in its download path.
  bbs::fuzz::MemoryHost host;
  const bbs::FileBaseRecord bases[2] = {Base("One", "BASE1", false), Base("Two", "BASE2", true)};
  host.PutFile(std::string(kData) + "FBASES.DAT",
               bbs::testing::Bytes(bases[0].bytes()) + bbs::testing::Bytes(bases[1].bytes()));
  host.PutFile(std::string(kData) + "USERS.DAT", "users");
  host.PutFile("/BBS/OTHER.DIR", std::string(2 * bbs::file_entry::kSize, 'o'));
  host.MakeDirectory(kFiles);
  const std::uint32_t base_number = 1 + in.Small(3);  // 3: no such base
  const std::string dir_paths[2] = {std::string(kData) + "BASE1.DIR",
                                    std::string(kFiles) + "BASE2.DIR"};
  std::string journal;
  if (structured) {
    const std::string base_dir = dir_paths[(base_number - 1) % 2];
    if (in.Small(5) != 0) host.PutFile(base_dir, Records(in, bbs::file_entry::kSize, ""));
    host.PutFile(dir_paths[base_number % 2], Records(in, bbs::file_entry::kSize, ""));
    host.PutFile(std::string(kData) + "EXTENDED.DAT", Records(in, bbs::extended::kSize, ""));
    if (in.Small(3) == 0) host.PutFile(std::string(kFiles) + "FILES.BBS", "A.ZIP  a\r\n");
    journal = BuildJournal(in, host, base_number, bases[(base_number - 1) % 2], base_dir);
    journal += in.Rest();
  } else {
    host.PutFile(dir_paths[0], std::string(3 * bbs::file_entry::kSize, 'a'));
    host.PutFile(std::string(kData) + "EXTENDED.DAT", std::string(bbs::extended::kSize, 'e'));
    journal = std::string(in.Rest());
  }

  bbs::JournalHeader header;
  std::size_t header_size = 0;
  if (bbs::DecodeJournalHeader(journal, header, header_size)) {
    FUZZ_CHECK(bbs::EncodeJournalHeader(header) == journal.substr(0, header_size),
               "a header decoded to other fields");
  }

  const auto before = host.FilesUnder("/");
  auto read_journal = [&journal](std::uint64_t offset, std::span<std::byte> into,
                                 std::size_t& count) {
    count =
        offset < journal.size()
            ? std::min<std::size_t>(into.size(), journal.size() - static_cast<std::size_t>(offset))
            : 0;
    if (count > 0) std::memcpy(into.data(), journal.data() + offset, count);
    return 0;
  };
  const bbs::PutBackPlace place{kData, std::string(kData) + "FBASES.DAT"};
  bbs::PutBackResult result;
  {
    bbs::DosFileSystem files(host);
    result = bbs::PutBackJournal(files, place, read_journal);
  }
  const auto after = host.FilesUnder("/");
  FUZZ_CHECK(result.outcome != bbs::PutBackOutcome::kFailed, "putting back failed on %s",
             result.file.c_str());
  if (result.outcome != bbs::PutBackOutcome::kPutBack) {
    FUZZ_CHECK(after == before, "files changed though nothing was put back (outcome %d)",
               static_cast<int>(result.outcome));
  }
  const std::string own_dir = base_number <= 2 ? dir_paths[base_number - 1].substr(1) : "";
  for (const auto& [path, bytes] : before) {
    auto now = after.find(path);
    const bool own =
        path == own_dir || path == "BBS/DATA/EXTENDED.DAT" || path == "BBS/DATA/FBASES.DAT";
    if (!own) {
      FUZZ_CHECK(now != after.end() && now->second == bytes, "%s changed", path.c_str());
      continue;
    }
    if (now == after.end()) {
      FUZZ_CHECK(path == own_dir, "%s removed", path.c_str());
      continue;
    }
    if (path == "BBS/DATA/FBASES.DAT") {
      FUZZ_CHECK(now->second.size() == bytes.size(), "FBASES.DAT changed length");
      for (std::size_t at = 0; at < bytes.size(); ++at) {
        const std::size_t in_record = at % bbs::file_base::kSize;
        const bool acs = at / bbs::file_base::kSize == base_number - 1 &&
                         in_record >= bbs::file_base::kAcsOffset &&
                         in_record <= bbs::file_base::kAcsOffset + bbs::file_base::kAcsCapacity;
        FUZZ_CHECK(acs || now->second[at] == bytes[at], "FBASES.DAT changed outside the ACS");
      }
    } else if (header.kind == JournalKind::kToggling) {
      FUZZ_CHECK(now->second.size() == bytes.size(), "%s changed length", path.c_str());
      for (std::size_t at = 0; at < bytes.size(); ++at) {
        const char changed = static_cast<char>(now->second[at] ^ bytes[at]);
        const bool status =
            at % bbs::file_entry::kSize == bbs::file_entry::kStatusOffset &&
            at + bbs::file_entry::kSize - bbs::file_entry::kStatusOffset <= bytes.size();
        FUZZ_CHECK(changed == 0 || (status && changed == bbs::file_entry::kStatusOffline),
                   "%s changed beyond offline bits", path.c_str());
      }
    } else {
      FUZZ_CHECK(now->second.size() <= bytes.size() || now->second.empty(), "%s grew",
                 path.c_str());
    }
  }
  for (const auto& [path, bytes] : after) {
    FUZZ_CHECK(before.contains(path), "%s made", path.c_str());
  }

  // Again: nothing more to do.
  {
    bbs::DosFileSystem files(host);
    bbs::PutBackResult again = bbs::PutBackJournal(files, place, read_journal);
    FUZZ_CHECK(again.outcome != bbs::PutBackOutcome::kPutBack &&
                   again.outcome != bbs::PutBackOutcome::kFailed,
               "putting back a second time did more (outcome %d)", static_cast<int>(again.outcome));
  }
  FUZZ_CHECK(host.FilesUnder("/") == after, "putting back a second time changed files");
  return 0;
}
