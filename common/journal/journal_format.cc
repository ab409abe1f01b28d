/*
 * Turns the parts of a journal into bytes and back, refusing on the way in what is cut short, out
 * of range or fails its checksum. The header carries a nonce, and the parts that follow it take
 * that nonce as the seed of their checksums, so the header has to be decoded first. Each encoder
 * and its decoder must handle the same fields in the same order, since nothing in the bytes names
 * a field. The functions that read a journal through a callback fetch a short fixed head to learn
 * the length, then the whole part. Section frames stand outside the nonce: they split one store
 * into byte ranges, and SectionOf lets each range be read as a journal starting at offset 0.
 */
#include "common/journal/journal_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "common/format/byte_codec.h"
#include "common/util/little_endian.h"

namespace bbs {
namespace {

// Keeps the low 32 bits of the digest. The nonce seeds it, so bytes written under one nonce are
// not expected to pass under another, even when they are otherwise whole.
std::uint32_t Checksum(std::string_view bytes, std::uint32_t nonce) {
  return static_cast<std::uint32_t>(DigestOf(bytes, nonce));
}

void PutIdentity(std::string& out, const FileIdentity& identity) {
  AppendU64(out, identity.device);
  AppendU64(out, identity.inode);
}
// The length is cut to 32 bits, so a text must be shorter than 4 GiB to read back.
void PutText(std::string& out, std::string_view text) {
  AppendU32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// The journal's fields over ByteReader: a text is its length (32 bits) and its bytes, a flag
// a byte that is 0 or 1.
class Reader : public ByteReader {
 public:
  using ByteReader::ByteReader;
  std::string_view Text() { return Bytes(static_cast<std::size_t>(Unsigned(4))); }
  FileIdentity Identity() {
    FileIdentity identity;
    identity.device = Unsigned(8);
    identity.inode = Unsigned(8);
    return identity;
  }
  bool Flag() {
    std::uint64_t value = Unsigned(1);
    // A byte above 1 marks the whole reader bad instead of failing here, so callers can read on
    // and test ok() once at the end.
    if (value > 1) MarkBad();
    return value == 1;
  }
  // An entry's fields; false when they cannot be one (read past the end is left to ok()).
  bool Entry(AppendingEntry& entry) {
    const std::uint64_t count = Unsigned(1);
    // There are two roles and no role may appear twice, so an entry holds one or two files.
    if (count < 1 || count > 2) return false;
    for (std::uint64_t i = 0; i < count && ok(); ++i) {
      JournalFile file;
      const std::uint64_t role = Unsigned(1);
      if (role != static_cast<std::uint8_t>(FileRole::kBaseDir) &&
          role != static_cast<std::uint8_t>(FileRole::kExtended)) {
        return false;
      }
      file.role = static_cast<FileRole>(role);
      file.created = Flag();
      file.identity = Identity();
      file.length = Unsigned(8);
      file.tail = Text();
      // The tail is part of the file's recorded length, so it can be no longer than that. A length
      // of 100 with a 128-byte tail is refused.
      if (file.tail.size() > file.length) return false;
      for (const JournalFile& other : entry.files) {
        if (other.role == file.role) return false;
      }
      entry.files.push_back(std::move(file));
    }
    const auto listing = static_cast<std::uint8_t>(Unsigned(1));
    entry.erased_listing = ListingFileOfJournalByte(listing);
    // Byte 0 stands for no listing and is fine with a null pointer. Any other byte must name a
    // known listing, or the entry is refused.
    return listing == 0 || entry.erased_listing != nullptr;
  }
  bool Entry(StatusEntry& entry) {
    entry.dir_created = Flag();
    entry.dir = Identity();
    entry.acs_set = Flag();
    entry.acs = Text();
    return true;
  }
};

// Writes the fields in the order Reader::Entry takes them: the file count, each file, then the
// listing byte, which is 0 when no listing is erased. A change here needs the same change there.
void PutEntry(std::string& out, const AppendingEntry& entry) {
  AppendU8(out, static_cast<std::uint8_t>(entry.files.size()));
  for (const JournalFile& file : entry.files) {
    AppendU8(out, static_cast<std::uint8_t>(file.role));
    AppendU8(out, file.created ? 1 : 0);
    PutIdentity(out, file.identity);
    AppendU64(out, file.length);
    PutText(out, file.tail);
  }
  AppendU8(out, entry.erased_listing == nullptr ? 0 : entry.erased_listing->journal_byte);
}
void PutEntry(std::string& out, const StatusEntry& entry) {
  AppendU8(out, entry.dir_created ? 1 : 0);
  PutIdentity(out, entry.dir);
  AppendU8(out, entry.acs_set ? 1 : 0);
  PutText(out, entry.acs);
}

}  // namespace

// Works from the running state without changing it, so it can be asked for between additions. The
// count is mixed in beside the sum, so the value depends on how many records there were as well as
// on what they added up to.
std::uint64_t RecordsKey::Value() const {
  std::uint64_t hash = sum_ ^ (count_ * kDigestPrime5) ^ seed_;
  return DigestAvalanche(hash);
}

// Lays out the magic, the body's length, the nonce, the checksum and then the body. The body is
// built first because its length and checksum stand in front of it. The checksum covers the body
// alone.
std::string EncodeJournalHeader(const JournalHeader& header) {
  std::string body;
  const auto* appending = std::get_if<AppendingEntry>(&header.entry);
  // A joining entry is still an AppendingEntry, so its own kind byte is what tells the decoder to
  // set joins again.
  AppendU8(body, appending != nullptr && appending->joins
                     ? kJoinedKind
                     : static_cast<std::uint8_t>(std::visit(
                           [](const auto& entry) { return entry.kKind; }, header.entry)));
  AppendU32(body, header.base);
  PutText(body, header.base_image);
  AppendU8(body, header.dir_place == FileBaseRecord::DirPlace::kDownloadPath ? 1 : 0);
  PutIdentity(body, header.fbases);
  std::visit([&body](const auto& entry) { PutEntry(body, entry); }, header.entry);
  std::string out(kJournalMagic);
  AppendU32(out, static_cast<std::uint32_t>(body.size()));
  AppendU32(out, header.nonce);
  AppendU32(out, Checksum(body, header.nonce));
  out += body;
  return out;
}

// Bytes after the header are allowed, and size tells where they begin. It is set only on success,
// while header is reset at once and may be partly filled when the result is false.
bool DecodeJournalHeader(std::string_view bytes, JournalHeader& header, std::size_t& size) {
  header = JournalHeader();
  if (bytes.size() < kJournalHeaderBytes || !bytes.starts_with(kJournalMagic)) return false;
  // The 12 bytes are the length, the nonce and the checksum, 4 bytes each.
  Reader fixed(bytes.substr(kJournalMagic.size(), 12));
  const std::uint64_t length = fixed.Unsigned(4);
  header.nonce = static_cast<std::uint32_t>(fixed.Unsigned(4));
  const std::uint32_t checksum = static_cast<std::uint32_t>(fixed.Unsigned(4));
  // The subtraction cannot wrap, because the size was held against kJournalHeaderBytes above.
  if (length > kMaxJournalBodyBytes || bytes.size() - kJournalHeaderBytes < length) return false;
  std::string_view body = bytes.substr(kJournalHeaderBytes, static_cast<std::size_t>(length));
  if (Checksum(body, header.nonce) != checksum) return false;

  Reader in(body);
  const std::uint64_t kind = in.Unsigned(1);
  header.base = static_cast<std::uint32_t>(in.Unsigned(4));
  header.base_image = in.Text();
  header.dir_place =
      in.Flag() ? FileBaseRecord::DirPlace::kDownloadPath : FileBaseRecord::DirPlace::kDataPath;
  header.fbases = in.Identity();
  if (kind == static_cast<std::uint8_t>(AppendingEntry::kKind)) {
    if (!in.Entry(header.entry.emplace<AppendingEntry>())) return false;
  } else if (kind == kJoinedKind) {
    // EXTENDED.DAT alone; the bases follow as they join.
    AppendingEntry& entry = header.entry.emplace<AppendingEntry>();
    entry.joins = true;
    // Holds a joined header to its narrower form: exactly one file, the extended one, which
    // already existed, and no listing to erase.
    if (!in.Entry(entry) || entry.files.size() != 1 || entry.files[0].role != FileRole::kExtended ||
        entry.files[0].created || entry.erased_listing != nullptr) {
      return false;
    }
  } else if (kind == static_cast<std::uint8_t>(StatusEntry::kKind)) {
    if (!in.Entry(header.entry.emplace<StatusEntry>())) return false;
  } else {
    return false;
  }
  // The body has to be used up exactly. Left-over bytes mean the fields were not what the kind
  // byte promised, even though the checksum matched.
  if (!in.ok() || !in.AtEnd()) return false;
  size = kJournalHeaderBytes + body.size();
  return true;
}

namespace {

// The header with each created file's identity 0 0, as it is written before the file is made.
JournalHeader BeforeCreation(JournalHeader header) {
  if (auto* appending = std::get_if<AppendingEntry>(&header.entry)) {
    for (JournalFile& file : appending->files) {
      if (file.created) file.identity = {};
    }
  } else if (auto* toggling = std::get_if<StatusEntry>(&header.entry); toggling->dir_created) {
    toggling->dir = {};
  }
  return header;
}

}  // namespace

// A header may be followed by a second one that differs only in the identities of the files it
// created. Both are reduced to their form before creation and compared as bytes, nonce included.
// When they agree, the second replaces the first and size spans both. Identities have a fixed
// width, so a 100-byte header gives a size of 200.
bool DecodeJournalHeaders(std::string_view bytes, JournalHeader& header, std::size_t& size) {
  if (!DecodeJournalHeader(bytes, header, size)) return false;
  const std::string first = EncodeJournalHeader(BeforeCreation(header));
  if (first != bytes.substr(0, size)) return true;  // no created file waits for its identity
  JournalHeader told;
  std::size_t told_size = 0;
  // Without a matching second header the first one stands, its identities still 0 0, and this is
  // not an error. A repeat that adds no identity is not counted into size either.
  if (!DecodeJournalHeader(bytes.substr(size), told, told_size) ||
      EncodeJournalHeader(BeforeCreation(told)) != first || EncodeJournalHeader(told) == first) {
    return true;
  }
  header = std::move(told);
  size += told_size;
  return true;
}

bool IsOlderJournal(std::string_view bytes, std::uint32_t& base) {
  if (!bytes.starts_with(kOlderJournalMagic) && !bytes.starts_with(kPreviousJournalMagic) &&
      !bytes.starts_with(kJournal4Magic)) {
    return false;
  }
  // Its header is this one's but for the magic.
  std::string current(bytes.substr(0, kJournalHeaderBytes + kMaxJournalBodyBytes));
  current.replace(0, kJournalMagic.size(), kJournalMagic);
  JournalHeader header;
  std::size_t size = 0;
  if (!DecodeJournalHeader(current, header, size)) return false;
  // Written only once the header has passed its checksum, so base keeps its old value when the
  // result is false.
  base = header.base;
  return true;
}

// Counts the pages that the bytes from start up to but not including end touch, partial ones too.
// With 4096-byte pages, 100 to 8193 gives 8192 / 4096 - 0 + 1 = 3. The test for an empty range
// also keeps end - 1 from wrapping at 0.
std::uint64_t JournalPageCount(std::uint64_t start, std::uint64_t end) {
  if (end <= start) return 0;
  return (end - 1) / kJournalPageBytes - start / kJournalPageBytes + 1;
}

// Page 0 begins at start itself, which may lie inside a page; later ones begin on page boundaries.
// With 4096-byte pages and a start of 5000, page 1 begins at (1 + 1) * 4096 = 8192.
std::uint64_t JournalPageStart(std::uint64_t start, std::uint64_t i) {
  return i == 0 ? start : (start / kJournalPageBytes + i) * kJournalPageBytes;
}

// Digests bytes page by page, where first is the file offset of bytes[0]. Pages are aligned to the
// file and not to the buffer, so the first and last pieces may be short. With 4096-byte pages,
// 4000 bytes at offset 5000 split into 0 to 3192 and 3192 to 4000.
std::vector<std::uint64_t> JournalPageDigests(std::uint64_t first, std::string_view bytes,
                                              std::uint32_t nonce) {
  std::vector<std::uint64_t> digests;
  const std::uint64_t count = JournalPageCount(first, first + bytes.size());
  digests.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t start = JournalPageStart(first, i) - first;
    const std::uint64_t end =
        std::min<std::uint64_t>(JournalPageStart(first, i + 1) - first, bytes.size());
    digests.push_back(DigestOf(
        bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)),
        nonce));
  }
  return digests;
}

// All the ends go before any digest, so that JournalWritesBytes can work out the full length from
// the front of the list. The starts are not stored; the reader must supply them in the same file
// order.
std::string EncodeJournalWrites(const JournalWrites& writes, std::uint32_t nonce) {
  std::string out;
  for (const JournalWrites::File& file : writes.files) AppendU64(out, file.end);
  for (const JournalWrites::File& file : writes.files) {
    for (std::uint64_t digest : file.pages) AppendU64(out, digest);
  }
  // The checksum is computed before it is appended, so it covers everything in out up to this
  // point and not itself.
  AppendU32(out, Checksum(out, nonce));
  return out;
}

// Returns the encoded length, or 0 when the ends cannot be right. With 4096-byte pages, starts 0
// and 5000 and ends 5000 and 5000 give 2 + 0 pages, so 16 + 16 + 4 = 36 bytes.
std::size_t JournalWritesBytes(std::span<const std::uint64_t> starts, std::string_view ends) {
  if (ends.size() < 8 * starts.size()) return 0;
  Reader in(ends);
  std::uint64_t pages = 0;
  for (std::uint64_t start : starts) {
    const std::uint64_t end = in.Unsigned(8);
    if (end < start) return 0;
    pages += JournalPageCount(start, end);
    // Tested after each file, which bounds the total before a damaged end can make a caller ask
    // for a huge buffer.
    if (pages > kMaxJournalPages) return 0;
  }
  return static_cast<std::size_t>(8 * starts.size() + 8 * pages + 4);
}

// Page counts are derived from starts and the decoded ends, so a wrong start shifts where the
// checksum is looked for. When the result is false, writes may still hold decoded values and must
// not be used.
bool DecodeJournalWrites(std::string_view bytes, std::span<const std::uint64_t> starts,
                         std::uint32_t nonce, JournalWrites& writes) {
  writes = JournalWrites();
  const std::size_t size = JournalWritesBytes(starts, bytes);
  if (size == 0 || bytes.size() < size) return false;
  Reader in(bytes.substr(0, size));
  for (std::size_t i = 0; i < starts.size(); ++i) writes.files.push_back({in.Unsigned(8), {}});
  for (std::size_t i = 0; i < starts.size(); ++i) {
    JournalWrites::File& file = writes.files[i];
    const std::uint64_t count = JournalPageCount(starts[i], file.end);
    file.pages.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t p = 0; p < count; ++p) file.pages.push_back(in.Unsigned(8));
  }
  // Taken before the checksum is read, since reading it moves the offset past the bytes it covers.
  const std::size_t covered = in.offset();
  return in.ok() &&
         static_cast<std::uint32_t>(in.Unsigned(4)) == Checksum(bytes.substr(0, covered), nonce);
}

std::string EncodeJournalErasures(const std::vector<TicToErase>& tics, std::uint32_t nonce) {
  std::string out;
  AppendU64(out, kJournalErasuresMark);
  AppendU32(out, static_cast<std::uint32_t>(tics.size()));
  for (const TicToErase& tic : tics) {
    PutText(out, tic.name);
    AppendU64(out, tic.identity.device);
    AppendU64(out, tic.identity.inode);
    AppendU64(out, tic.identity.size);
    AppendU64(out, tic.identity.digest);
  }
  AppendU32(out, Checksum(out, nonce));
  return out;
}

// Bytes after the list are ignored, which ReadJournalErasures relies on: it passes a buffer sized
// for the longest possible names.
bool DecodeJournalErasures(std::string_view bytes, std::uint32_t nonce,
                           std::vector<TicToErase>& tics) {
  tics.clear();
  Reader in(bytes);
  if (in.Unsigned(8) != kJournalErasuresMark) return false;
  const std::uint64_t count = in.Unsigned(4);
  if (!in.ok() || count > kMaxJournalErasures) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The length is read by itself and not through Text(), so that the limit on names is applied
    // before the bytes are taken.
    const std::uint64_t length = in.Unsigned(4);
    if (!in.ok() || length > kMaxJournalErasureName) return false;
    TicToErase& tic = tics.emplace_back();
    tic.name = in.Bytes(static_cast<std::size_t>(length));
    tic.identity.device = in.Unsigned(8);
    tic.identity.inode = in.Unsigned(8);
    tic.identity.size = in.Unsigned(8);
    tic.identity.digest = in.Unsigned(8);
  }
  const std::size_t covered = in.offset();
  const auto checksum = static_cast<std::uint32_t>(in.Unsigned(4));
  if (!in.ok() || checksum != Checksum(bytes.substr(0, covered), nonce)) {
    tics.clear();
    return false;
  }
  return true;
}

// The length after the mark counts the body alone, while the checksum covers the mark, the length
// and the body. No role is written, since the decoder derives it from the base.
std::string EncodeJournalJoin(const JournalJoin& join, std::uint32_t nonce) {
  std::string body;
  AppendU32(body, join.base);
  PutText(body, join.base_image);
  AppendU8(body, join.dir_place == FileBaseRecord::DirPlace::kDownloadPath ? 1 : 0);
  AppendU8(body, join.dir.created ? 1 : 0);
  PutIdentity(body, join.dir.identity);
  AppendU64(body, join.dir.length);
  PutText(body, join.dir.tail);
  std::string out;
  AppendU64(out, kJournalJoinMark);
  AppendU32(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  AppendU32(out, Checksum(out, nonce));
  return out;
}

// Needs just the first 12 bytes, so a caller can learn how much to read. A body of 60 bytes gives
// 12 + 60 + 4 = 76; 0 means no join starts here.
std::size_t JournalJoinBytes(std::string_view head) {
  if (head.size() < 12) return 0;
  Reader in(head.substr(0, 12));
  if (in.Unsigned(8) != kJournalJoinMark) return 0;
  const std::uint64_t length = in.Unsigned(4);
  if (length > kMaxJournalJoinBytes) return 0;
  return static_cast<std::size_t>(12 + length + 4);
}

bool DecodeJournalJoin(std::string_view bytes, std::uint32_t nonce, JournalJoin& join) {
  join = JournalJoin();
  const std::size_t size = JournalJoinBytes(bytes);
  if (size == 0 || bytes.size() < size) return false;
  // Everything but the trailing 4-byte checksum. Cutting it off here also lets AtEnd() below prove
  // that the fields fill the body exactly.
  const std::string_view covered = bytes.substr(0, size - 4);
  Reader check(bytes.substr(size - 4, 4));
  if (static_cast<std::uint32_t>(check.Unsigned(4)) != Checksum(covered, nonce)) return false;
  Reader in(covered.substr(12));
  join.base = static_cast<std::uint32_t>(in.Unsigned(4));
  join.base_image = in.Text();
  join.dir_place =
      in.Flag() ? FileBaseRecord::DirPlace::kDownloadPath : FileBaseRecord::DirPlace::kDataPath;
  // Base 0 stands for the extended file, any other number for a base's directory.
  join.dir.role = join.base == 0 ? FileRole::kExtended : FileRole::kBaseDir;
  join.dir.created = in.Flag();
  join.dir.identity = in.Identity();
  join.dir.length = in.Unsigned(8);
  join.dir.tail = in.Text();
  // The tail must fit in the recorded length, and a join for base 0 may neither create its file
  // nor carry a base image.
  return in.ok() && in.AtEnd() && join.dir.tail.size() <= join.dir.length &&
         (join.base > 0 || (!join.dir.created && join.base_image.empty()));
}

// The first record, the count, the bits, the key and the checksum: 24 bytes besides the bits.
std::size_t JournalBlockBytes(std::uint32_t count) {
  return 8 + 4 + JournalBitsBytes(count) + 8 + 4;
}

// The bits are written without a length of their own, so block.bits must hold exactly
// JournalBitsBytes(block.count) bytes, or the decoder will look for the key in the wrong place.
std::string EncodeJournalBlock(const JournalBlock& block, std::uint32_t nonce) {
  std::string out;
  out.reserve(JournalBlockBytes(block.count));
  AppendU64(out, block.first);
  AppendU32(out, block.count);
  out.append(reinterpret_cast<const char*>(block.bits.data()), block.bits.size());
  AppendU64(out, block.key);
  AppendU32(out, Checksum(out, nonce));
  return out;
}

bool DecodeJournalBlock(std::string_view bytes, std::uint32_t nonce, JournalBlock& block,
                        std::size_t& size) {
  Reader in(bytes);
  block.first = in.Unsigned(8);
  block.count = static_cast<std::uint32_t>(in.Unsigned(4));
  // The count is checked before it is used to size the bits. An empty block is refused, which also
  // keeps a run of zero bytes from passing as one.
  if (!in.ok() || block.count == 0 || block.count > kMaxJournalBlockRecords) return false;
  std::string_view bits = in.Bytes(JournalBitsBytes(block.count));
  block.key = in.Unsigned(8);
  const std::size_t covered = in.offset();
  const std::uint32_t checksum = static_cast<std::uint32_t>(in.Unsigned(4));
  if (!in.ok() || checksum != Checksum(bytes.substr(0, covered), nonce)) return false;
  // The bits are copied only after the checksum has matched. The first record, count and key are
  // set earlier, so block is not to be used when the result is false.
  block.bits.assign(bits.begin(), bits.end());
  size = in.offset();
  return true;
}

// The size of bytes on entry is the number wanted, and on return it is the number got. Reaching
// the end of the journal is not a failure, so callers must check the size themselves; false means
// the read reported an error.
bool ReadJournalAt(const JournalReadAt& journal, std::uint64_t offset, std::string& bytes) {
  std::size_t got = 0;
  const int err =
      journal(offset, std::as_writable_bytes(std::span(bytes.data(), bytes.size())), got);
  bytes.resize(got);
  return err == 0;
}

std::string EncodeJournalBatchErasures(const std::vector<BatchErasure>& files,
                                       std::uint32_t nonce) {
  std::string out;
  AppendU64(out, kJournalBatchErasuresMark);
  AppendU32(out, static_cast<std::uint32_t>(files.size()));
  for (const BatchErasure& file : files) {
    AppendU32(out, file.base);
    AppendU8(out, file.listing);
    PutText(out, file.name);
    AppendU64(out, file.identity.device);
    AppendU64(out, file.identity.inode);
    AppendU64(out, file.identity.size);
    AppendU64(out, file.identity.digest);
  }
  AppendU32(out, Checksum(out, nonce));
  return out;
}

// Gives an upper bound and not the exact length, because names vary. With a name limit of 255, two
// files give 12 + 2 * (41 + 255) + 4 = 608. A read of that many bytes may therefore come back
// short or run into what follows the list.
std::size_t JournalBatchErasuresBytes(std::string_view head) {
  if (head.size() < 12) return 0;
  Reader in(head.substr(0, 12));
  if (in.Unsigned(8) != kJournalBatchErasuresMark) return 0;
  const std::uint64_t count = in.Unsigned(4);
  if (!in.ok() || count > kMaxJournalBatchErasures) return 0;
  // The most a list of count files may hold; a shorter one ends before.
  return 12 + static_cast<std::size_t>(count) * (4 + 1 + 4 + kMaxJournalErasureName + 4 * 8) + 4;
}

// The true length comes back in size, so the caller can go on right after the list. On failure
// files is left empty and size untouched.
bool DecodeJournalBatchErasures(std::string_view bytes, std::uint32_t nonce,
                                std::vector<BatchErasure>& files, std::size_t& size) {
  files.clear();
  Reader in(bytes);
  if (in.Unsigned(8) != kJournalBatchErasuresMark) return false;
  const std::uint64_t count = in.Unsigned(4);
  if (!in.ok() || count > kMaxJournalBatchErasures) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    BatchErasure& file = files.emplace_back();
    file.base = static_cast<std::uint32_t>(in.Unsigned(4));
    file.listing = static_cast<std::uint8_t>(in.Unsigned(1));
    const std::uint64_t length = in.Unsigned(4);
    if (!in.ok() || length > kMaxJournalErasureName) {
      files.clear();
      return false;
    }
    file.name = in.Bytes(static_cast<std::size_t>(length));
    file.identity.device = in.Unsigned(8);
    file.identity.inode = in.Unsigned(8);
    file.identity.size = in.Unsigned(8);
    file.identity.digest = in.Unsigned(8);
  }
  const std::size_t covered = in.offset();
  const auto checksum = static_cast<std::uint32_t>(in.Unsigned(4));
  if (!in.ok() || checksum != Checksum(bytes.substr(0, covered), nonce)) {
    files.clear();
    return false;
  }
  size = covered + 4;
  return true;
}

// Neither image carries a length, so old_bytes and new_bytes must each be file_entry::kSize bytes
// long. The reader steps through the list by that fixed size.
std::string EncodeJournalOverwrites(const std::vector<JournalOverwrite>& records,
                                    std::uint32_t nonce) {
  std::string out;
  AppendU64(out, kJournalOverwritesMark);
  AppendU32(out, static_cast<std::uint32_t>(records.size()));
  for (const JournalOverwrite& record : records) {
    AppendU64(out, record.record);
    out += record.old_bytes;
    out += record.new_bytes;
  }
  AppendU32(out, Checksum(out, nonce));
  return out;
}

// Records have a fixed size, so the exact length follows from the count and a shorter read is
// refused. An empty list is refused too. size is set before the checksum is tested and counts only
// when the result is true.
bool ReadJournalOverwrites(const JournalReadAt& journal, std::uint64_t offset, std::uint32_t nonce,
                           std::vector<JournalOverwrite>& records, std::size_t& size) {
  records.clear();
  // The mark and the count, which bounds the list's length.
  constexpr std::size_t kHeadBytes = 8 + 4;
  constexpr std::size_t kRecordBytes = 8 + 2 * file_entry::kSize;
  std::string bytes(kHeadBytes, '\0');
  if (!ReadJournalAt(journal, offset, bytes) || bytes.size() < kHeadBytes) return false;
  Reader head(bytes);
  if (head.Unsigned(8) != kJournalOverwritesMark) return false;
  const std::uint64_t count = head.Unsigned(4);
  if (count == 0 || count > kMaxJournalOverwrites) return false;
  size = kHeadBytes + static_cast<std::size_t>(count) * kRecordBytes + 4;
  bytes.assign(size, '\0');
  // Reads again from the mark and not from where the head ended, because the checksum covers the
  // head as well.
  if (!ReadJournalAt(journal, offset, bytes) || bytes.size() != size) return false;
  Reader in(bytes);
  in.Unsigned(8);
  in.Unsigned(4);
  for (std::uint64_t i = 0; i < count; ++i) {
    JournalOverwrite& record = records.emplace_back();
    record.record = in.Unsigned(8);
    record.old_bytes = in.Bytes(file_entry::kSize);
    record.new_bytes = in.Bytes(file_entry::kSize);
  }
  const std::size_t covered = in.offset();
  const bool whole = in.ok() && static_cast<std::uint32_t>(in.Unsigned(4)) ==
                                    Checksum(std::string_view(bytes).substr(0, covered), nonce);
  if (!whole) records.clear();
  return whole;
}

// Reads the most that count files could need, then lets the decoder find the real end. A short
// read is fine here, and the mark is left for the decoder to test.
bool ReadJournalErasures(const JournalReadAt& journal, std::uint64_t offset, std::uint32_t nonce,
                         std::vector<TicToErase>& tics) {
  // The mark and the count, which bounds the list's length.
  constexpr std::size_t kHeadBytes = 8 + 4;
  std::string bytes(kHeadBytes, '\0');
  if (!ReadJournalAt(journal, offset, bytes) || bytes.size() < kHeadBytes) return false;
  const std::uint64_t count = Reader(std::string_view(bytes).substr(8)).Unsigned(4);
  if (count > kMaxJournalErasures) return false;
  bytes.assign(
      kHeadBytes + static_cast<std::size_t>(count) * (4 + kMaxJournalErasureName + 4 * 8) + 4,
      '\0');
  if (!ReadJournalAt(journal, offset, bytes)) return false;
  return DecodeJournalErasures(bytes, nonce, tics);
}

// Hands out blocks as long as each starts at the record where the last one stopped: after a block
// of 50 records from 100, the next must start at 150. The end is final, but after kUnreadable the
// position has not moved, so another call tries the same block again.
JournalBlockReader::Step JournalBlockReader::Next(JournalBlock& block) {
  if (ended_) return Step::kEnd;
  // The block's first record and its record count, which says how long the block is.
  constexpr std::size_t kHeadBytes = 8 + 4;
  bytes_.assign(kHeadBytes, '\0');
  if (!ReadJournalAt(journal_, offset_, bytes_)) return Step::kUnreadable;
  std::uint64_t count = 0;
  // A head cut short by the end of the journal leaves count at 0, which is treated as the end
  // below.
  if (bytes_.size() == kHeadBytes) count = Reader(std::string_view(bytes_).substr(8)).Unsigned(4);
  if (count == 0 || count > kMaxJournalBlockRecords) {
    ended_ = true;
    return Step::kEnd;
  }
  bytes_.resize(JournalBlockBytes(static_cast<std::uint32_t>(count)));
  // A block cut off by the end of the journal comes back short and then fails to decode, so it
  // counts as the end and not as a read error.
  if (!ReadJournalAt(journal_, offset_, bytes_)) return Step::kUnreadable;
  std::size_t size = 0;
  if (!DecodeJournalBlock(bytes_, nonce_, block, size) || block.first != next_record_) {
    ended_ = true;  // torn, another header's, or out of order: the end
    return Step::kEnd;
  }
  offset_ += size;
  next_record_ += block.count;
  return Step::kBlock;
}

namespace {

// Uses a fixed seed of 0, since a frame is read before any header and so before any nonce is
// known. The 16 bytes are the magic and the length, 8 each.
std::uint32_t SectionCheck(std::string_view first16) {
  Digest digest(0);
  digest.Add(first16);
  return static_cast<std::uint32_t>(digest.Value());
}

}  // namespace

std::string EncodeJournalSection(std::uint64_t length) {
  std::string out(kJournalSectionMagic);
  AppendU64(out, length);
  AppendU32(out, SectionCheck(out));
  return out;
}

// Follows the frames from one to the next by their lengths. With 20-byte frames, a length of 100
// at offset 0 gives the section 20 to 120 and the next frame at 120. An empty journal yields no
// sections and still succeeds; false means a read failed.
bool ReadJournalSections(const JournalReadAt& journal, std::vector<JournalSection>& sections) {
  sections.clear();
  std::uint64_t at = 0;
  while (sections.size() < kMaxJournalSections) {
    std::string frame(kJournalSectionBytes, '\0');
    if (!ReadJournalAt(journal, at, frame)) return false;
    if (at == 0 && !frame.empty() && !frame.starts_with(kJournalSectionMagic)) {
      sections.push_back({0, ~std::uint64_t{0}});  // one base's journal, unframed
      return true;
    }
    if (frame.size() < kJournalSectionBytes || !frame.starts_with(kJournalSectionMagic)) break;
    std::uint64_t length = GetLittleEndian(frame.data() + 8, 8);
    const auto check = static_cast<std::uint32_t>(GetLittleEndian(frame.data() + 16, 4));
    // A length that fails its check is treated like 0, the open length: the section then runs to
    // the end of the journal.
    if (check != SectionCheck(std::string_view(frame).substr(0, 16))) length = 0;
    const std::uint64_t from = at + kJournalSectionBytes;
    // The second test keeps from + length from wrapping. A section without a usable end must be
    // the last, as nothing tells where another frame would start.
    if (length == 0 || length > ~std::uint64_t{0} - from) {
      sections.push_back({from, ~std::uint64_t{0}});
      break;
    }
    sections.push_back({from, from + length});
    at = from + length;
  }
  return true;
}

// The returned reader holds its own copies of journal and section. Offsets count from the
// section's start, and reads are cut at its end so they cannot run into the next frame. In the
// section 20 to 120, 30 bytes asked for at 90 become 10 bytes read at 110.
JournalReadAt SectionOf(const JournalReadAt& journal, JournalSection section) {
  return [journal, section](std::uint64_t offset, std::span<std::byte> into, std::size_t& count) {
    count = 0;
    const std::uint64_t length = section.end - section.offset;
    // At or past the section's end this reports success with 0 bytes, just as the end of a journal
    // looks to ReadJournalAt.
    if (offset >= length) return 0;
    if (into.size() > length - offset) into = into.first(static_cast<std::size_t>(length - offset));
    return journal(section.offset + offset, into, count);
  };
}

}  // namespace bbs
