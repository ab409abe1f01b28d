#pragma once

// The bytes of BBSTOOLS.JNL, the journal of the file bases being changed (journal.h): ECHOFILER's
// journal is one base's, from its header on; ROMFILER's is a batch of bases as one, its header
// naming EXTENDED.DAT and each base joining it (JournalJoin below); SHELVER's holds the bases of
// a batch, each a section behind its frame (kJournalSectionMagic below), and each section is one
// base's journal as below.
//
// Integers are little-endian; a text is a u32 length and its bytes. Every checksum is the low
// 32 bits of a Digest seeded with the header's nonce, so a block or slot left over from an
// earlier header (a journal not emptied) never passes for one of the current header's.
//
//   header  "BBSJNL4" NUL, u32 body length, u32 nonce, u32 checksum of the body
//   body    u8 kind (1 appending, 2 toggling, 3 appending that bases join: base 0, no record,
//           EXTENDED.DAT its one file), u32 base number, text the base's FBASES.DAT
//           record as the run read it (which names the base's files), u8 where the .DIR file
//           is (0 the data directory, 1 the base's download path), FBASES.DAT's identity (u64
//           device, u64 inode: which file it is on the host, never 0 0), then
//           appending: u8 file count (1 or 2); per file: u8 role (1 the base's .DIR file,
//                      2 EXTENDED.DAT), u8 created, its identity, u64 length at the start,
//                      text tail (the bytes of a partial record at its end, which the first
//                      append writes over); then u8 listing (1: the base erases its FILES.BBS
//                      when complete, 2: its DESCRIPT.ION, 3: TIC files, 0: none)
//           toggling:  u8 created (the .DIR file was made empty by the run), the .DIR file's
//                      identity, u8 ACS set, text the ACS field set
//           A created file's identity is 0 0 in the header written before the file is made;
//           once it is made, and before anything is written to it, the same header follows
//           with the file's identity in it (DecodeJournalHeaders), and what follows the header
//           follows that one.
//   then    appending: the announcements of the base's writes (JournalWrites), one after the
//                      other: per file the length the run writes it to, then the Digest of each
//                      4 KiB page of the file that it writes, a u32 checksum of it all; each
//                      but the last announces kJournalAnnouncementBytes or more
//           toggling:  blocks, in order of their records; each: u64 first record, u32 record
//                      count, the offline bits the records had (record first + i in bit i % 8
//                      of byte i / 8), u64 RecordsKey of the records as the run writes them, u32
//                      checksum of the block's bytes before it
//
//           appending with records rewritten in place (--update): after the announcements,
//                      once the appended records are written and synced, the lists of the
//                      .DIR records rewritten (JournalOverwrite below), each on disk before its
//                      records are rewritten
//           appending with TIC files: after the announcements (and the rewritten records), once the
//           base's records are
//                      all written and synced and before the first TIC is erased, the
//                      erasures: u64 all ones (an announcement's end no file reaches), u32
//                      count, per TIC its name (a text), u64 device, u64 inode, u64 size and
//                      u64 Digest of its bytes as the run read them; u32 checksum of the bytes
//                      before it
//
// The header and what follows it are written, and synced, before any record they cover. A
// torn header names nothing (the base was not changed yet); a torn block ends the blocks; a torn
// announcement means that no record was written; a torn list of erasures means that no TIC was
// erased yet.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/format/listing_file.h"
#include "common/format/records.h"
#include "common/format/tic_file.h"
#include "common/util/digest.h"

namespace bbs {

// What proves a block of .DIR records as SHELVER wrote them, cheaply beside reading and writing
// them: a hash of three 8-byte words of each record, the two at its start (the file name and the
// start of the description) and the one that ends with its status byte (the last byte of the
// upload date, the upload day number, the extended description pointer and the status). A
// deleted or inserted entry, another entry in its place or a status changed by hand changes it;
// an edit of another field in place does not.
class RecordsKey {
 public:
  static constexpr std::size_t kRecordBytes = file_entry::kSize;
  static constexpr std::size_t kWordBytes = 8;
  static constexpr std::size_t kStatusWord = file_entry::kStatusOffset + 1 - kWordBytes;
  static constexpr std::size_t kStatusInWord = file_entry::kStatusOffset - kStatusWord;
  explicit RecordsKey(std::uint64_t seed) : seed_(seed) {}
  // One record of kRecordBytes as written; flip_status is what is still to be flipped in its
  // status byte before it is written. Each record's words are hashed with its place in the block
  // apart from the others, and the hashes summed, so that records go through at the speed they
  // are read.
  void AddRecord(const std::byte* record, std::uint8_t flip_status = 0) {
    const std::uint64_t last = LittleEndianWord(record + kStatusWord) ^
                               (std::uint64_t{flip_status} << (8 * kStatusInWord));
    const std::uint64_t mixed =
        LittleEndianWord(record + file_entry::kNameOffset) ^
        std::rotl(LittleEndianWord(record + file_entry::kNameOffset + kWordBytes), 21) ^
        std::rotl(last, 42);
    std::uint64_t hash = (mixed ^ (seed_ + count_ * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B185EBCA87ull;
    hash ^= hash >> 31;
    sum_ += hash;
    ++count_;
  }
  // Whole records.
  void Add(std::span<const std::byte> records) {
    for (std::size_t at = 0; at + kRecordBytes <= records.size(); at += kRecordBytes) {
      AddRecord(records.data() + at);
    }
  }
  void Add(std::string_view records) {
    Add(std::as_bytes(std::span(records.data(), records.size())));
  }
  std::uint64_t Value() const;

 private:
  std::uint64_t seed_;
  std::uint64_t sum_ = 0;
  std::uint64_t count_ = 0;  // records
};

inline constexpr std::string_view kJournalMagic("BBSJNL5\0", 8);
// The journals of earlier releases: the same header behind their own magic. Their bytes are not
// put back by this one: "BBSJNL2" (slots and blocks that announced no pages), "BBSJNL3" (identities
// that could be 0 0 and TIC erasures listed by name alone), and "BBSJNL4" (one base a journal,
// never the sections of a batch).
inline constexpr std::string_view kOlderJournalMagic("BBSJNL2\0", 8);
inline constexpr std::string_view kPreviousJournalMagic("BBSJNL3\0", 8);
inline constexpr std::string_view kJournal4Magic("BBSJNL4\0", 8);

// A journal of a batch of bases (SHELVER's): the bases' journals one after the other, each a
// section behind its frame: "BBSJNL5+", u64 the section's bytes after the frame (0: it runs to
// the journal's end, as the last one does while it is written), u32 checksum of those 16 bytes
// (a Digest seeded 0). A frame is written with 0 when its base begins and again with its length
// when the next base begins, before anything of that base reaches the disk: a frame whose
// checksum fails is one being written again, and its section runs to the end. A journal that
// starts with a header has one section, the whole journal (an importer's).
inline constexpr std::string_view kJournalSectionMagic("BBSJNL5+", 8);
inline constexpr std::size_t kJournalSectionBytes = 8 + 8 + 4;
// The most sections a journal is read for: more than a batch holds.
inline constexpr std::size_t kMaxJournalSections = 1u << 14;
std::string EncodeJournalSection(std::uint64_t length);
// Where each base's journal lies in the journal: [offset, end), end ~0 for one that runs to the
// journal's end.
struct JournalSection {
  std::uint64_t offset = 0;
  std::uint64_t end = ~std::uint64_t{0};
};
inline constexpr std::size_t kJournalHeaderBytes = 8 + 4 + 4 + 4;
// A body holds one FBASES.DAT record, two tails of less than a record and short fields.
inline constexpr std::size_t kMaxJournalBodyBytes = 2048;
// The most records one block of a toggling journal may cover.
inline constexpr std::uint32_t kMaxJournalBlockRecords = 1u << 16;

enum class JournalKind : std::uint8_t { kAppending = 1, kStatus = 2 };
enum class FileRole : std::uint8_t { kBaseDir = 1, kExtended = 2 };

// Which file on the host: a copy of an installation, or a file put back from a backup, is
// another file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct JournalFile {
  FileRole role = FileRole::kBaseDir;
  bool created = false;
  FileIdentity identity;
  std::uint64_t length = 0;  // bytes when the base started
  std::string tail;          // the partial record at its end, written over by the first append
  // Where the run writes from: the start of the tail.
  std::uint64_t from() const { return length - tail.size(); }
};

// What putting back an importer's base needs: the record files it appends to, in the order
// they are put back, and the listing it erases once complete.
struct AppendingEntry {
  static constexpr JournalKind kKind = JournalKind::kAppending;
  std::vector<JournalFile> files;               // 1 or 2, each role once
  const ListingFile* erased_listing = nullptr;  // none: the base erases no listing
  // The journal of a batch of bases, one unit: its header names EXTENDED.DAT alone (base 0, no
  // base record, kind byte kJoinedKind), and each base joins it by a JournalJoin (below).
  bool joins = false;
};
inline constexpr std::uint8_t kJoinedKind = 3;

// What putting back a SHELVER base needs besides its blocks: its .DIR file and the ACS it set.
struct StatusEntry {
  static constexpr JournalKind kKind = JournalKind::kStatus;
  bool dir_created = false;  // the run made the .DIR file empty
  FileIdentity dir;
  bool acs_set = false;
  std::string acs;  // the 21 bytes of the ACS field it set
};

// A base's entry: its kind is the alternative held.
using JournalEntry = std::variant<AppendingEntry, StatusEntry>;

struct JournalHeader {
  std::uint32_t nonce = 0;
  std::uint32_t base = 0;
  std::string base_image;  // the base's FBASES.DAT record
  FileBaseRecord::DirPlace dir_place = FileBaseRecord::DirPlace::kDataPath;  // of the .DIR file
  FileIdentity fbases;
  JournalEntry entry;
};

// What an appending journal announces, in one write, before the records it covers are
// written: per file (in the header's order), the length the run writes it to and the Digest of
// each page it writes. A base's records are announced once, or, for a base of more than a few
// MiB, in several announcements one after the other, each taking each file on from where the
// one before ended (the first from JournalFile::from()). Pages are kJournalPageBytes of the
// file, counted from the one that holds the announcement's start to the one that holds end - 1;
// each digest covers the page's bytes from the file's from() (or the page's start, when later)
// up to end, the bytes of earlier announcements in that page included.
inline constexpr std::size_t kJournalPageBytes = 4096;
// The most pages a base's announcements may hold (8 GiB of records), so that they are read
// within bounds.
inline constexpr std::uint64_t kMaxJournalPages = 1u << 21;
// The fewest bytes an announcement but the last of a base announces (its files' together): the
// run announces what it holds once it holds this much, and its last announcement at the end.
inline constexpr std::uint64_t kJournalAnnouncementBytes = 512 * 1024;
struct JournalWrites {
  struct File {
    std::uint64_t end = 0;
    std::vector<std::uint64_t> pages;
  };
  std::vector<File> files;  // one per file of the header
};

// The pages of the bytes start..end (0 when end <= start).
std::uint64_t JournalPageCount(std::uint64_t start, std::uint64_t end);
// The offset where page i of a write from start begins (start itself for page 0).
std::uint64_t JournalPageStart(std::uint64_t start, std::uint64_t i);
// The digests of the pages of bytes, which the file holds from offset first on.
std::vector<std::uint64_t> JournalPageDigests(std::uint64_t first, std::string_view bytes,
                                              std::uint32_t nonce);

// u64 end per file, then the files' page digests in order, then a u32 checksum of them all.
std::string EncodeJournalWrites(const JournalWrites& writes, std::uint32_t nonce);
// The bytes to read for an announcement whose files start at starts, once its ends (the first
// 8 * starts.size() bytes) are known: 0 when they name more than kMaxJournalPages pages or end
// before a start.
std::size_t JournalWritesBytes(std::span<const std::uint64_t> starts, std::string_view ends);
// false when the announcement is torn or not this header's.
bool DecodeJournalWrites(std::string_view bytes, std::span<const std::uint64_t> starts,
                         std::uint32_t nonce, JournalWrites& writes);

struct JournalBlock {
  std::uint64_t first = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> bits;  // JournalBitsBytes(count) bytes
  std::uint64_t key = 0;           // RecordsKey of the records as written
};

// A block's offline bits: record first + i in bit i % 8 of byte i / 8.
constexpr std::size_t JournalBitsBytes(std::size_t count) { return (count + 7) / 8; }
inline void PackJournalBit(std::vector<std::uint8_t>& bits, std::size_t i, bool offline) {
  bits[i / 8] |= static_cast<std::uint8_t>(static_cast<unsigned>(offline) << (i % 8));
}
inline bool UnpackJournalBit(std::span<const std::uint8_t> bits, std::uint64_t i) {
  return ((bits[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1) != 0;
}

std::string EncodeJournalHeader(const JournalHeader& header);
// Decodes the header at the start of bytes; false when it is torn, damaged or not a journal.
// size is set to the header's bytes.
bool DecodeJournalHeader(std::string_view bytes, JournalHeader& header, std::size_t& size);
// The same, and then the header that follows it with a created file's identity when there is
// one (the same header, nonce and all, but for that identity, which is not 0 0): header is then
// that one, and size the bytes of both.
bool DecodeJournalHeaders(std::string_view bytes, JournalHeader& header, std::size_t& size);
// Whether bytes start with a whole header of an earlier release's journal (kOlderJournalMagic,
// kPreviousJournalMagic), which named a base it may have changed; base is set to its number.
bool IsOlderJournal(std::string_view bytes, std::uint32_t& base);

// The TIC files a complete base erases, at most kMaxJournalErasures of names of at most
// kMaxJournalErasureName bytes, each with what it was when the run read it, after the base's
// announcements; its first 8 bytes, all ones,
// read as the first file's end, name more pages than an announcement may (JournalWritesBytes
// answers 0), so the list is never taken for one. false when the list is torn, not this
// header's, or not there.
inline constexpr std::uint64_t kJournalErasuresMark = ~std::uint64_t{0};
inline constexpr std::uint32_t kMaxJournalErasures = 1u << 16;
inline constexpr std::size_t kMaxJournalErasureName = 255;
std::string EncodeJournalErasures(const std::vector<TicToErase>& tics, std::uint32_t nonce);
bool DecodeJournalErasures(std::string_view bytes, std::uint32_t nonce,
                           std::vector<TicToErase>& tics);

// What a batch of bases erases once every record of it is on disk (ECHOFILER's batch): each
// base's listing or the TICs it imported, each named by its base, the listing it is (its
// ListingFile's journal byte), its name in the base's download folder and what the file was when
// the run read it (a listing's digest is 0: only its device, inode and size are known). Written
// after the batch's last announcement, once its records are on disk, and on disk before the first
// is erased: with it the batch's bases are complete. u64 kJournalBatchErasuresMark, u32 count,
// then per file u32 base, u8 listing byte, text name, u64 device, inode, size, digest, then a u32
// checksum of the bytes before it. Read as an announcement's first end, the mark names more pages
// than one may hold, so the list is never taken for one. A restart of the batch (a join of base
// 0) follows the list of the bases before it once they are all erased.
inline constexpr std::uint64_t kJournalBatchErasuresMark = ~std::uint64_t{0} - 2;
struct BatchErasure {
  std::uint32_t base = 0;
  std::uint8_t listing = 0;  // ListingFile::journal_byte
  std::string name;
  TicIdentity identity;
  bool operator==(const BatchErasure&) const = default;
};
std::string EncodeJournalBatchErasures(const std::vector<BatchErasure>& files, std::uint32_t nonce);
// A batch's list holds at most kMaxJournalBatchErasures files. A base erases at most
// kMaxJournalErasures (its TICs, or its one listing), and a batch is committed at a base's end
// once its list would hold more than kMaxJournalBatchErasures - kMaxJournalErasures, so that no
// base joining it can take the list past its bound.
inline constexpr std::uint32_t kMaxJournalBatchErasures = 2 * kMaxJournalErasures;
// The bytes of the list whose first 12 bytes are head (its mark and count): 0 when they start no
// list, or one of more than kMaxJournalBatchErasures files.
std::size_t JournalBatchErasuresBytes(std::string_view head);
// false when bytes hold no whole list of this nonce's (bytes may run past its end).
bool DecodeJournalBatchErasures(std::string_view bytes, std::uint32_t nonce,
                                std::vector<BatchErasure>& files, std::size_t& size);

// A base joining a batch's journal (AppendingEntry::joins), written after what the bases before
// it wrote in the journal and before anything of this base is written: u64 kJournalJoinMark, u32
// body length, body (u32 base number, text its FBASES.DAT record, u8 where its .DIR file is, u8
// created, the .DIR file's identity, u64 its length at the base's start, text its tail), u32
// checksum of the bytes before it. Read as an announcement's first end, the mark names more
// pages than one may hold (JournalWritesBytes answers 0), so a join is never taken for one. The
// announcements after a join cover EXTENDED.DAT and then each joined .DIR file, in the order
// they joined. A base that creates its .DIR file writes its join (identity 0 0) and syncs it
// before the file is made, then the same join again with the file's identity; the second
// stands for the first.
inline constexpr std::uint64_t kJournalJoinMark = ~std::uint64_t{0} - 1;
inline constexpr std::size_t kMaxJournalJoinBytes = 2048;
// The most bases a batch's journal joins.
inline constexpr std::size_t kMaxJournalJoins = 256;
struct JournalJoin {
  std::uint32_t base = 0;
  std::string base_image;  // its FBASES.DAT record
  FileBaseRecord::DirPlace dir_place = FileBaseRecord::DirPlace::kDataPath;
  JournalFile dir;  // role kBaseDir
};
std::string EncodeJournalJoin(const JournalJoin& join, std::uint32_t nonce);
// The bytes of the join whose first 12 bytes are head: 0 when they start no join.
std::size_t JournalJoinBytes(std::string_view head);
// A join of base 0 starts the batch's journal again once the bases joined so far are on disk:
// its file is EXTENDED.DAT as it is then (role kExtended), and only the bases that join after it
// are the batch's. false when bytes hold no whole join of this nonce's.
bool DecodeJournalJoin(std::string_view bytes, std::uint32_t nonce, JournalJoin& join);

// A block's bytes for count records: 8 + 4 + JournalBitsBytes(count) + 8 + 4.
std::size_t JournalBlockBytes(std::uint32_t count);
std::string EncodeJournalBlock(const JournalBlock& block, std::uint32_t nonce);
// Decodes the block at the start of bytes, of at most kMaxJournalBlockRecords records; false
// when it is torn or not this header's.
bool DecodeJournalBlock(std::string_view bytes, std::uint32_t nonce, JournalBlock& block,
                        std::size_t& size);

// Reads the journal's bytes at offset: 0 or an errno value; count is short only at its end.
using JournalReadAt =
    std::function<int(std::uint64_t offset, std::span<std::byte> into, std::size_t& count)>;

// Reads up to bytes.size() of the journal at offset; bytes is cut to what was there. false when
// the journal could not be read.
bool ReadJournalAt(const JournalReadAt& journal, std::uint64_t offset, std::string& bytes);

// The .DIR records an importer's base rewrites in place (an entry updated, or taken offline),
// after the base's announcements, once its appended records are all written and synced, and
// before the first record is rewritten: u64 kJournalOverwritesMark, u32 count (at most
// kMaxJournalOverwrites), per record u64 its number, its 146 bytes as they were and its 146
// bytes as the run writes them; u32 checksum of the bytes before it. The new bytes themselves,
// not a Digest of them: a record holds what the run wrote, or part of it (a write cut short, a
// power cut that kept one of the two pages a record may lie in), when each of its bytes is the
// old one or the new one. A base rewrites more records in lists one after the other, each on
// disk before its records are rewritten. Read as an announcement's first end, the mark names
// more pages than one may hold (JournalWritesBytes answers 0), so a list is never taken for
// one; a list of TIC erasures follows the last.
inline constexpr std::uint64_t kJournalOverwritesMark = ~std::uint64_t{0} - 3;
inline constexpr std::uint32_t kMaxJournalOverwrites = 1024;
struct JournalOverwrite {
  std::uint64_t record = 0;
  std::string old_bytes;  // file_entry::kSize bytes each
  std::string new_bytes;
};
std::string EncodeJournalOverwrites(const std::vector<JournalOverwrite>& records,
                                    std::uint32_t nonce);
// The list at offset: false when there is no whole list of this header's there, or the
// journal could not be read; size is set to its bytes.
bool ReadJournalOverwrites(const JournalReadAt& journal, std::uint64_t offset, std::uint32_t nonce,
                           std::vector<JournalOverwrite>& records, std::size_t& size);

// The sections of the journal, in order: false when it could not be read. An empty journal has
// none.
bool ReadJournalSections(const JournalReadAt& journal, std::vector<JournalSection>& sections);
// The journal of one section: its offsets count from the section's start, and it ends with it.
JournalReadAt SectionOf(const JournalReadAt& journal, JournalSection section);

// The TIC files a complete base erases, from the list at offset (after the base's
// announcements), read within kMaxJournalErasures names: false when there is no whole list of
// this header's there, or the journal could not be read.
bool ReadJournalErasures(const JournalReadAt& journal, std::uint64_t offset, std::uint32_t nonce,
                         std::vector<TicToErase>& tics);

// The blocks of a toggling journal, one after the other from the end of its header, in two
// reads each (its first record and record count, which give its length; then the block), so
// that no read is longer than a block of kMaxJournalBlockRecords. The blocks end at the first
// one that is torn, not this header's, or not the next in order: they cover the records from 0
// on, each taking on where the one before ended.
class JournalBlockReader {
 public:
  JournalBlockReader(const JournalReadAt& journal, std::uint64_t offset, std::uint32_t nonce)
      : journal_(journal), offset_(offset), nonce_(nonce) {}
  enum class Step {
    kBlock,       // block is the next one
    kEnd,         // there are no more
    kUnreadable,  // the journal could not be read
  };
  Step Next(JournalBlock& block);

 private:
  const JournalReadAt& journal_;
  std::uint64_t offset_;
  std::uint32_t nonce_;
  std::uint64_t next_record_ = 0;
  bool ended_ = false;
  std::string bytes_;
};

}  // namespace bbs
