/*
 * Checks the fixed-size record that BuildEntry produces from a profile, a name, a size, a
 * description, an uploader and a date. One test pins the whole byte image of a record, and the
 * later ones vary one group of inputs at a time and read the result back through the record's
 * accessors. Tables of cases run under both profiles, so what the two share and where they part
 * are held in the same place. Expected numbers are written out by hand rather than computed with
 * the builder's own arithmetic.
 */
#include "importers/entry_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "importers/echofiler.h"
#include "importers/romfiler.h"
#include "tests/support/bbs_fixture.h"

namespace bbs::testing {
namespace {

const HostDate kMarch15th1994{1994, 3, 15};

// Leaves the description empty and fixes the uploader's number at 1, so a test varies just the
// name, size, ratio and date. The ratio travels inside the uploader, not beside the size.
FileEntryRecord Build(const ImporterProfile& profile, std::string_view name, std::uint32_t size,
                      std::uint16_t ratio, const HostDate& today = kMarch15th1994) {
  return BuildEntry(profile, name, size, "", EntryUploader{ratio, 1, "Sysop"}, today);
}

TEST(EntryBuilderTest, PinsEveryByteOfAnEntry) {
  FileEntryRecord entry =
      BuildEntry(kRomfilerProfile, "README.TXT", 1000, "Read me first",
                 EntryUploader{1, 0x0102, "Mark Tester"}, HostDate{1994, 3, 15});
  // Starting from zeros means that bytes not replaced below must be zero in the record too,
  // including the unused tail of a short text.
  std::string expected(146, '\0');
  // A text field is a length byte followed by its characters: 1 + 12 bytes here, with the name
  // padded to eight before the dot.
  expected.replace(0, 13,
                   "\x0c"
                   "README  .TXT");
  expected.replace(13, 14,
                   "\x0d"
                   "Read me first");
  // The explicit count is needed because the literal holds a zero byte. Without it the replacement
  // would stop after one character, shorten the string and shift all later offsets.
  expected.replace(74, 2, "\x01\x00", 2);      // 1000 / 1024 + 1 points
  expected.replace(78, 3, "\x68\x07\x00", 3);  // 1000 = 7 blocks of 128 + 104
  // The low byte comes first, and two different bytes make a swapped order show.
  expected.replace(81, 2, "\x02\x01", 2);
  expected.replace(83, 12,
                   "\x0b"
                   "Mark Tester");
  // The literal is split so that the hex escape ends at 08; joined, it would take in the digits of
  // the month as well.
  expected.replace(120, 9,
                   "\x08"
                   "03\\15\\94");
  expected.replace(129, 2, "\x17\x0d", 2);          // 365 + 2881 + 90 + 15 = 3351
  expected.replace(131, 4, "\xff\xff\xff\xff", 4);  // no extended description yet
  EXPECT_EQ(Bytes(entry.bytes()), expected);
}

TEST(EntryBuilderTest, EchofilerDiffersOnlyInTheDateSeparatorAndTheDayNumber) {
  FileEntryRecord rom = Build(kRomfilerProfile, "A.ZIP", 5000, 2);
  FileEntryRecord echo = Build(kEchofilerProfile, "A.ZIP", 5000, 2);
  EXPECT_EQ(rom.upload_date(), "03\\15\\94");
  EXPECT_EQ(echo.upload_date(), "03/15/94");
  EXPECT_EQ(echo.day_number(), rom.day_number() + 14);
  std::string rom_bytes = Bytes(rom.bytes());
  std::string echo_bytes = Bytes(echo.bytes());
  for (std::size_t at = 0; at < rom_bytes.size(); ++at) {
    // The date's length byte is at 120 and its text starts at 121, so the separators at text
    // positions 2 and 5 fall on 123 and 126. The day number fills 129 and 130.
    bool date_or_day = (at == 123 || at == 126 || at == 129 || at == 130);
    if (!date_or_day) {
      EXPECT_EQ(rom_bytes[at], echo_bytes[at]) << "byte " << at;
    }
  }
}

TEST(EntryBuilderTest, NameLayoutIsTheSameInBothPrograms) {
  struct Case {
    const char* listed;
    const char* stored;
  };
  // The first dot decides the layout. A shorter stem is padded to eight, a longer one is left
  // alone, and the result is then cut to 12 characters: ARCHIVE.TAR.GZ becomes "ARCHIVE .TAR.GZ"
  // and loses ".GZ". A name without a dot gets no padding.
  const Case cases[] = {
      {"A.ZIP", "A       .ZIP"},
      {"A.Z", "A       .Z"},
      {"README", "README"},
      {"LONGNAME1.ZIP", "LONGNAME1.ZI"},
      {"README.TXT", "README  .TXT"},
      {"ARCHIVE.TAR.GZ", "ARCHIVE .TAR"},
      {"386.doc", "386     .doc"},
      {"LONGFILENAME", "LONGFILENAME"},
      {"VERYLONGFILENAME", "VERYLONGFILE"},
      {".PROFILE", "        .PRO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    EXPECT_EQ(EntryFileName(c.listed), c.stored);
    EXPECT_EQ(Build(kRomfilerProfile, c.listed, 0, 0).file_name(), c.stored);
    EXPECT_EQ(Build(kEchofilerProfile, c.listed, 0, 0).file_name(), c.stored);
  }
}

TEST(EntryBuilderTest, PointsAndSizeFields) {
  struct Case {
    std::uint32_t size;
    std::uint16_t ratio;
    std::uint16_t points;
    std::uint8_t remainder;
    std::uint16_t blocks;
  };
  // A ratio of 0 gives no points. Otherwise points are size / (ratio x 1024) + 1, rounded down
  // before the 1 is added, so the cases sit on either side of a step: with ratio 63 the step is
  // 64512, where points go from 1 to 2. Size is split as blocks x 128 + remainder, so 1025 is 8
  // blocks and 1.
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {1000, 0, 0, 104, 7},
      {0xFFFFFFFF, 0, 0, 127, 0xFFFF},
      {0, 1, 1, 0, 0},
      {1000, 1, 1, 104, 7},
      {1023, 1, 1, 127, 7},
      {1024, 1, 2, 0, 8},
      {1025, 1, 2, 1, 8},
      {64511, 63, 1, 127, 503},
      {64512, 63, 2, 0, 504},
      {64513, 63, 2, 1, 504},
      {65535, 64, 1, 127, 511},  // 64 x 1024 no longer fits in 16 bits, and still counts
      {65536, 64, 2, 0, 512},
      {65537, 64, 2, 1, 512},
      {0, 65535, 1, 0, 0},
      {1000, 65535, 1, 104, 7},
      {67107839, 65535, 1, 127, 0xFFF7},
      {67107840, 65535, 2, 0, 0xFFF8},
      {67107841, 65535, 2, 1, 0xFFF8},
      // 4,194,304 points and 33,554,431 blocks keep their low 16 bits.
      {0xFFFFFFFF, 1, 0, 127, 0xFFFF},
      {0x3FFFFFF, 1, 0, 127, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.size << " ratio " << c.ratio);
    // Pointers let the list name both profiles without copying them.
    for (const ImporterProfile* profile : {&kRomfilerProfile, &kEchofilerProfile}) {
      FileEntryRecord entry = Build(*profile, "A.ZIP", c.size, c.ratio);
      EXPECT_EQ(entry.points(), c.points);
      EXPECT_EQ(entry.size_remainder(), c.remainder);
      EXPECT_EQ(entry.blocks(), c.blocks);
    }
  }
}

TEST(EntryBuilderTest, DateStampAndDayNumber) {
  struct Case {
    HostDate today;
    const char* rom_date;
    std::uint16_t rom_day;
  };
  // (year - 1993) x 365 + 2881 + 30 x month + day, modulo 65536.
  const Case cases[] = {
      {{1994, 3, 15}, "03\\15\\94", 3351},  {{2000, 10, 1}, "10\\01\\00", 5737},
      {{2000, 10, 2}, "10\\02\\00", 5738},  {{2000, 10, 3}, "10\\03\\00", 5739},
      {{2000, 10, 4}, "10\\04\\00", 5740},  {{2000, 10, 5}, "10\\05\\00", 5741},
      {{2000, 10, 6}, "10\\06\\00", 5742},  {{2000, 10, 7}, "10\\07\\00", 5743},
      {{2000, 10, 8}, "10\\08\\00", 5744},  {{2000, 10, 9}, "10\\09\\00", 5745},
      {{2000, 10, 10}, "10\\10\\00", 5746}, {{2005, 1, 31}, "01\\31\\05", 7322},
      {{2005, 12, 31}, "12\\31\\05", 7652}, {{1993, 1, 1}, "01\\01\\93", 2912},
      {{1990, 6, 30}, "06\\30\\90", 1996},  {{2026, 12, 22}, "12\\22\\26", 15308},
      {{2170, 1, 1}, "01\\01\\70", 1981},  // 67,517 wraps
  };
  // Months count as 30 days whatever their length, so the number is not unique to a date: January
  // 31 and February 1 of one year both add 61.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rom_date);
    FileEntryRecord rom = Build(kRomfilerProfile, "A.ZIP", 0, 0, c.today);
    EXPECT_EQ(rom.upload_date(), c.rom_date);
    EXPECT_EQ(rom.day_number(), c.rom_day);
    FileEntryRecord echo = Build(kEchofilerProfile, "A.ZIP", 0, 0, c.today);
    std::string echo_date = c.rom_date;
    // The digits must agree between the profiles, so the expected text is the same string with its
    // two separators changed.
    echo_date[2] = echo_date[5] = '/';
    EXPECT_EQ(echo.upload_date(), echo_date);
    // Adding 14 promotes to int, and the cast brings the sum back to the field's 16 bits, wrapping
    // as the field would.
    EXPECT_EQ(echo.day_number(), static_cast<std::uint16_t>(c.rom_day + 14));
  }
}

TEST(EntryBuilderTest, TextsAreCutToTheirFields) {
  // Both texts are longer than their fields, 70 against 60 and 40 against 36, so an uncut copy
  // would run into the neighbouring fields. The numeric checks below would catch some of that.
  std::string description(70, 'd');
  std::string name(40, 'n');
  FileEntryRecord entry = BuildEntry(kRomfilerProfile, "A.ZIP", 0, description,
                                     EntryUploader{0, 65535, name}, kMarch15th1994);
  EXPECT_EQ(entry.description(), description.substr(0, 60));
  EXPECT_EQ(entry.uploader_name(), name.substr(0, 36));
  EXPECT_EQ(entry.uploader_number(), 65535);
  // This is the signed reading of the four 0xff bytes pinned in the first test.
  EXPECT_EQ(entry.extended(), -1);
  EXPECT_EQ(entry.status(), 0);
  EXPECT_EQ(entry.downloads(), 0);
  std::string bytes = Bytes(entry.bytes());
  // The comparison also fixes the record's length, since exactly ten bytes must follow offset 136.
  EXPECT_EQ(bytes.substr(136), std::string(10, '\0'));
}

}  // namespace
}  // namespace bbs::testing
