/*
 * Turns the pieces of a journal into bytes and back, and hashes them so that a torn or left-over
 * piece is noticed on reading. Each Encode function appends its fields to a string with a checksum
 * seeded by the nonce, and the matching Decode function reads the same fields in the same order
 * through Reader, so a change of layout has to be made on both sides. The header is decoded first,
 * because its nonce and size are needed to read what follows it. ReadJournalErasures and
 * JournalBlockReader fetch their pieces through the caller's read callback, first a fixed head
 * that holds a count, then the rest.
 */
#include "common/journal/journal_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "common/format/byte_codec.h"

namespace bbs {
namespace {

// The constants of xxHash64. They are part of the file format: with another value, the checksums
// and digests in journals already on disk no longer match. RecordsKey::AddRecord spells out the
// first two as literals.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

// The last mixing of a 64-bit hash, so that every input bit reaches every output bit.
std::uint64_t Avalanche(std::uint64_t hash) {
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

// Takes one 8-byte word into a lane. The arithmetic wraps modulo 2^64, which is well defined for
// unsigned integers and which the hash relies on.
std::uint64_t Round(std::uint64_t lane, std::uint64_t word) {
  lane += word * kPrime2;
  lane = std::rotl(lane, 31);
  return lane * kPrime1;
}

std::uint64_t Merge(std::uint64_t hash, std::uint64_t lane) {
  hash ^= Round(0, lane);
  return hash * kPrime1 + kPrime4;
}

// Keeps the low 32 bits of the digest. Because the nonce is the seed, the same bytes under another
// header's nonce give another checksum.
std::uint32_t Checksum(std::string_view bytes, std::uint32_t nonce) {
  return static_cast<std::uint32_t>(DigestOf(bytes, nonce));
}

void PutIdentity(std::string& out, const FileIdentity& identity) {
  AppendU64(out, identity.device);
  AppendU64(out, identity.inode);
}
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
    // A byte other than 0 or 1 marks the whole read as bad instead of counting as true, so the
    // caller has to look at ok() before it uses the result.
    if (value > 1) MarkBad();
    return value == 1;
  }
  // An entry's fields; false when they cannot be one (read past the end is left to ok()).
  bool Entry(AppendingEntry& entry) {
    const std::uint64_t count = Unsigned(1);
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
      // JournalFile::from() subtracts the tail's size from the length, so a longer tail would wrap
      // around to a huge offset.
      if (file.tail.size() > file.length) return false;
      // Each role may occur once, so with two files one is the .DIR file and the other
      // EXTENDED.DAT.
      for (const JournalFile& other : entry.files) {
        if (other.role == file.role) return false;
      }
      entry.files.push_back(std::move(file));
    }
    const auto listing = static_cast<std::uint8_t>(Unsigned(1));
    entry.erased_listing = ListingFileOfJournalByte(listing);
    // Byte 0 means no listing, for which a null pointer is right; with another byte a null pointer
    // means that the byte names no known listing.
    return listing == 0 || entry.erased_listing != nullptr;
  }
  // Has no values of its own to refuse: a bad flag or a short body shows in ok(), which
  // DecodeJournalHeader checks after this returns.
  bool Entry(TogglingEntry& entry) {
    entry.dir_created = Flag();
    entry.dir = Identity();
    entry.acs_set = Flag();
    entry.acs = Text();
    return true;
  }
};

// The order of the fields here is the one Reader::Entry expects; the overload is picked by the
// alternative that the header's variant holds.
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
void PutEntry(std::string& out, const TogglingEntry& entry) {
  AppendU8(out, entry.dir_created ? 1 : 0);
  PutIdentity(out, entry.dir);
  AppendU8(out, entry.acs_set ? 1 : 0);
  PutText(out, entry.acs);
}

}  // namespace

// The four lanes start from different values, so that the same word counts differently depending
// on the lane it falls in. The seed is also kept by itself, for streams too short to fill a
// stripe.
Digest::Digest(std::uint64_t seed) : seed_(seed) {
  lanes_[0] = seed + kPrime1 + kPrime2;
  lanes_[1] = seed + kPrime2;
  lanes_[2] = seed;
  lanes_[3] = seed - kPrime1;
}

void Digest::Stripe(const std::byte* bytes) {
  lanes_[0] = Round(lanes_[0], LittleEndianWord(bytes));
  lanes_[1] = Round(lanes_[1], LittleEndianWord(bytes + 8));
  lanes_[2] = Round(lanes_[2], LittleEndianWord(bytes + 16));
  lanes_[3] = Round(lanes_[3], LittleEndianWord(bytes + 24));
}

// Full stripes of 32 bytes go into the lanes and the rest waits in buffer_, so that after each
// call buffered_ is below 32. Adding 20 bytes and then 20 more fills the buffer with 12 of the
// second piece, hashes that stripe and keeps 8, just as one call with 40 bytes would.
void Digest::Add(std::span<const std::byte> bytes) {
  length_ += bytes.size();
  const std::byte* at = bytes.data();
  std::size_t left = bytes.size();
  if (buffered_ > 0) {
    std::size_t take = std::min(left, sizeof buffer_ - buffered_);
    std::memcpy(buffer_ + buffered_, at, take);
    buffered_ += take;
    at += take;
    left -= take;
    // The piece was used up without filling the buffer; going on would set buffered_ to 0 below
    // and lose what is waiting.
    if (buffered_ < sizeof buffer_) return;
    Stripe(buffer_);
    buffered_ = 0;
  }
  for (; left >= 32; at += 32, left -= 32) Stripe(at);
  if (left > 0) std::memcpy(buffer_, at, left);
  buffered_ = left;
}

// Works on a copy of the state, so it can be called in the middle of a stream. For 45 bytes, 32
// are in the lanes and the 13 buffered ones are mixed in as one word and five single bytes.
// Standard xxHash64 has a 4-byte step in between, so a library's version would not give the same
// values.
std::uint64_t Digest::Value() const {
  std::uint64_t hash;
  // Below 32 bytes no stripe has gone into the lanes, so the hash starts from the seed alone.
  if (length_ >= 32) {
    hash = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
           std::rotl(lanes_[3], 18);
    for (std::uint64_t lane : lanes_) hash = Merge(hash, lane);
  } else {
    hash = seed_ + kPrime5;
  }
  hash += length_;
  std::size_t at = 0;
  for (; at + 8 <= buffered_; at += 8) {
    hash ^= Round(0, LittleEndianWord(buffer_ + at));
    hash = std::rotl(hash, 27) * kPrime1 + kPrime4;
  }
  for (; at < buffered_; ++at) {
    hash ^= static_cast<unsigned char>(buffer_[at]) * kPrime5;
    hash = std::rotl(hash, 11) * kPrime1;
  }
  return Avalanche(hash);
}

std::uint64_t DigestOf(std::string_view bytes, std::uint64_t seed) {
  Digest digest(seed);
  digest.Add(bytes);
  return digest.Value();
}

// The sum does not depend on the order of adding, but each record's hash already includes its
// place, so two different records that change places still change the key. The number of records
// is mixed in as well.
std::uint64_t RecordsKey::Value() const {
  std::uint64_t hash = sum_ ^ (count_ * kPrime5) ^ seed_;
  return Avalanche(hash);
}

std::string EncodeJournalHeader(const JournalHeader& header) {
  std::string body;
  // The kind comes from the alternative held, so it cannot disagree with the entry written below.
  AppendU8(body, static_cast<std::uint8_t>(
                     std::visit([](const auto& entry) { return entry.kKind; }, header.entry)));
  AppendU32(body, header.base);
  PutText(body, header.base_image);
  AppendU8(body, header.dir_place == FileBaseRecord::DirPlace::kDownloadPath ? 1 : 0);
  PutIdentity(body, header.fbases);
  std::visit([&body](const auto& entry) { PutEntry(body, entry); }, header.entry);
  // The body is built first because its length and checksum stand before it. The checksum covers
  // the body only; the nonce takes part as its seed.
  std::string out(kJournalMagic);
  AppendU32(out, static_cast<std::uint32_t>(body.size()));
  AppendU32(out, header.nonce);
  AppendU32(out, Checksum(body, header.nonce));
  out += body;
  return out;
}

// Checks the fixed part, then the checksum, and only then takes the body apart. On false, header
// may be partly filled and size is left as it was, so neither may be used.
bool DecodeJournalHeader(std::string_view bytes, JournalHeader& header, std::size_t& size) {
  header = JournalHeader();
  if (bytes.size() < kJournalHeaderBytes || !bytes.starts_with(kJournalMagic)) return false;
  Reader fixed(bytes.substr(kJournalMagic.size(), 12));
  const std::uint64_t length = fixed.Unsigned(4);
  header.nonce = static_cast<std::uint32_t>(fixed.Unsigned(4));
  const std::uint32_t checksum = static_cast<std::uint32_t>(fixed.Unsigned(4));
  // The size check above keeps this subtraction from wrapping. The limit on the length refuses a
  // damaged length field before the body is hashed.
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
  } else if (kind == static_cast<std::uint8_t>(TogglingEntry::kKind)) {
    if (!in.Entry(header.entry.emplace<TogglingEntry>())) return false;
  } else {
    return false;
  }
  // The body has to be used up exactly: bytes left over after the entry are refused just like
  // missing ones.
  if (!in.ok() || !in.AtEnd()) return false;
  size = kJournalHeaderBytes + body.size();
  return true;
}

bool IsOlderJournal(std::string_view bytes, std::uint32_t& base) {
  if (!bytes.starts_with(kOlderJournalMagic)) return false;
  // Its header is this one's but for the magic.
  std::string current(bytes.substr(0, kJournalHeaderBytes + kMaxJournalBodyBytes));
  // Both magics are 8 bytes long, so nothing after them moves, and the checksum does not cover the
  // magic, so it still matches after the swap.
  current.replace(0, kJournalMagic.size(), kJournalMagic);
  JournalHeader header;
  std::size_t size = 0;
  if (!DecodeJournalHeader(current, header, size)) return false;
  base = header.base;
  return true;
}

std::uint64_t JournalPageCount(std::uint64_t start, std::uint64_t end) {
  if (end <= start) return 0;
  // Uses the last byte, end - 1, so that an end on a page boundary does not count the next page.
  // From 4000 to 4100 the bytes lie in pages 0 and 1, giving 2; from 0 to 4096 the result is 1.
  return (end - 1) / kJournalPageBytes - start / kJournalPageBytes + 1;
}

std::uint64_t JournalPageStart(std::uint64_t start, std::uint64_t i) {
  // Only page 0 can begin inside a page. From a start of 5000, page 0 begins at 5000 and page 1 at
  // 8192.
  return i == 0 ? start : (start / kJournalPageBytes + i) * kJournalPageBytes;
}

std::vector<std::uint64_t> JournalPageDigests(std::uint64_t first, std::string_view bytes,
                                              std::uint32_t nonce) {
  std::vector<std::uint64_t> digests;
  const std::uint64_t count = JournalPageCount(first, first + bytes.size());
  digests.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    // Offsets in the file become offsets in bytes by subtracting first. With first 4000 and 200
    // bytes, page 0 covers bytes 0 to 96 and page 1 covers 96 to 200, where the size cuts it
    // short.
    const std::uint64_t start = JournalPageStart(first, i) - first;
    const std::uint64_t end =
        std::min<std::uint64_t>(JournalPageStart(first, i + 1) - first, bytes.size());
    digests.push_back(DigestOf(
        bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)),
        nonce));
  }
  return digests;
}

std::string EncodeJournalWrites(const JournalWrites& writes, std::uint32_t nonce) {
  std::string out;
  // All the ends go before any digest, because a reader needs them to work out how many digests
  // follow.
  for (const JournalWrites::File& file : writes.files) AppendU64(out, file.end);
  for (const JournalWrites::File& file : writes.files) {
    for (std::uint64_t digest : file.pages) AppendU64(out, digest);
  }
  AppendU32(out, Checksum(out, nonce));
  return out;
}

std::size_t JournalWritesBytes(std::span<const std::uint64_t> starts, std::string_view ends) {
  if (ends.size() < 8 * starts.size()) return 0;
  Reader in(ends);
  std::uint64_t pages = 0;
  for (std::uint64_t start : starts) {
    const std::uint64_t end = in.Unsigned(8);
    if (end < start) return 0;
    pages += JournalPageCount(start, end);
    // Checked after each file, so that the sum stays far from overflowing even when a damaged end
    // names an enormous range.
    if (pages > kMaxJournalPages) return 0;
  }
  // Two files with 1 and 2 pages take 16 + 24 + 4 = 44 bytes. The checksum alone makes a valid
  // size at least 4, which leaves 0 free to mean refusal.
  return static_cast<std::size_t>(8 * starts.size() + 8 * pages + 4);
}

bool DecodeJournalWrites(std::string_view bytes, std::span<const std::uint64_t> starts,
                         std::uint32_t nonce, JournalWrites& writes) {
  writes = JournalWrites();
  // Checks the ends against the starts and the page limit before anything is reserved below. The
  // starts have to be those the announcement was written for, since the page counts come from them
  // and not from the bytes.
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
  // Taken before the checksum is read, as reading it moves the offset on; the checksum covers what
  // stands before it.
  const std::size_t covered = in.offset();
  return in.ok() &&
         static_cast<std::uint32_t>(in.Unsigned(4)) == Checksum(bytes.substr(0, covered), nonce);
}

// The caller keeps to kMaxJournalErasures and kMaxJournalErasureName: they are not checked here,
// and DecodeJournalErasures refuses a list beyond either.
std::string EncodeJournalErasures(const std::vector<std::string>& names, std::uint32_t nonce) {
  std::string out;
  AppendU64(out, kJournalErasuresMark);
  AppendU32(out, static_cast<std::uint32_t>(names.size()));
  for (const std::string& name : names) PutText(out, name);
  AppendU32(out, Checksum(out, nonce));
  return out;
}

bool DecodeJournalErasures(std::string_view bytes, std::uint32_t nonce,
                           std::vector<std::string>& names) {
  names.clear();
  Reader in(bytes);
  if (in.Unsigned(8) != kJournalErasuresMark) return false;
  const std::uint64_t count = in.Unsigned(4);
  // The count and each length are checked before they are used, because the checksum that vouches
  // for them can only be found after the last name.
  if (!in.ok() || count > kMaxJournalErasures) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t length = in.Unsigned(4);
    if (!in.ok() || length > kMaxJournalErasureName) return false;
    names.emplace_back(in.Bytes(static_cast<std::size_t>(length)));
  }
  const std::size_t covered = in.offset();
  const auto checksum = static_cast<std::uint32_t>(in.Unsigned(4));
  if (!in.ok() || checksum != Checksum(bytes.substr(0, covered), nonce)) {
    names.clear();
    return false;
  }
  return true;
}

std::size_t JournalBlockBytes(std::uint32_t count) {
  // The bits are rounded up to whole bytes: 10 records take 2 bytes of them, 26 in all. Widening
  // count first keeps the + 7 from wrapping in 32 bits.
  return 8 + 4 + (std::size_t{count} + 7) / 8 + 8 + 4;
}

std::string EncodeJournalBlock(const JournalBlock& block, std::uint32_t nonce) {
  std::string out;
  out.reserve(JournalBlockBytes(block.count));
  AppendU64(out, block.first);
  AppendU32(out, block.count);
  // The length of the bits is not stored; the decoder works it out from count, so bits has to hold
  // exactly (count + 7) / 8 bytes.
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
  // An empty block is refused, since it would cover no record and the records could not move on
  // past it.
  if (!in.ok() || block.count == 0 || block.count > kMaxJournalBlockRecords) return false;
  std::string_view bits = in.Bytes((std::size_t{block.count} + 7) / 8);
  block.key = in.Unsigned(8);
  const std::size_t covered = in.offset();
  const std::uint32_t checksum = static_cast<std::uint32_t>(in.Unsigned(4));
  if (!in.ok() || checksum != Checksum(bytes.substr(0, covered), nonce)) return false;
  // The bits are copied only once the checksum has matched; first, count and key are set earlier,
  // so block is to be used only on true.
  block.bits.assign(bits.begin(), bits.end());
  size = in.offset();
  return true;
}

// The size of bytes on entry is the number of bytes asked for. A short read at the journal's end
// still returns true, so callers have to check the size or decode what came.
bool ReadJournalAt(const JournalReadAt& journal, std::uint64_t offset, std::string& bytes) {
  std::size_t got = 0;
  const int err =
      journal(offset, std::as_writable_bytes(std::span(bytes.data(), bytes.size())), got);
  bytes.resize(got);
  return err == 0;
}

bool ReadJournalErasures(const JournalReadAt& journal, std::uint64_t offset, std::uint32_t nonce,
                         std::vector<std::string>& names) {
  // The mark and the count, which bounds the list's length.
  constexpr std::size_t kHeadBytes = 8 + 4;
  std::string bytes(kHeadBytes, '\0');
  if (!ReadJournalAt(journal, offset, bytes) || bytes.size() < kHeadBytes) return false;
  const std::uint64_t count = Reader(std::string_view(bytes).substr(8)).Unsigned(4);
  if (count > kMaxJournalErasures) return false;
  // Asks for the longest list that count names could make, as their lengths are not known yet: for
  // 2 names, 12 + 2 * 259 + 4 = 534 bytes. Getting fewer, or bytes of something after the list,
  // does no harm, because the decoder finds the list's end by itself.
  bytes.assign(kHeadBytes + static_cast<std::size_t>(count) * (4 + kMaxJournalErasureName) + 4,
               '\0');
  if (!ReadJournalAt(journal, offset, bytes)) return false;
  return DecodeJournalErasures(bytes, nonce, names);
}

// Moves on only past a whole block that is next in order. After kUnreadable the position is
// unchanged, so another call tries the same block again, whereas kEnd is final. The journal
// callback is held by reference and has to outlive the reader.
JournalBlockReader::Step JournalBlockReader::Next(JournalBlock& block) {
  if (ended_) return Step::kEnd;
  // The block's first record and its record count, which says how long the block is.
  constexpr std::size_t kHeadBytes = 8 + 4;
  bytes_.assign(kHeadBytes, '\0');
  if (!ReadJournalAt(journal_, offset_, bytes_)) return Step::kUnreadable;
  std::uint64_t count = 0;
  // With a short head count stays 0, so the plain end of the journal and a torn head both end the
  // blocks.
  if (bytes_.size() == kHeadBytes) count = Reader(std::string_view(bytes_).substr(8)).Unsigned(4);
  if (count == 0 || count > kMaxJournalBlockRecords) {
    ended_ = true;
    return Step::kEnd;
  }
  bytes_.resize(JournalBlockBytes(static_cast<std::uint32_t>(count)));
  if (!ReadJournalAt(journal_, offset_, bytes_)) return Step::kUnreadable;
  std::size_t size = 0;
  // The second read may come back short; the decoder then fails and the blocks end here too.
  if (!DecodeJournalBlock(bytes_, nonce_, block, size) || block.first != next_record_) {
    ended_ = true;  // torn, another header's, or out of order: the end
    return Step::kEnd;
  }
  offset_ += size;
  next_record_ += block.count;
  return Step::kBlock;
}

}  // namespace bbs
