// The journal of the base being changed: its bytes, torn and stale journals, and the journal a
// killed run leaves, found by the next run after the BBS and the sysop have changed the files.

#include "common/journal/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/format/listing_file.h"
#include "common/format/records.h"
#include "common/host/host.h"
#include "common/util/ascii.h"
#include "importers/echofiler.h"
#include "importers/romfiler.h"
#include "shelver/shelver.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/consistency.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/journals.h"
#include "tests/support/process_run.h"
#include "tests/support/reports.h"
#include "tests/support/sample_installation.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

JournalHeader Header(JournalKind kind) {
  JournalHeader header;
  header.nonce = 77;
  header.base = 7;
  header.base_image = Pattern(file_base::kSize);
  header.dir_place = FileBaseRecord::DirPlace::kDownloadPath;
  if (kind == JournalKind::kAppending) {
    AppendingEntry& appending = header.entry.emplace<AppendingEntry>();
    appending.files = {{FileRole::kBaseDir, true, {}, 0, ""},
                       {FileRole::kExtended, false, {3, 4}, 410, std::string("\x01\x02", 2)}};
    header.fbases = {1, 2};
    appending.erased_listing = &kFilesBbs;
  } else {
    StatusEntry& toggling = header.entry.emplace<StatusEntry>();
    toggling.dir = {5, 6};
    toggling.acs_set = true;
    toggling.acs = Pattern(21, 5);
  }
  return header;
}

TEST(JournalFormatTest, HeadersAnnouncementsAndBlocksReadBackAsWritten) {
  for (JournalKind kind : {JournalKind::kAppending, JournalKind::kStatus}) {
    JournalHeader decoded;
    std::size_t size = 0;
    const std::string bytes = EncodeJournalHeader(Header(kind));
    ASSERT_TRUE(DecodeJournalHeader(bytes + "more", decoded, size));
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(EncodeJournalHeader(decoded), bytes);
  }
  // An announcement: a .DIR file written from 1460 to 9000 (pages from the one holding 1460 to
  // the one holding 8999: three), EXTENDED.DAT not written.
  const std::vector<std::uint64_t> starts = {1460, 204};
  const std::string written = Pattern(9000 - 1460, 4);
  JournalWrites writes{{{9000, JournalPageDigests(1460, written, 77)}, {204, {}}}};
  ASSERT_EQ(writes.files[0].pages.size(), 3u);
  EXPECT_EQ(writes.files[0].pages[0], DigestOf(written.substr(0, 4096 - 1460), 77));
  EXPECT_EQ(writes.files[0].pages[2], DigestOf(written.substr(8192 - 1460), 77));
  const std::string announced = EncodeJournalWrites(writes, 77);
  EXPECT_EQ(JournalWritesBytes(starts, announced), announced.size());
  JournalWrites writes_back;
  ASSERT_TRUE(DecodeJournalWrites(announced, starts, 77, writes_back));
  EXPECT_EQ(writes_back.files[0].end, 9000u);
  EXPECT_EQ(writes_back.files[0].pages, writes.files[0].pages);
  EXPECT_TRUE(writes_back.files[1].pages.empty());
  JournalBlock block{1795, 13, {0xA5, 0x01}, 42};
  JournalBlock block_back;
  std::size_t size = 0;
  ASSERT_TRUE(DecodeJournalBlock(EncodeJournalBlock(block, 77), 77, block_back, size));
  EXPECT_EQ(size, JournalBlockBytes(13));
  EXPECT_EQ(block_back.first, 1795u);
  EXPECT_EQ(block_back.bits, (std::vector<std::uint8_t>{0xA5, 0x01}));
  EXPECT_EQ(block_back.key, 42u);
}

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// Journals on disk outlive the build that wrote them: the next release must read them as this
// one wrote them. A change made alike to an encoder and its decoder passes the round trips
// above, and fails here. Each hash has known answers, over the paths its code takes (no bytes,
// a tail shorter than a word, whole 32-byte stripes and a tail; a record key with and without
// the status bit still to flip).
TEST(JournalFormatTest, TheBytesAndHashesArePinned) {
  EXPECT_EQ(DigestOf("", 0), 0xef46db3751d8e999u);
  EXPECT_EQ(DigestOf("abc", 0), 0x44bc2cf5ad770999u);
  EXPECT_EQ(DigestOf("abc", 7), 0x9e755206156676d7u);
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>(i * 7 + 3);
  EXPECT_EQ(DigestOf(hundred, 77), 0x7b38a245acf84b59u);
  Digest pieces(77);
  pieces.Add(std::string_view(hundred).substr(0, 33));
  pieces.Add(std::string_view(hundred).substr(33));
  EXPECT_EQ(pieces.Value(), 0x7b38a245acf84b59u);

  std::string records(3 * file_entry::kSize, '\0');
  for (std::size_t i = 0; i < records.size(); ++i) records[i] = static_cast<char>(i * 13 + 1);
  RecordsKey key(77);
  key.Add(records);
  EXPECT_EQ(key.Value(), 0x85af74405595e2eeu);
  RecordsKey flipped(77);
  for (std::size_t r = 0; r < 3; ++r) {
    flipped.AddRecord(reinterpret_cast<const std::byte*>(records.data()) + r * file_entry::kSize,
                      file_entry::kStatusOffline);
  }
  EXPECT_EQ(flipped.Value(), 0x00123005098fa045u);

  JournalHeader toggling;
  toggling.nonce = 0x01020304;
  toggling.base = 2;
  toggling.base_image = "REC";
  toggling.fbases = {1, 2};
  StatusEntry& entry = toggling.entry.emplace<StatusEntry>();
  entry.dir = {5, 6};
  entry.acs_set = true;
  entry.acs = "s20";
  const std::string toggling_bytes = FromHex(
      "4242534a4e4c35003600000004030201366c248e0202000000030000005245430001000000000000000200"
      "00000000000000050000000000000006000000000000000103000000733230");
  EXPECT_EQ(EncodeJournalHeader(toggling), toggling_bytes);

  JournalHeader appending;
  appending.nonce = 0x01020304;
  appending.base = 3;
  appending.base_image = "REC";
  appending.dir_place = FileBaseRecord::DirPlace::kDownloadPath;
  appending.fbases = {1, 2};
  AppendingEntry& files = appending.entry.emplace<AppendingEntry>();
  files.files = {{FileRole::kBaseDir, true, {}, 0, ""},
                 {FileRole::kExtended, false, {3, 4}, 410, std::string("\x01\x02", 2)}};
  files.erased_listing = &kFilesBbs;
  const std::string appending_bytes = FromHex(
      "4242534a4e4c35005d000000040302015746b918010300000003000000524543010100000000000000020000"
      "0000000000020101000000000000000000000000000000000000000000000000000000000200030000000000"
      "000004000000000000009a0100000000000002000000010201");
  EXPECT_EQ(EncodeJournalHeader(appending), appending_bytes);
  for (const std::string& bytes : {toggling_bytes, appending_bytes}) {
    JournalHeader decoded;
    std::size_t size = 0;
    ASSERT_TRUE(DecodeJournalHeader(bytes, decoded, size));
    EXPECT_EQ(EncodeJournalHeader(decoded), bytes);
  }

  EXPECT_EQ(EncodeJournalBlock(JournalBlock{1795, 13, {0xA5, 0x01}, 42}, 0x01020304),
            FromHex("03070000000000000d000000a5012a00000000000000ec77cb0e"));
  EXPECT_EQ(EncodeJournalWrites(JournalWrites{{{9000, {11, 22, 33}}, {204, {}}}}, 0x01020304),
            FromHex("2823000000000000cc000000000000000b00000000000000160000000000000021000000000000"
                    "0004a16171"));
  EXPECT_EQ(
      EncodeJournalErasures({{"A.TIC", {1, 2, 3, 4}}, {"b.tic", {5, 6, 7, 8}}}, 0x01020304),
      FromHex("ffffffffffffffff0200000005000000412e54494301000000000000000200000000000000030000"
              "0000000000040000000000000005000000622e746963050000000000000006000000000000000700"
              "0000000000000800000000000000bb9d52ab"));
}

// A journal's bytes as put-back reads them: each read's length is noted, and every read from
// the one numbered fail_from (from 0) on fails.
struct JournalBytes {
  explicit JournalBytes(std::string journal, std::size_t fail = ~std::size_t{0})
      : bytes(std::move(journal)), fail_from(fail) {}
  std::string bytes;
  std::size_t fail_from;
  std::vector<std::size_t> reads;
  JournalReadAt ReadAt() {
    return [this](std::uint64_t offset, std::span<std::byte> into, std::size_t& count) {
      count = 0;
      reads.push_back(into.size());
      if (reads.size() > fail_from) return EIO;
      if (offset < bytes.size()) {
        count = std::min<std::size_t>(into.size(), bytes.size() - offset);
        std::memcpy(into.data(), bytes.data() + offset, count);
      }
      return 0;
    };
  }
};

std::string BlockOf(std::uint64_t first, std::uint32_t count, std::uint32_t nonce = 77) {
  return EncodeJournalBlock({first, count, std::vector<std::uint8_t>((count + 7) / 8, 0x5A), first},
                            nonce);
}

// A toggling journal's blocks are read one after the other, each in reads no longer than the
// largest block, up to the first that is torn, another header's, or not the next in order; a
// journal that cannot be read says so, whichever read fails.
TEST(JournalFormatTest, TheBlocksAreReadInOrderUpToTheFirstThatIsNotTheNext) {
  const std::string header = EncodeJournalHeader(Header(JournalKind::kStatus));
  const std::string two = BlockOf(0, 10) + BlockOf(10, kMaxJournalBlockRecords);
  const std::uint64_t next = 10 + kMaxJournalBlockRecords;
  const struct {
    const char* what;
    std::string after;  // the bytes after the two blocks
  } cases[] = {
      {"the journal's end", ""},
      {"a torn block", BlockOf(next, 20).substr(0, 20)},
      {"a block of another header", BlockOf(next, 20, 78)},
      {"a block out of order", BlockOf(next + 1, 20)},
      {"a block that starts again", BlockOf(0, 20)},
      {"a block of no records", BlockOf(next, 0)},
      {"a block of too many records", BlockOf(next, kMaxJournalBlockRecords + 1)},
      {"a count cut short", BlockOf(next, 20).substr(0, 10)},
  };
  for (const auto& c : cases) {
    JournalBytes journal{header + two + c.after};
    const JournalReadAt read = journal.ReadAt();
    JournalBlockReader blocks(read, header.size(), 77);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> got;
    JournalBlock block;
    while (blocks.Next(block) == JournalBlockReader::Step::kBlock) {
      got.emplace_back(block.first, block.count);
      EXPECT_EQ(block.key, block.first) << c.what;
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{
                       {0, 10}, {10, kMaxJournalBlockRecords}}))
        << c.what;
    EXPECT_EQ(blocks.Next(block), JournalBlockReader::Step::kEnd) << c.what;
    for (std::size_t size : journal.reads) {
      EXPECT_LE(size, JournalBlockBytes(kMaxJournalBlockRecords)) << c.what;
    }
  }
  // The first block's head and body, then the second's head, then its body.
  for (std::size_t fail_from : {0, 1, 2, 3}) {
    JournalBytes journal{header + two, fail_from};
    const JournalReadAt read = journal.ReadAt();
    JournalBlockReader blocks(read, header.size(), 77);
    JournalBlock block;
    if (fail_from >= 2) {
      ASSERT_EQ(blocks.Next(block), JournalBlockReader::Step::kBlock);
    }
    EXPECT_EQ(blocks.Next(block), JournalBlockReader::Step::kUnreadable) << fail_from;
  }
}

// The TIC files a complete base erases are read from where its announcements end, within the
// bounds of the longest list; the announcement there, a list counting more names than a list
// may hold, or a journal that cannot be read, give none.
TEST(JournalFormatTest, TheTicFilesErasedAreReadWhereTheAnnouncementsEnd) {
  const std::string header = EncodeJournalHeader(Header(JournalKind::kAppending));
  const std::string announced = EncodeJournalWrites({{{500, {1}}, {408, {}}}}, 77);
  const std::vector<TicToErase> names = {{"A.TIC", {1, 2, 3, 4}}, {"FILE0001.TIC", {5, 6, 7, 8}}};
  JournalBytes journal{header + announced + EncodeJournalErasures(names, 77)};
  const JournalReadAt read = journal.ReadAt();
  std::vector<TicToErase> back;
  ASSERT_TRUE(ReadJournalErasures(read, header.size() + announced.size(), 77, back));
  EXPECT_EQ(back, names);
  EXPECT_FALSE(ReadJournalErasures(read, header.size(), 77, back));
  journal.fail_from = journal.reads.size() + 1;
  EXPECT_FALSE(ReadJournalErasures(read, header.size() + announced.size(), 77, back));

  std::string too_many = EncodeJournalErasures({}, 77);
  for (int i = 0; i < 4; ++i) {
    too_many[8 + i] = static_cast<char>((kMaxJournalErasures + 1) >> (8 * i));
  }
  JournalBytes long_list{too_many};
  const JournalReadAt read_long = long_list.ReadAt();
  EXPECT_FALSE(ReadJournalErasures(read_long, 0, 77, back));
  EXPECT_EQ(long_list.reads.size(), 1u);
}

// A batch's list of the files its bases erase holds more than one base's most (so that a base
// of a full folder of TICs may join a batch that erases already), and no more than its bound:
// a list counting more is no list.
TEST(JournalFormatTest, ABatchsErasureListIsBoundedAboveOneBasesMost) {
  std::vector<BatchErasure> files(kMaxJournalErasures + 2);
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i] = {.base = static_cast<std::uint32_t>(1 + i % 2),
                .listing = kTicFiles.journal_byte,
                .name = "F" + std::to_string(i) + ".TIC",
                .identity = {1, i + 1, 2, 3}};
  }
  const std::string bytes = EncodeJournalBatchErasures(files, 77);
  std::vector<BatchErasure> back;
  std::size_t size = 0;
  ASSERT_TRUE(DecodeJournalBatchErasures(bytes, 77, back, size));
  EXPECT_EQ(back, files);
  EXPECT_EQ(size, bytes.size());
  EXPECT_GE(JournalBatchErasuresBytes(bytes), bytes.size());

  std::string too_many = EncodeJournalBatchErasures({}, 77);
  for (int i = 0; i < 4; ++i) {
    too_many[8 + i] = static_cast<char>((kMaxJournalBatchErasures + 1) >> (8 * i));
  }
  EXPECT_EQ(JournalBatchErasuresBytes(too_many), 0u);
  EXPECT_FALSE(DecodeJournalBatchErasures(too_many, 77, back, size));
}

// The listing a base erases is the appending body's last byte, as journals already on disk
// hold it: 0 none, 1 FILES.BBS (whichever dialect read it), 2 DESCRIPT.ION; 3 TIC files. A byte
// that names no listing file makes the header name nothing.
TEST(JournalFormatTest, TheErasedListingIsItsFilesOneByte) {
  const struct {
    const ListingFile* file;
    char byte;
  } cases[] = {{nullptr, 0}, {&kFilesBbs, 1}, {&kDescriptIon, 2}, {&kTicFiles, 3}};
  for (const auto& c : cases) {
    JournalHeader header = Header(JournalKind::kAppending);
    std::get<AppendingEntry>(header.entry).erased_listing = c.file;
    const std::string bytes = EncodeJournalHeader(header);
    EXPECT_EQ(bytes.back(), c.byte);
    JournalHeader decoded;
    std::size_t size = 0;
    ASSERT_TRUE(DecodeJournalHeader(bytes, decoded, size));
    EXPECT_EQ(std::get<AppendingEntry>(decoded.entry).erased_listing, c.file);
  }
  for (const ListingFile* file : kListingFiles) {
    EXPECT_EQ(ListingFileOfJournalByte(file->journal_byte), file) << file->name;
  }
  // The body starts after the magic, its length, the nonce and its checksum.
  std::string bytes = EncodeJournalHeader(Header(JournalKind::kAppending));
  bytes.back() = 4;
  const std::uint32_t checksum = static_cast<std::uint32_t>(DigestOf(bytes.substr(20), 77));
  for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<char>(checksum >> (8 * i));
  JournalHeader decoded;
  std::size_t size = 0;
  EXPECT_FALSE(DecodeJournalHeader(bytes, decoded, size));
  bytes.back() = 2;
  const std::uint32_t good = static_cast<std::uint32_t>(DigestOf(bytes.substr(20), 77));
  for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<char>(good >> (8 * i));
  EXPECT_TRUE(DecodeJournalHeader(bytes, decoded, size));
}

// The TIC files a complete base erases read back as written; a torn list, or one of another
// header, is no list.
TEST(JournalFormatTest, TheTicFilesErasedReadBackAndATornListIsNone) {
  const std::vector<TicToErase> names = {
      {"A.TIC", {1, 2, 3, 4}}, {"b.tic", {1, 9, 0, ~0ull}}, {"FILE0001.TIC", {}}};
  const std::string bytes = EncodeJournalErasures(names, 77);
  std::vector<TicToErase> back;
  ASSERT_TRUE(DecodeJournalErasures(bytes + "more", 77, back));
  EXPECT_EQ(back, names);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(DecodeJournalErasures(bytes.substr(0, cut), 77, back)) << cut;
  }
  EXPECT_FALSE(DecodeJournalErasures(bytes, 78, back));
  EXPECT_FALSE(DecodeJournalErasures(std::string(8, '\0'), 77, back));
}

// A batch's header names EXTENDED.DAT alone, and its bases join it one by one: each join reads
// back as written (a created .DIR file's, a restart's of base 0), and a torn, damaged or stale
// one (another nonce) is none. Read as an announcement's first end, a join's mark names more
// pages than an announcement may hold, so put-back never takes one for the other.
TEST(JournalFormatTest, ABatchsJoinsReadBackAndAreNeverTakenForAnnouncements) {
  JournalHeader header;
  header.nonce = 77;
  header.fbases = {3, 4};
  AppendingEntry& entry = header.entry.emplace<AppendingEntry>();
  entry.joins = true;
  entry.files.push_back({FileRole::kExtended, false, {5, 6}, 1030, "partial"});
  JournalHeader decoded;
  std::size_t size = 0;
  ASSERT_TRUE(DecodeJournalHeader(EncodeJournalHeader(header), decoded, size));
  const auto& back_entry = std::get<AppendingEntry>(decoded.entry);
  EXPECT_TRUE(back_entry.joins);
  ASSERT_EQ(back_entry.files.size(), 1u);
  EXPECT_EQ(back_entry.files[0].tail, "partial");
  // A batch's header with a .DIR file in it is none.
  entry.files.push_back({FileRole::kBaseDir, false, {7, 8}, 0, ""});
  EXPECT_FALSE(DecodeJournalHeader(EncodeJournalHeader(header), decoded, size));

  struct Case {
    const char* name;
    JournalJoin join;
    bool valid;
  };
  const std::string record(file_base::kSize, 'r');
  const std::vector<Case> cases = {
      {"a .DIR file found",
       {2,
        record,
        FileBaseRecord::DirPlace::kDownloadPath,
        {FileRole::kBaseDir, false, {9, 10}, 290, "xx"}},
       true},
      {"a .DIR file made, not yet told",
       {3, record, FileBaseRecord::DirPlace::kDataPath, {FileRole::kBaseDir, true, {}, 0, ""}},
       true},
      {"a restart",
       {0, "", FileBaseRecord::DirPlace::kDataPath, {FileRole::kExtended, false, {5, 6}, 4096, ""}},
       true},
      {"a restart naming a base record",
       {0,
        record,
        FileBaseRecord::DirPlace::kDataPath,
        {FileRole::kExtended, false, {5, 6}, 0, ""}},
       false},
      {"a tail longer than the file",
       {2,
        record,
        FileBaseRecord::DirPlace::kDataPath,
        {FileRole::kBaseDir, false, {9, 10}, 1, "xx"}},
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string bytes = EncodeJournalJoin(test.join, 77);
    JournalJoin back;
    EXPECT_EQ(DecodeJournalJoin(bytes + "more", 77, back), test.valid);
    EXPECT_EQ(JournalJoinBytes(bytes), bytes.size());
    // Never an announcement, whatever files it would be read for.
    for (const std::vector<std::uint64_t>& starts :
         {std::vector<std::uint64_t>{0}, std::vector<std::uint64_t>{0, 0, 0}}) {
      EXPECT_EQ(JournalWritesBytes(starts, bytes), 0u);
    }
    if (!test.valid) continue;
    EXPECT_EQ(back.base, test.join.base);
    EXPECT_EQ(back.base_image, test.join.base_image);
    EXPECT_EQ(back.dir_place, test.join.dir_place);
    EXPECT_EQ(back.dir.role, test.join.dir.role);
    EXPECT_EQ(back.dir.created, test.join.dir.created);
    EXPECT_EQ(back.dir.identity, test.join.dir.identity);
    EXPECT_EQ(back.dir.length, test.join.dir.length);
    EXPECT_EQ(back.dir.tail, test.join.dir.tail);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      EXPECT_FALSE(DecodeJournalJoin(bytes.substr(0, cut), 77, back)) << cut;
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
      EXPECT_FALSE(DecodeJournalJoin(damaged, 77, back)) << at;
    }
    EXPECT_FALSE(DecodeJournalJoin(bytes, 78, back));
  }
  // An announcement is no join.
  EXPECT_EQ(JournalJoinBytes(EncodeJournalWrites({{{5000, {1}}}}, 77)), 0u);
}

// A run killed while writing its journal never changed what the journal was to cover: a torn
// or damaged header names nothing, and a torn slot or block is not taken. A slot or block left
// from an earlier header (another nonce) never passes for one of this header's.
TEST(JournalFormatTest, TornDamagedAndStalePiecesAreNotTaken) {
  const std::string header = EncodeJournalHeader(Header(JournalKind::kAppending));
  JournalHeader decoded;
  std::size_t size = 0;
  for (std::size_t cut = 0; cut < header.size(); ++cut) {
    EXPECT_FALSE(DecodeJournalHeader(header.substr(0, cut), decoded, size)) << cut;
  }
  for (std::size_t at = 0; at < header.size(); ++at) {
    std::string damaged = header;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
    EXPECT_FALSE(DecodeJournalHeader(damaged, decoded, size)) << at;
  }
  const std::string block = EncodeJournalBlock({0, 64, std::vector<std::uint8_t>(8, 0xFF), 1}, 77);
  JournalBlock block_back;
  for (std::size_t cut = 0; cut < block.size(); ++cut) {
    EXPECT_FALSE(DecodeJournalBlock(block.substr(0, cut), 77, block_back, size)) << cut;
  }
  EXPECT_FALSE(DecodeJournalBlock(block, 78, block_back, size));
  const std::vector<std::uint64_t> starts = {10};
  const std::string announced =
      EncodeJournalWrites({{{5000, JournalPageDigests(10, Pattern(4990, 1), 77)}}}, 77);
  JournalWrites writes_back;
  for (std::size_t cut = 0; cut < announced.size(); ++cut) {
    EXPECT_FALSE(DecodeJournalWrites(announced.substr(0, cut), starts, 77, writes_back)) << cut;
  }
  EXPECT_FALSE(DecodeJournalWrites(announced, starts, 78, writes_back));
  // An end before the file's start, or more pages than any base writes, is no announcement.
  EXPECT_EQ(JournalWritesBytes(starts, EncodeJournalWrites({{{9, {}}}}, 77)), 0u);
  EXPECT_EQ(JournalWritesBytes(starts, EncodeJournalWrites({{{1ull << 60, {}}}}, 77)), 0u);
  // The Digest is the same however the bytes are cut.
  const std::string bytes = Pattern(1000, 3);
  for (std::size_t cut : {0, 1, 31, 32, 33, 500, 999}) {
    Digest pieces(5);
    pieces.Add(std::string_view(bytes).substr(0, cut));
    pieces.Add(std::string_view(bytes).substr(cut));
    EXPECT_EQ(pieces.Value(), DigestOf(bytes, 5)) << cut;
  }
}

// ---- A killed run, and what the BBS and the sysop do before the next run.

struct KilledTool {
  const char* name;
  RunFunction run;
  Arguments (*arguments)(const std::string& data);
  Arguments (*recovery)(const std::string& data);  // starts, puts back, stops with exit code 1
};

const KilledTool kKilledTools[] = {
    {"shelver", RunShelver,
     [](const std::string& d) {
       return Arguments{"1-4", d, "s30"};
     },
     [](const std::string& d) {
       return Arguments{"9999", d};
     }},
    {"romfiler", RunRomfiler,
     [](const std::string& d) {
       return Arguments{"1", "2", d, "1-4"};
     },
     [](const std::string& d) {
       return Arguments{"1", "1", d, "9999"};
     }},
    {"echofiler", RunEchofiler,
     [](const std::string& d) {
       return Arguments{"2", "1", d};
     },
     [](const std::string& d) {
       return Arguments{"1", "1", d, "9999"};
     }},
};

// What is done to the files between the kill and the next run.
enum class Change { kNone, kUpload, kDeleteFirstEntry, kRestoreExtended };

const char* ChangeName(Change change) {
  switch (change) {
    case Change::kNone:
      return "nothing";
    case Change::kUpload:
      return "an upload";
    case Change::kDeleteFirstEntry:
      return "an entry deleted";
    case Change::kRestoreExtended:
      return "EXTENDED.DAT restored from a backup";
  }
  return "";
}

std::vector<fs::path> DirFiles(const fs::path& root) {
  std::vector<fs::path> dirs;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file() && FoldCase(item.path().extension().string()) == ".dir") {
      dirs.push_back(item.path());
    }
  }
  return dirs;
}

FileEntryRecord Upload(std::int32_t extended) {
  FileEntryRecord upload = MakeEntry("UPLOAD.ZIP");
  upload.set_description("A caller's upload");
  upload.set_extended(extended);
  return upload;
}

ExtendedRecord UploadExtended() {
  ExtendedRecord record;
  record.set_line(0, " The caller's own description");
  return record;
}

// Does what the BBS or the sysop does: an upload appends its ExtendedRecord to EXTENDED.DAT
// and its entry to every .DIR file; the sysop deletes the first entry of every .DIR file, or
// puts back EXTENDED.DAT as it was before the run.
void Apply(Change change, const fs::path& root, const DiskState& before) {
  const fs::path extended = root / "DATA" / "EXTENDED.DAT";
  switch (change) {
    case Change::kNone:
      return;
    case Change::kUpload: {
      std::string bytes = ReadFile(extended);
      const auto index = static_cast<std::int32_t>(bytes.size() / extended::kSize);
      bytes.resize(static_cast<std::size_t>(index) * extended::kSize);
      WriteFile(extended, bytes + Bytes(UploadExtended().bytes()));
      for (const fs::path& dir : DirFiles(root)) {
        std::string entries = ReadFile(dir);
        entries.resize(entries.size() / file_entry::kSize * file_entry::kSize);
        WriteFile(dir, entries + Bytes(Upload(index).bytes()));
      }
      return;
    }
    case Change::kDeleteFirstEntry:
      for (const fs::path& dir : DirFiles(root)) {
        std::string entries = ReadFile(dir);
        if (entries.size() >= file_entry::kSize) WriteFile(dir, entries.substr(file_entry::kSize));
      }
      return;
    case Change::kRestoreExtended:
      WriteFile(extended, before.files.at("DATA/EXTENDED.DAT"));
      return;
  }
}

// The moments a kill can come: before each write, truncation and removal of a run. A run is
// killed there by construction: it runs in a child process that ends itself at that moment,
// with no put-back and nothing written out, as SIGKILL ends it; its files stay the same files.
class KilledRunTest : public ::testing::TestWithParam<const KilledTool*> {
 protected:
  void SetUp() override {
    model_ = work_.path() / "model";
    BuildInstallation(model_, {});
    before_ = ReadDiskState(model_);
    const fs::path clean = work_.path() / "clean";
    moments_ = Run(clean, -1);
    clean_ = ReadDiskState(clean);
  }

  // A copy of the model at root, run by the tool: to its end (gives how many moments it had),
  // or killed just before moment kill_at (from 0).
  int Run(const fs::path& root, int kill_at) {
    fs::remove_all(root);
    fs::copy(model_, root, fs::copy_options::recursive);
    int moments = 0;
    auto run = [&] {
      PosixHost real;
      FaultHost host(real);
      host.SetDate({1996, 10, 7});
      host.SetEnv("DOS_DRIVE_C", root.string());
      host.SetHook([&](HostOp op, int, const std::string&) {
        if (op != HostOp::kWrite && op != HostOp::kTruncate && op != HostOp::kRemove) return;
        if (moments++ == kill_at) ::_exit(0);
      });
      return RunInProcess(GetParam()->run, host, GetParam()->arguments((root / "DATA").string()))
          .exit_code;
    };
    if (kill_at < 0) {
      EXPECT_EQ(run(), 0);
      return moments;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      run();
      ::_exit(1);  // the moment never came
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not killed at " << kill_at;
    return kill_at;
  }

  // The next run on the files at root; gives its console.
  std::string Recover(const fs::path& root, int& exit_code, const fs::path& drive = {}) {
    PosixHost real;
    FaultHost host(real);
    host.SetEnv("DOS_DRIVE_C", (drive.empty() ? root : drive).string());
    InProcessResult run =
        RunInProcess(GetParam()->run, host, GetParam()->recovery((root / "DATA").string()));
    exit_code = run.exit_code;
    return run.console;
  }

  TempDir work_;
  fs::path model_;
  DiskState before_, clean_;
  int moments_ = 0;
};

TEST_P(KilledRunTest, TheNextRunLosesNothingItDidNotWriteAndIsNeverBlocked) {
  ASSERT_GT(moments_, 5);
  int put_back = 0, changed_since = 0;
  for (int m = 0; m < moments_; ++m) {
    for (Change change :
         {Change::kNone, Change::kUpload, Change::kDeleteFirstEntry, Change::kRestoreExtended}) {
      SCOPED_TRACE(std::string(GetParam()->name) +
                   " killed before its write, truncation or "
                   "removal #" +
                   std::to_string(m + 1) + ", then " + ChangeName(change));
      const fs::path root = work_.path() / "next";
      Run(root, m);
      Apply(change, root, before_);
      const DiskState changed = ReadDiskState(root);
      int exit_code = 0;
      const std::string console = PlainText(Recover(root, exit_code));
      EXPECT_EQ(exit_code, 1) << console;
      EXPECT_EQ(console.find("Could not put back"), std::string::npos) << console;
      EXPECT_FALSE(fs::exists(root / "DATA" / "BBSTOOLS.JNL"));
      if (console.find("Put back file base") != std::string::npos) ++put_back;
      if (console.find("changed since") != std::string::npos) ++changed_since;
      const DiskState after = ReadDiskState(root);

      switch (change) {
        case Change::kNone: {
          std::vector<std::string> problems = CheckAllOrNothing(before_, after, clean_);
          EXPECT_TRUE(problems.empty()) << Describe(problems) << console;
          break;
        }
        case Change::kUpload:
          // Every upload is still there, the last entry of its .DIR file, with its own
          // description where it points.
          for (const fs::path& dir : DirFiles(root)) {
            std::vector<FileEntryRecord> entries = ReadRecords<FileEntryRecord>(dir);
            ASSERT_FALSE(entries.empty()) << dir;
            const FileEntryRecord& last = entries.back();
            EXPECT_EQ(Bytes(last.bytes()), Bytes(Upload(last.extended()).bytes())) << dir;
            std::vector<ExtendedRecord> extended =
                ReadRecords<ExtendedRecord>(root / "DATA" / "EXTENDED.DAT");
            ASSERT_LT(static_cast<std::size_t>(last.extended()), extended.size()) << dir;
            EXPECT_EQ(Bytes(extended[static_cast<std::size_t>(last.extended())].bytes()),
                      Bytes(UploadExtended().bytes()));
          }
          break;
        case Change::kDeleteFirstEntry:
          // The shifted records are no run's: nothing in them is cut or set back. (An empty
          // .DIR file the run made is removed again.)
          for (const auto& [name, bytes] : changed.files) {
            if (FoldCase(name).ends_with(".dir") &&
                !(bytes.empty() && !after.files.contains(name))) {
              EXPECT_TRUE(after.files.contains(name) && after.files.at(name) == bytes) << name;
            }
          }
          break;
        case Change::kRestoreExtended:
          // EXTENDED.DAT is as the sysop restored it, or shorter by nothing at all.
          EXPECT_EQ(after.files.at("DATA/EXTENDED.DAT"), before_.files.at("DATA/EXTENDED.DAT"));
          break;
      }
      // And the run after that finds nothing to do.
      int again_code = 0;
      const std::string again = PlainText(Recover(root, again_code));
      EXPECT_EQ(again_code, 1);
      EXPECT_EQ(again.find("Put back"), std::string::npos) << again;
      EXPECT_EQ(again.find("changed since"), std::string::npos) << again;
      EXPECT_EQ(ReadDiskState(root).files, after.files);
    }
  }
  EXPECT_GT(put_back, 0);
  EXPECT_GT(changed_since, 0);
}

// A journal acts only on its own installation. A moved installation (its folder renamed,
// DOS_DRIVE_C pointed at the new place) is put back where it is now; a copy taken with a
// journal in it is put back itself, and never touches the original, where the sysop has since
// run the tool to its end: not when DOS_DRIVE_C still names the original's drive either.
TEST_P(KilledRunTest, AJournalActsOnlyOnItsOwnInstallation) {
  // Moved: the folder renamed, DOS_DRIVE_C pointed at the new place. At the last moment that
  // leaves something to put back, it is put back there.
  const fs::path killed = work_.path() / "killed";
  const fs::path moved = work_.path() / "moved";
  int exit_code = 0;
  int m = moments_ - 1;
  for (; m >= 0; --m) {
    Run(killed, m);
    fs::remove_all(moved);
    fs::rename(killed, moved);
    if (PlainText(Recover(moved, exit_code)).find("Put back file base") != std::string::npos) {
      break;
    }
  }
  ASSERT_GE(m, 0) << "no moment left a base to put back";
  std::vector<std::string> problems = CheckAllOrNothing(before_, ReadDiskState(moved), clean_);
  EXPECT_TRUE(problems.empty()) << Describe(problems);
  std::string console;

  // Copied: the copy's journal is not obeyed, wherever DOS_DRIVE_C points; the original,
  // where the sysop has since run the tool to its end, is never touched.
  const fs::path original = work_.path() / "original";
  const fs::path copy = work_.path() / "copy";
  Run(original, m);
  fs::copy(original, work_.path() / "copied", fs::copy_options::recursive);
  const DiskState copied = ReadDiskState(work_.path() / "copied");
  Recover(original, exit_code);  // puts the original back
  {
    PosixHost real;
    FaultHost host(real);
    host.SetEnv("DOS_DRIVE_C", original.string());
    RunInProcess(GetParam()->run, host, GetParam()->arguments((original / "DATA").string()));
  }
  const DiskState finished = ReadDiskState(original);
  for (bool own_drive : {false, true}) {
    SCOPED_TRACE(own_drive ? "DOS_DRIVE_C names the copy" : "DOS_DRIVE_C names the original");
    fs::remove_all(copy);
    fs::copy(original.parent_path() / "copied", copy, fs::copy_options::recursive);
    console = PlainText(Recover(copy, exit_code, own_drive ? copy : original));
    EXPECT_NE(console.find("as it is not in this installation; it was not obeyed."),
              std::string::npos)
        << console;
    EXPECT_EQ(ReadDiskState(original).files, finished.files) << console;
    DiskState left = ReadDiskState(copy);
    left.files["DATA/BBSTOOLS.JNL"] = copied.files.at("DATA/BBSTOOLS.JNL");
    EXPECT_EQ(left.files, copied.files);
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, KilledRunTest,
                         ::testing::Values(&kKilledTools[0], &kKilledTools[1], &kKilledTools[2]),
                         [](const ::testing::TestParamInfo<const KilledTool*>& tool) {
                           return std::string(tool.param->name);
                         });

// ---- A journal found at the start of a run.

class UnfinishedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(tmp_.path() / "DATA");
    data_ = tmp_.Make("DATA");
    files_ = tmp_.Make("FILES");
    games_record_ = MakeBase("Games", "GAMES", files_.string() + "/");
    WriteRecords(data_ / "USERS.DAT", std::vector{MakeUser(""), MakeUser("Sysop")});
    WriteRecords(data_ / "FBASES.DAT",
                 std::vector{games_record_, MakeBase("Tools", "TOOLS", files_.string() + "/")});
    fbases_ = ReadFile(data_ / "FBASES.DAT");
    WriteRecords(data_ / "GAMES.DIR", std::vector{MakeEntry("A.ZIP"), MakeEntry("B.ZIP")});
    WriteRecords(data_ / "EXTENDED.DAT", std::vector{ExtendedRecord()});
    dir_before_ = ReadFile(data_ / "GAMES.DIR");
    extended_before_ = ReadFile(data_ / "EXTENDED.DAT");
    // What the killed run had written of base 1.
    const std::string dir_after = dir_before_ + Pattern(2 * file_entry::kSize, 3);
    const std::string extended_after = extended_before_ + Pattern(extended::kSize, 4);
    WriteFile(data_ / "GAMES.DIR", dir_after);
    WriteFile(data_ / "EXTENDED.DAT", extended_after);
    journal_ = Identified(AppendingJournal(
        1, games_record_,
        {{FileRole::kBaseDir, dir_before_, dir_after},
         {FileRole::kExtended, extended_before_, extended_after, extended::kSize}}));
    WriteFile(data_ / "BBSTOOLS.JNL", journal_);
  }

  // Base 1 names its .DIR file so; the journal is of a run that created it and appended to
  // EXTENDED.DAT, which is as it was.
  void NameTheDir(const std::string& name) {
    FileBaseRecord base = games_record_;
    base.set_dir_name(name);
    WriteRecords(data_ / "FBASES.DAT", std::vector{base, MakeBase("Tools", "TOOLS", "/")});
    WriteFile(data_ / "EXTENDED.DAT", extended_before_);
    WriteFile(
        data_ / "BBSTOOLS.JNL",
        WithIdentities(
            AppendingJournal(1, base,
                             {{FileRole::kBaseDir, "", Pattern(file_entry::kSize), 146, true},
                              {FileRole::kExtended, extended_before_,
                               extended_before_ + Pattern(extended::kSize, 4), extended::kSize}}),
            data_ / "FBASES.DAT", {"", data_ / "EXTENDED.DAT"}));
  }

  // The journal with the identities of the files as this installation has them now, as a run
  // journals them.
  std::string Identified(const std::string& journal) const {
    return WithIdentities(journal, data_ / "FBASES.DAT",
                          {data_ / "GAMES.DIR", data_ / "EXTENDED.DAT"});
  }

  TempDir tmp_;
  fs::path data_, files_;
  FileBaseRecord games_record_;
  std::string fbases_, dir_before_, extended_before_, journal_;
  PosixHost host_;
};

TEST_F(UnfinishedRunTest, EveryToolPutsTheBaseBackFirstAndSaysSo) {
  struct Case {
    const char* name;
    RunFunction run;
    Arguments arguments;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"shelver", RunShelver, {"9", data_.string()}, 1},  // stops at its range check
      {"romfiler", RunRomfiler, {"1", "1", data_.string(), "2"}, 0},
      {"echofiler", RunEchofiler, {"1", "1", data_.string(), "9"}, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SetUp();
    InProcessResult run = RunInProcess(test.run, host_, test.arguments);
    EXPECT_EQ(run.exit_code, test.exit_code) << run.console;
    EXPECT_NE(run.console.find("Put back file base 1, which a run that did not finish left half "
                               "changed.\n"),
              std::string::npos)
        << run.console;
    EXPECT_EQ(ReadFile(data_ / "GAMES.DIR"), dir_before_);
    EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT").substr(0, extended_before_.size()),
              extended_before_);
    EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));
    EXPECT_EQ(ReadFile(data_ / "FBASES.DAT"), fbases_);
  }
}

// A base whose listing is TIC files: killed before the journal listed the TICs it erases (or
// while the list was written), it is put back with every TIC still there; killed after, it was
// complete, and putting it back finishes the erasure instead, of the listed TICs of its folder
// alone: never one the list names by a path, nor a file that is no TIC, nor one it does not name.
TEST_F(UnfinishedRunTest, ATicBaseIsPutBackOrItsErasureFinished) {
  const std::string dir_after = ReadFile(data_ / "GAMES.DIR");
  const std::string extended_after = ReadFile(data_ / "EXTENDED.DAT");
  const std::string journal = Identified(
      AppendingJournal(1, games_record_,
                       {{FileRole::kBaseDir, dir_before_, dir_after},
                        {FileRole::kExtended, extended_before_, extended_after, extended::kSize}},
                       &kTicFiles));
  for (const char* name : {"A.TIC", "b.tic", "KEEP.TIC", "A.ZIP"}) WriteFile(files_ / name, "x");
  WriteFile(tmp_.path() / "OUT.TIC", "x");
  const std::string with_list = WithTicErasures(
      journal, files_, {"A.TIC", "b.tic", "GONE.TIC", "../OUT.TIC", "..\\OUT.TIC", "A.ZIP"});
  // The list cut short by a power cut before it reached the disk: no list, and no announcement.
  const std::string torn_list = with_list.substr(0, with_list.size() - 3);
  for (const std::string* written : {&journal, &torn_list, &with_list}) {
    const bool listed = written == &with_list;
    SCOPED_TRACE(listed ? "listed" : written == &journal ? "not listed" : "list torn");
    for (const char* name : {"A.TIC", "b.tic", "KEEP.TIC", "A.ZIP"}) WriteFile(files_ / name, "x");
    WriteFile(tmp_.path() / "OUT.TIC", "x");
    WriteFile(data_ / "GAMES.DIR", dir_after);
    WriteFile(data_ / "EXTENDED.DAT", extended_after);
    WriteFile(data_ / "BBSTOOLS.JNL", *written);
    InProcessResult run = RunInProcess(RunRomfiler, host_, {"1", "1", data_.string(), "2"});
    EXPECT_EQ(run.exit_code, 0) << run.console;
    // What was done is said in one line.
    EXPECT_NE(PlainText(run.console)
                  .find(listed ? "Erased what a run that did not finish imported in file base 1 "
                                 "and had yet to erase.\n"
                               : "Put back file base 1, which a run that did not finish left "
                                 "half changed.\n"),
              std::string::npos)
        << run.console;
    EXPECT_EQ(ReadFile(data_ / "GAMES.DIR"), listed ? dir_after : dir_before_);
    EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT"), listed ? extended_after : extended_before_);
    EXPECT_EQ(fs::exists(files_ / "A.TIC"), !listed);
    EXPECT_EQ(fs::exists(files_ / "b.tic"), !listed);
    EXPECT_TRUE(fs::exists(files_ / "KEEP.TIC"));
    EXPECT_TRUE(fs::exists(files_ / "A.ZIP"));
    EXPECT_TRUE(fs::exists(tmp_.path() / "OUT.TIC"));
    EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));
  }
}

// A journal of no use is removed without a word, and never blocks: torn, empty, a base whose
// files are gone or were never regular files, or one already put back.
TEST_F(UnfinishedRunTest, AJournalOfNoUseIsRemovedWithoutAWord) {
  const std::string header = EncodeJournalHeader(Header(JournalKind::kAppending));
  struct Case {
    const char* name;
    std::string journal;  // "own": the killed run's journal of the files as SetUp makes them
    std::function<void()> prepare;
  };
  const std::vector<Case> cases = {
      {"empty", "", [] {}},
      {"torn", header.substr(0, 20), [] {}},
      {"already put back", "own",
       [&] {
         WriteFile(data_ / "GAMES.DIR", dir_before_);
         WriteFile(data_ / "EXTENDED.DAT", extended_before_);
       }},
      {".DIR file gone, EXTENDED.DAT put back", "own",
       [&] {
         fs::remove(data_ / "GAMES.DIR");
         WriteFile(data_ / "EXTENDED.DAT", extended_before_);
       }},
      {".DIR a directory", "own",
       [&] {
         fs::remove(data_ / "GAMES.DIR");
         fs::create_directory(data_ / "GAMES.DIR");
         WriteFile(data_ / "EXTENDED.DAT", extended_before_);
       }},
      {".DIR a FIFO", "own",
       [&] {
         fs::remove(data_ / "GAMES.DIR");
         ASSERT_EQ(::mkfifo((data_ / "GAMES.DIR").c_str(), 0644), 0);
         WriteFile(data_ / "EXTENDED.DAT", extended_before_);
       }},
      // A base whose .DIR name is empty or ends in a separator names no file at all.
      {".DIR name empty", "", [&] { NameTheDir(""); }},
      {".DIR name ending in a separator", "", [&] { NameTheDir("GAMES/"); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SetUp();
    WriteFile(data_ / "BBSTOOLS.JNL", test.journal == "own" ? journal_ : test.journal);
    test.prepare();
    const DiskState before = ReadDiskState(tmp_.path());
    InProcessResult run = RunInProcess(RunShelver, host_, {"9", data_.string()});
    EXPECT_EQ(run.exit_code, 1);
    const std::string plain = PlainText(run.console);
    for (const char* word : {"Put back", "changed since", "obeyed", "journal"}) {
      EXPECT_EQ(plain.find(word), std::string::npos) << plain;
    }
    EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));
    DiskState after = ReadDiskState(tmp_.path());
    after.files["DATA/BBSTOOLS.JNL"] = before.files.at("DATA/BBSTOOLS.JNL");
    EXPECT_EQ(after.files, before.files);
  }
}

// A journal that names a base as this installation does not have it (a copy of another
// installation's journal, a base edited since) is reported in one line and not obeyed; one
// whose files changed since the kill is reported too, and the run goes on.
TEST_F(UnfinishedRunTest, AJournalFromElsewhereOrOverChangedFilesIsReportedAndNotObeyed) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"another installation's base",
       [&] {
         WriteFile(
             data_ / "BBSTOOLS.JNL",
             AppendingJournal(1, MakeBase("Games", "GAMES", "/elsewhere/"),
                              {{FileRole::kBaseDir, dir_before_, ReadFile(data_ / "GAMES.DIR")}}));
       },
       (data_ / "BBSTOOLS.JNL").string() +
           " names file base 1 as it is not in this installation; it was not obeyed."},
      {"a batch copied with another installation's FBASES.DAT",
       [&] {
         // A batch's journal names its bases in its joins: the first is the one reported.
         JournalHeader header;
         header.nonce = 77;
         header.fbases = {IdentityOf(data_ / "FBASES.DAT").device,
                          IdentityOf(data_ / "FBASES.DAT").inode + 1};
         AppendingEntry& entry = header.entry.emplace<AppendingEntry>();
         entry.joins = true;
         JournalFile extended;
         extended.role = FileRole::kExtended;
         extended.identity = IdentityOf(data_ / "EXTENDED.DAT");
         extended.length = fs::file_size(data_ / "EXTENDED.DAT");
         entry.files.push_back(extended);
         JournalJoin join;
         join.base = 2;
         join.base_image = Bytes(games_record_.bytes());
         join.dir.identity = IdentityOf(data_ / "GAMES.DIR");
         join.dir.length = fs::file_size(data_ / "GAMES.DIR");
         WriteFile(data_ / "BBSTOOLS.JNL",
                   EncodeJournalHeader(header) + EncodeJournalJoin(join, header.nonce));
       },
       (data_ / "BBSTOOLS.JNL").string() +
           " names file base 2 as it is not in this installation; it was not obeyed."},
      {"a base past the end",
       [&] {
         WriteFile(
             data_ / "BBSTOOLS.JNL",
             AppendingJournal(3, games_record_,
                              {{FileRole::kBaseDir, dir_before_, ReadFile(data_ / "GAMES.DIR")}}));
       },
       (data_ / "BBSTOOLS.JNL").string() +
           " names file base 3 as it is not in this installation; it was not obeyed."},
      {"an upload since",
       [&] {
         WriteFile(data_ / "GAMES.DIR",
                   ReadFile(data_ / "GAMES.DIR") + Bytes(MakeEntry("NEW.ZIP").bytes()));
       },
       (data_ / "GAMES.DIR").string() +
           " changed since a run was stopped in file base 1; nothing was put back, and the base "
           "may hold that run's partial work."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SetUp();
    test.prepare();
    const std::string dir = ReadFile(data_ / "GAMES.DIR");
    const std::string extended = ReadFile(data_ / "EXTENDED.DAT");
    InProcessResult run = RunInProcess(RunRomfiler, host_, {"1", "1", data_.string(), "9"});
    EXPECT_EQ(run.exit_code, 1) << run.console;
    EXPECT_NE(PlainText(run.console).find(test.line + "\n"), std::string::npos) << run.console;
    EXPECT_EQ(ReadFile(data_ / "GAMES.DIR"), dir);
    EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT"), extended);
    EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));
  }
}

// SHELVER's blocks are set back only over records that are still those it toggled.
TEST_F(UnfinishedRunTest, OfflineBitsAreSetBackOnlyOverTheRecordsTheRunToggled) {
  std::vector<FileEntryRecord> entries;
  for (int n = 0; n < 20; ++n) entries.push_back(MakeEntry("F" + std::to_string(n), n % 3 ? 0 : 2));
  WriteRecords(data_ / "GAMES.DIR", entries);
  const std::string before = ReadFile(data_ / "GAMES.DIR");
  FileBaseRecord changed = games_record_;
  changed.set_acs("OFF");
  const std::string acs_field =
      Bytes(changed.bytes()).substr(file_base::kAcsOffset, file_base::kAcsCapacity + 1);
  // Blocks of 8: the first two toggled, the third begun and cut off after record 19's first byte.
  const std::string killed = Toggled(before, 18);
  const std::string journal =
      WithIdentities(StatusJournal(1, games_record_, before, 18, 8, acs_field),
                     data_ / "FBASES.DAT", {data_ / "GAMES.DIR"});

  // As the kill left it, with the ACS set: all set back.
  WriteFile(data_ / "GAMES.DIR", killed);
  WriteRecords(data_ / "FBASES.DAT", std::vector{changed, MakeBase("Tools", "TOOLS", "/")});
  const std::string fbases_changed = ReadFile(data_ / "FBASES.DAT");
  WriteFile(data_ / "BBSTOOLS.JNL", journal);
  InProcessResult run = RunInProcess(RunShelver, host_, {"9", data_.string()});
  EXPECT_NE(run.console.find("Put back file base 1"), std::string::npos) << run.console;
  EXPECT_EQ(ReadFile(data_ / "GAMES.DIR"), before);
  EXPECT_EQ(Bytes(ReadRecords<FileBaseRecord>(data_ / "FBASES.DAT")[0].bytes()),
            Bytes(games_record_.bytes()));

  // A power cut that kept some of a span's pages and not others: any mix of toggled records
  // is the run's own, and all set back.
  WriteFile(data_ / "GAMES.DIR", Toggled(killed, 1) /* record 0's page lost */);
  WriteFile(data_ / "FBASES.DAT", fbases_changed);
  WriteFile(data_ / "BBSTOOLS.JNL", journal);
  run = RunInProcess(RunShelver, host_, {"9", data_.string()});
  EXPECT_NE(run.console.find("Put back file base 1"), std::string::npos) << run.console;
  EXPECT_EQ(ReadFile(data_ / "GAMES.DIR"), before);

  // The sysop deleted an entry, or renamed one: nothing is set back.
  std::string renamed = killed;
  renamed[2] = 'X';
  for (const std::string& edited : {killed.substr(file_entry::kSize), renamed}) {
    WriteFile(data_ / "GAMES.DIR", edited);
    WriteFile(data_ / "FBASES.DAT", fbases_changed);
    WriteFile(data_ / "BBSTOOLS.JNL", journal);
    run = RunInProcess(RunShelver, host_, {"9", data_.string()});
    EXPECT_NE(run.console.find("changed since"), std::string::npos) << run.console;
    EXPECT_EQ(ReadFile(data_ / "GAMES.DIR"), edited);
    EXPECT_EQ(ReadFile(data_ / "FBASES.DAT"), fbases_changed);
    EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));
  }
}

// When a base cannot be put back, the run does nothing else and keeps the journal, so that a
// later run can try again once the sysop has seen to the file.
TEST_F(UnfinishedRunTest, ABaseThatCannotBePutBackStopsTheRunAndKeepsTheJournal) {
  BBS_MAKE_READ_ONLY_OR_SKIP(data_ / "GAMES.DIR");
  InProcessResult run = RunInProcess(RunShelver, host_, {"1-2", data_.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.console.find("Could not put back " + (data_ / "GAMES.DIR").string() + "\n"),
            std::string::npos)
      << run.console;
  EXPECT_EQ(run.console.find("Area 1"), std::string::npos) << run.console;
  EXPECT_EQ(ReadFile(data_ / "BBSTOOLS.JNL"), journal_);
  EXPECT_EQ(ReadFile(data_ / "FBASES.DAT"), fbases_);
}

// The journals of earlier releases (the same header behind their own magic: the release whose
// journals had no page digests, and the one whose identities could be zero and whose TIC
// erasures were bare names) are not put back by this one: every tool stops before its first
// base, keeps the journal and changes nothing, saying what to do. Its header torn, it names
// nothing and is removed as any torn journal is.
TEST_F(UnfinishedRunTest, TheReleaseBeforesJournalIsKeptAndNothingChanged) {
  for (std::string_view magic : {kOlderJournalMagic, kPreviousJournalMagic}) {
    SCOPED_TRACE(std::string(magic.substr(0, 7)));
    SetUp();
    std::string older = journal_;
    older.replace(0, magic.size(), magic);
    const std::string dir_now = ReadFile(data_ / "GAMES.DIR");
    const std::string extended_now = ReadFile(data_ / "EXTENDED.DAT");
    const std::vector<std::pair<RunFunction, Arguments>> runs = {
        {RunShelver, {"1-2", data_.string()}},
        {RunRomfiler, {"1", "1", data_.string(), "1"}},
        {RunEchofiler, {"1", "1", data_.string(), "1"}},
    };
    for (const auto& [run_function, arguments] : runs) {
      SCOPED_TRACE(arguments.size());
      WriteFile(data_ / "BBSTOOLS.JNL", older);
      InProcessResult run = RunInProcess(run_function, host_, arguments);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.console.find((data_ / "BBSTOOLS.JNL").string() +
                                 " was left in file base 1 by an earlier release of these tools, "
                                 "which puts it back; this one cannot, and changed nothing."),
                std::string::npos)
          << run.console;
      EXPECT_NE(run.console.find("An unfinished run left file base 1 half changed; it could not "
                                 "be put back."),
                std::string::npos)
          << run.console;
      EXPECT_EQ(run.console.find("Area 1"), std::string::npos) << run.console;
      EXPECT_EQ(ReadFile(data_ / "BBSTOOLS.JNL"), older);
      EXPECT_EQ(ReadFile(data_ / "GAMES.DIR"), dir_now);
      EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT"), extended_now);
      EXPECT_EQ(ReadFile(data_ / "FBASES.DAT"), fbases_);
    }
    WriteFile(data_ / "BBSTOOLS.JNL", older.substr(0, 30));
    InProcessResult run = RunInProcess(RunShelver, host_, {"1-2", data_.string()});
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));
  }
}

// No journal can be written: the run says so once, naming the file and why, what may happen and
// what lets a run keep one, and does its work;
// a failure is still put back from the journal it keeps in memory. What is in the journal's
// place is never opened or removed. (A symbolic link there ends the run: link_refusal_test.cc.)
TEST_F(UnfinishedRunTest, ARunThatCannotJournalStillRunsAndPutsBackAFailure) {
  fs::remove(data_ / "BBSTOOLS.JNL");
  WriteFile(data_ / "GAMES.DIR", dir_before_);
  WriteFile(tmp_.path() / "target", "not the journal");
  const fs::path journal = data_ / "BBSTOOLS.JNL";
  struct Case {
    const char* name;
    std::function<bool()> make;  // false: cannot be made on this machine
    std::string fix;             // what lets a run keep one
  };
  const std::string not_regular =
      "remove " + journal.string() + ", which is not a regular file; the tools never touch it";
  const std::vector<Case> cases = {
      {"a directory", [&] { return fs::create_directory(journal); }, not_regular},
      {"a FIFO", [&] { return ::mkfifo(journal.c_str(), 0644) == 0; }, not_regular},
      // Last: the BBS's account owns the data directory, the .DIR files are group-writable.
      {"a read-only data directory", [&] { return MakeReadOnly(data_); },
       "let this account create files in " + data_.string() + "/"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    if (!test.make()) continue;
    for (bool fail : {false, true}) {
      PosixHost real;
      FaultHost host(real);
      // Setting the ACS fails after the base's entries were toggled: they are put back.
      if (fail)
        host.AddRule({.op = HostOp::kWrite, .nth = 1, .err = ENOSPC, .path_contains = "FBASES"});
      InProcessResult run = RunInProcess(RunShelver, host, {"1", data_.string(), "s5"});
      const std::string plain = PlainText(run.console);
      const std::string line = "No journal can be kept in " + journal.string() + " (";
      const std::size_t at = plain.find(line);
      ASSERT_NE(at, std::string::npos) << plain;
      const std::string end =
          "): if this run is killed or the machine stops, the file base it is changing then may "
          "be left half changed, and no later run can put it back.\nTo let a run keep one, " +
          test.fix + ".\n";
      EXPECT_EQ(plain.substr(plain.find(')', at), end.size()), end);
      EXPECT_EQ(plain.find(line, at + 1), std::string::npos) << plain;  // once
      EXPECT_EQ(run.exit_code, fail ? 101 : 0) << plain;
      EXPECT_EQ(ReadFile(data_ / "GAMES.DIR"), fail ? dir_before_ : Toggled(dir_before_, 2));
      WriteFile(data_ / "GAMES.DIR", dir_before_);
      WriteFile(data_ / "FBASES.DAT", fbases_);
      EXPECT_NE(fs::symlink_status(journal).type(), fs::file_type::regular);
      EXPECT_EQ(ReadFile(tmp_.path() / "target"), "not the journal");
    }
    if (fs::symlink_status(journal).type() != fs::file_type::not_found) fs::remove(journal);
  }
}

// An exception the run does not expect (memory running out, a fault of its own) ends the run
// as a failure does: the base in progress put back, the report, its exit code.
TEST_F(UnfinishedRunTest, AnUnexpectedExceptionEndsAsAFailureWithTheBasePutBack) {
  fs::remove(data_ / "BBSTOOLS.JNL");
  WriteFile(data_ / "GAMES.DIR", dir_before_);
  struct Case {
    const char* name;
    std::function<void()> raise;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"out of memory", [] { throw std::bad_alloc(); }, 203},
      {"a fault of its own", [] { throw std::logic_error("unexpected"); }, 217},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    PosixHost real;
    FaultHost host(real);
    // Setting the ACS, once the base's entries are toggled.
    host.SetHook([&](HostOp op, int, const std::string& path) {
      if (op == HostOp::kWrite && path.ends_with("FBASES.DAT")) test.raise();
    });
    InProcessResult run = RunInProcess(RunShelver, host, {"1", data_.string(), "s5"});
    EXPECT_EQ(run.exit_code, test.exit_code) << run.console;
    EXPECT_EQ(ReportedFailure(run.standard_output), test.exit_code) << run.standard_output;
    EXPECT_EQ(ReadFile(data_ / "GAMES.DIR"), dir_before_);
    EXPECT_EQ(ReadFile(data_ / "FBASES.DAT"), fbases_);
    EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));
  }
}

}  // namespace
}  // namespace bbs::testing
