/*
 * Checks the byte layout of the BBS data records and how the record classes read and write it. The
 * layout tests fill a record through its setters, encode it and compare the result with an image
 * built from hex literals at fixed offsets, so a shifted field shows up even if getter and setter
 * agree with each other. The round-trip and counted-string tests go the other way: they decode a
 * prepared image, change a field and expect the remaining bytes to come back as they were. The
 * small helpers at the top convert between records, strings, byte spans and hex.
 */
#include "common/format/records.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/bbs_fixture.h"

namespace bbs::testing {
namespace {

std::string Hex(std::span<const std::byte> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::byte b : bytes) {
    auto v = std::to_integer<unsigned>(b);
    text += kDigits[v >> 4];
    text += kDigits[v & 15];
  }
  return text;
}

// Takes two digits per byte, so "0241" gives the bytes 2 and 'A'. A single digit left at the end
// is dropped, and a pair that does not start with a hex digit makes std::stoi throw.
std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// An image of `size` zero bytes with the given hex literals placed at their offsets.
std::string Golden(std::size_t size, const std::vector<std::pair<std::size_t, const char*>>& at) {
  std::string image(size, '\0');
  for (const auto& [offset, hex] : at) {
    std::string bytes = FromHex(hex);
    // Replacing as many bytes as are inserted keeps the image at `size`; a literal that ran over
    // the end would make it longer and the comparison would fail.
    image.replace(offset, bytes.size(), bytes);
  }
  return image;
}

// The buffer has exactly Record::kBytes bytes because Encode throws on another size. It starts as
// zeros, so an image compared with Golden also shows that unset fields are zero.
template <typename Record>
std::string Encoded(const Record& record) {
  std::vector<std::byte> image(Record::kBytes);
  record.Encode(image);
  return Bytes(image);
}

// The span points into `text` and owns nothing. A temporary such as Encoded(base) is fine inside
// one expression, but the span must not be kept after it.
std::span<const std::byte> AsBytes(const std::string& text) {
  return std::as_bytes(std::span(text));
}

TEST(RecordGoldenTest, FileBaseRecordFieldsSitAtTheirOffsets) {
  FileBaseRecord base;
  base.set_name("General");
  base.set_dir_name("GENERAL");
  base.set_download_path("C:\\FILES\\");
  // 0x24 is 32 + 4, and the two flag getters checked below must both find their bit in it.
  base.set_flags(0x24);
  base.set_acs("s20");
  EXPECT_EQ(Hex(AsBytes(Encoded(base))), Hex(AsBytes(Golden(237, {
                                                                     {0, "0747656e6572616c"},
                                                                     {41, "0747454e4552414c"},
                                                                     {54, "09433a5c46494c45535c"},
                                                                     {163, "24"},
                                                                     {164, "03733230"},
                                                                 }))));
  EXPECT_EQ(base.name(), "General");
  EXPECT_EQ(base.dir_name(), "GENERAL");
  EXPECT_EQ(base.download_path(), "C:\\FILES\\");
  EXPECT_TRUE(base.is_cd_rom());
  EXPECT_TRUE(base.dir_in_download_path());
  EXPECT_EQ(base.acs(), "s20");
}

TEST(RecordGoldenTest, UserRecordNameIsCounted) {
  UserRecord user;
  user.set_name("Sysop");
  // Golden leaves the other 1561 bytes zero, so this also checks that setting the name writes
  // nothing else.
  EXPECT_EQ(Encoded(user), Golden(1567, {{0, "055379736f70"}}));
}

TEST(RecordGoldenTest, FileEntryRecordIntegersAreLittleEndian) {
  FileEntryRecord entry;
  entry.set_file_name("A.ZIP");
  entry.set_description("Hi");
  // The low byte comes first: 0x1234 is stored as 34 12. Values with different bytes are used
  // because one like 0x1111 would look the same in either order.
  entry.set_points(0x1234);
  entry.set_downloads(0xBEEF);
  entry.set_size_remainder(0x7F);
  entry.set_blocks(0x0102);
  entry.set_uploader_number(0x0A0B);
  entry.set_uploader_name("Sysop");
  entry.set_upload_date("12-22-26");
  entry.set_day_number(0xABCD);
  entry.set_extended(0x01020304);
  entry.set_status(2);
  EXPECT_EQ(Hex(AsBytes(Encoded(entry))), Hex(AsBytes(Golden(146, {
                                                                      {0, "05412e5a4950"},
                                                                      {13, "024869"},
                                                                      {74, "3412"},
                                                                      {76, "efbe"},
                                                                      {78, "7f"},
                                                                      {79, "0201"},
                                                                      {81, "0b0a"},
                                                                      {83, "055379736f70"},
                                                                      {120, "0831322d32322d3236"},
                                                                      {129, "cdab"},
                                                                      {131, "04030201"},
                                                                      {135, "02"},
                                                                  }))));
  // "No extended description" is stored as four ff bytes and must read back as -1, so the field is
  // signed. The getters that follow run after this change and so also show that it left the other
  // fields alone.
  entry.set_extended(file_entry::kNoExtended);
  EXPECT_EQ(Hex(entry.bytes().subspan(131, 4)), "ffffffff");
  EXPECT_EQ(entry.extended(), -1);
  EXPECT_EQ(entry.points(), 0x1234);
  // 0xBEEF is above 32767. A getter that treated the two bytes as signed would return -16657
  // instead of 48879.
  EXPECT_EQ(entry.downloads(), 0xBEEF);
  EXPECT_EQ(entry.size_remainder(), 0x7F);
  EXPECT_EQ(entry.blocks(), 0x0102);
  EXPECT_EQ(entry.uploader_number(), 0x0A0B);
  EXPECT_EQ(entry.uploader_name(), "Sysop");
  EXPECT_EQ(entry.upload_date(), "12-22-26");
  EXPECT_EQ(entry.day_number(), 0xABCD);
  EXPECT_EQ(entry.status(), 2);
}

// Each line takes 51 bytes, a length byte and 50 characters, so the lines start at 0, 51, 102 and
// 153 and fill the 204 bytes. The 60 characters given for the last line are cut to 50, stored with
// length byte 0x32, and end exactly at the end of the record.
TEST(RecordGoldenTest, ExtendedRecordHoldsFourLinesOfFifty) {
  ExtendedRecord record;
  record.set_line(0, "one");
  record.set_line(1, "");
  record.set_line(2, "three");
  record.set_line(3, std::string(60, 'z'));
  std::string fifty_z(50, 'z');
  std::string expected = Golden(204, {{0, "036f6e65"}, {102, "057468726565"}, {153, "32"}});
  expected.replace(154, 50, fifty_z);
  EXPECT_EQ(Encoded(record), expected);
  EXPECT_EQ(record.line(0), "one");
  EXPECT_EQ(record.line(1), "");
  EXPECT_EQ(record.line(3), fifty_z);
}

// Decoding and encoding again gives back every byte, and setting one field changes only that
// field's bytes.
TEST(RecordRoundTripTest, UninterpretedBytesTravelUnchanged) {
  {
    std::string image = Pattern(237, 7);
    FileBaseRecord base = FileBaseRecord::Decode(AsBytes(image));
    EXPECT_EQ(Encoded(base), image);
    base.set_acs("NEW");
    std::string expected = image;
    // Four bytes change, the length 3 and the three letters. What the old text held after them
    // stays in the record.
    expected.replace(164, 4, "\x03NEW");
    EXPECT_EQ(Encoded(base), expected);
  }
  {
    std::string image = Pattern(146, 200);
    FileEntryRecord entry = FileEntryRecord::Decode(AsBytes(image));
    EXPECT_EQ(Encoded(entry), image);
    // Flipping a bit changes the status whatever value the pattern put there; assigning a fixed
    // number might have matched it and tested nothing.
    entry.set_status(entry.status() ^ 2);
    std::string expected = image;
    expected[135] = static_cast<char>(expected[135] ^ 2);
    EXPECT_EQ(Encoded(entry), expected);
  }
  {
    std::string image = Pattern(1567, 1);
    EXPECT_EQ(Encoded(UserRecord::Decode(AsBytes(image))), image);
  }
  {
    std::string image = Pattern(204, 99);
    EXPECT_EQ(Encoded(ExtendedRecord::Decode(AsBytes(image))), image);
  }
}

// The images are one byte off: 236 bytes for a record of 237, and 147 for one of 146. Decoding and
// encoding both have to check the size.
TEST(RecordRoundTripTest, ImagesOfTheWrongSizeAreRefused) {
  std::string short_image(236, '\0');
  EXPECT_THROW(FileBaseRecord::Decode(AsBytes(short_image)), std::invalid_argument);
  std::vector<std::byte> long_image(147);
  EXPECT_THROW(FileEntryRecord().Encode(long_image), std::invalid_argument);
}

TEST(CountedStringTest, ALongerTextKeepsItsFirstCharactersAndTheNeighbourIsUntouched) {
  std::string image = Pattern(146, 50);
  FileEntryRecord entry = FileEntryRecord::Decode(AsBytes(image));
  entry.set_file_name("ABCDEFGHIJKLMNOP");
  EXPECT_EQ(entry.file_name(), "ABCDEFGHIJKL");
  std::string expected = image;
  // The literal is split after the length byte because a hex escape takes in every hex digit that
  // follows, and "\x0cABCDEF" would swallow the letters A to F. The 13 bytes end just before
  // offset 13, where the description's length byte sits.
  expected.replace(0, 13,
                   "\x0c"
                   "ABCDEFGHIJKL");
  EXPECT_EQ(Encoded(entry), expected);

  // A shorter text leaves the bytes past its length as they were.
  entry.set_file_name("AB");
  expected.replace(0, 3,
                   "\x02"
                   "AB");
  EXPECT_EQ(Encoded(entry), expected);
  EXPECT_EQ(entry.file_name(), "AB");
}

TEST(CountedStringTest, ALengthByteBeyondTheFieldReadsOnlyTheField) {
  std::string image(146, 'x');
  image[0] = static_cast<char>(200);    // file name, capacity 12
  image[13] = static_cast<char>(61);    // description, capacity 60
  image[120] = static_cast<char>(255);  // date, capacity 8
  FileEntryRecord entry = FileEntryRecord::Decode(AsBytes(image));
  EXPECT_EQ(entry.file_name(), std::string(12, 'x'));
  EXPECT_EQ(entry.description(), std::string(60, 'x'));
  EXPECT_EQ(entry.upload_date(), std::string(8, 'x'));

  std::string lines(204, 'y');
  // Offset 153 is the length byte of the last line, whose 50 characters end with the record;
  // trusting the 255 would read past the image.
  lines[153] = static_cast<char>(255);
  EXPECT_EQ(ExtendedRecord::Decode(AsBytes(lines)).line(3), std::string(50, 'y'));
}

TEST(CountedStringTest, ADownloadPathIsNeverReadPastTheRecord) {
  // Length byte 255 at offset 54: only the 182 bytes left in the 237-byte record are read.
  std::string image = Pattern(237, 0);
  image[54] = static_cast<char>(255);
  FileBaseRecord base = FileBaseRecord::Decode(AsBytes(image));
  EXPECT_EQ(base.download_path(), image.substr(55));
  EXPECT_EQ(base.download_path().size(), 182u);

  // A length that fits is taken as it stands, even past the flags byte.
  image[54] = static_cast<char>(120);
  // 120 characters from offset 55 reach offset 174, over the flags at 163 and the start of the ACS
  // field at 164.
  EXPECT_EQ(FileBaseRecord::Decode(AsBytes(image)).download_path(), image.substr(55, 120));
  image[54] = 0;
  EXPECT_EQ(FileBaseRecord::Decode(AsBytes(image)).download_path(), "");
}

}  // namespace
}  // namespace bbs::testing
