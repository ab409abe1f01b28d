#pragma once

// The four BBS record formats, each held as its exact byte image. Fields are decoded and encoded
// at their named offsets by the accessors; every byte no accessor interprets travels unchanged
// from Decode to Encode. Integers are little-endian; texts are counted strings (byte_codec.h)
// in the installation's DOS code page.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bbs {

template <std::size_t kSize>
class RecordImage {
 public:
  static constexpr std::size_t kBytes = kSize;

  // Copies an image of exactly kSize bytes; any other size throws std::invalid_argument.
  void Assign(std::span<const std::byte> image);
  std::span<const std::byte, kSize> bytes() const { return image_; }
  std::span<std::byte, kSize> mutable_bytes() { return image_; }

 protected:
  std::array<std::byte, kSize> image_{};
};

// FBASES.DAT: one record per file base; base number n is record n - 1.
//
//   offset width field
//        0    41 base name, counted, capacity 40
//       41    13 directory file name, counted, capacity 12 (the .DIR file is this + ".DIR")
//       54     - download path, counted: a length byte, then that many characters, read no
//                further than the end of the record; stored with its trailing backslash
//      163     1 base flags: 4 = .DIR file in the download path, 32 = CD-ROM base
//      164    21 ACS, counted, capacity 20
//      185    52 not interpreted
namespace file_base {
inline constexpr std::size_t kNameOffset = 0, kNameCapacity = 40;
inline constexpr std::size_t kDirNameOffset = 41, kDirNameCapacity = 12;
inline constexpr std::size_t kDownloadPathOffset = 54;
inline constexpr std::size_t kFlagsOffset = 163;
inline constexpr std::size_t kAcsOffset = 164, kAcsCapacity = 20;
inline constexpr std::size_t kRestOffset = 185;
inline constexpr std::size_t kSize =
    (kNameCapacity + 1) + (kDirNameCapacity + 1) + 109 + 1 + (kAcsCapacity + 1) + 52;
static_assert(kDirNameOffset == kNameOffset + kNameCapacity + 1);
static_assert(kDownloadPathOffset == kDirNameOffset + kDirNameCapacity + 1);
static_assert(kFlagsOffset == kDownloadPathOffset + 109);
static_assert(kAcsOffset == kFlagsOffset + 1);
static_assert(kRestOffset == kAcsOffset + kAcsCapacity + 1);
static_assert(kSize == 237);
inline constexpr std::uint8_t kFlagDirInDownloadPath = 4;
inline constexpr std::uint8_t kFlagCdRom = 32;
}  // namespace file_base

class FileBaseRecord : public RecordImage<file_base::kSize> {
 public:
  static FileBaseRecord Decode(std::span<const std::byte> image);
  void Encode(std::span<std::byte> image) const;

  std::string name() const;
  std::string dir_name() const;
  std::string download_path() const;
  std::uint8_t flags() const;
  std::string acs() const;
  bool is_cd_rom() const { return (flags() & file_base::kFlagCdRom) != 0; }
  bool dir_in_download_path() const { return (flags() & file_base::kFlagDirInDownloadPath) != 0; }
  // Where the base says its .DIR file is: in the data path, or with flag 4 in its download
  // path (where a program keeps it: BaseDirOf, bbs_files.h).
  enum class DirPlace { kDataPath, kDownloadPath };
  DirPlace dir_place() const {
    return dir_in_download_path() ? DirPlace::kDownloadPath : DirPlace::kDataPath;
  }

  void set_name(std::string_view text);
  void set_dir_name(std::string_view text);
  void set_download_path(std::string_view text);
  void set_flags(std::uint8_t flags);
  void set_acs(std::string_view text);  // cut to 20
};

// USERS.DAT: user number u is record u; record 0 is no user.
//
//   offset width field
//        0    37 user name, counted, capacity 36
//       37  1530 not interpreted
namespace user {
inline constexpr std::size_t kNameOffset = 0, kNameCapacity = 36;
inline constexpr std::size_t kRestOffset = 37;
inline constexpr std::size_t kSize = (kNameCapacity + 1) + 1530;
static_assert(kRestOffset == kNameOffset + kNameCapacity + 1);
static_assert(kSize == 1567);
}  // namespace user

class UserRecord : public RecordImage<user::kSize> {
 public:
  static UserRecord Decode(std::span<const std::byte> image);
  void Encode(std::span<std::byte> image) const;

  std::string name() const;
  void set_name(std::string_view text);
};

// A base's .DIR file: one record per file offered in the base.
//
//   offset width field
//        0    13 file name, counted, capacity 12
//       13    61 description, counted, capacity 60
//       74     2 file points
//       76     2 downloads: how often the file was downloaded, counted by the BBS; 0 in every
//                 entry the importers create
//       78     1 size remainder: size in bytes modulo 128
//       79     2 blocks: size in bytes / 128, low 16 bits
//       81     2 uploader's user number
//       83    37 uploader's name, counted, capacity 36
//      120     9 upload date, counted, capacity 8: month, separator, day, separator, year
//      129     2 upload day number
//      131     4 extended description: -1 = none, else a record number of EXTENDED.DAT
//      135     1 status flags: 2 = offline
//      136    10 not interpreted; zero in every entry the importers create
namespace file_entry {
inline constexpr std::size_t kNameOffset = 0, kNameCapacity = 12;
inline constexpr std::size_t kDescriptionOffset = 13, kDescriptionCapacity = 60;
inline constexpr std::size_t kPointsOffset = 74;
inline constexpr std::size_t kDownloadsOffset = 76;
inline constexpr std::size_t kRemainderOffset = 78;
inline constexpr std::size_t kBlocksOffset = 79;
inline constexpr std::size_t kUploaderNumberOffset = 81;
inline constexpr std::size_t kUploaderNameOffset = 83, kUploaderNameCapacity = 36;
inline constexpr std::size_t kDateOffset = 120, kDateCapacity = 8;
inline constexpr std::size_t kDayNumberOffset = 129;
inline constexpr std::size_t kExtendedOffset = 131;
inline constexpr std::size_t kStatusOffset = 135;
inline constexpr std::size_t kRestOffset = 136;
inline constexpr std::size_t kSize = (kNameCapacity + 1) + (kDescriptionCapacity + 1) + 2 + 2 + 1 +
                                     2 + 2 + (kUploaderNameCapacity + 1) + (kDateCapacity + 1) + 2 +
                                     4 + 1 + 10;
static_assert(kDescriptionOffset == kNameOffset + kNameCapacity + 1);
static_assert(kPointsOffset == kDescriptionOffset + kDescriptionCapacity + 1);
static_assert(kDownloadsOffset == kPointsOffset + 2);
static_assert(kRemainderOffset == kDownloadsOffset + 2);
static_assert(kBlocksOffset == kRemainderOffset + 1);
static_assert(kUploaderNumberOffset == kBlocksOffset + 2);
static_assert(kUploaderNameOffset == kUploaderNumberOffset + 2);
static_assert(kDateOffset == kUploaderNameOffset + kUploaderNameCapacity + 1);
static_assert(kDayNumberOffset == kDateOffset + kDateCapacity + 1);
static_assert(kExtendedOffset == kDayNumberOffset + 2);
static_assert(kStatusOffset == kExtendedOffset + 4);
static_assert(kRestOffset == kStatusOffset + 1);
static_assert(kSize == 146);
inline constexpr std::uint8_t kStatusOffline = 2;
// Whether an entry's status byte says its file is offline.
constexpr bool IsOffline(std::uint8_t status) { return (status & kStatusOffline) != 0; }
inline constexpr std::int32_t kNoExtended = -1;
}  // namespace file_entry

class FileEntryRecord : public RecordImage<file_entry::kSize> {
 public:
  static FileEntryRecord Decode(std::span<const std::byte> image);
  void Encode(std::span<std::byte> image) const;

  std::string file_name() const;
  std::string description() const;
  std::uint16_t points() const;
  std::uint16_t downloads() const;
  std::uint8_t size_remainder() const;
  std::uint16_t blocks() const;
  std::uint16_t uploader_number() const;
  std::string uploader_name() const;
  std::string upload_date() const;
  std::uint16_t day_number() const;
  std::int32_t extended() const;
  std::uint8_t status() const;

  void set_file_name(std::string_view text);
  void set_description(std::string_view text);
  void set_points(std::uint16_t value);
  void set_downloads(std::uint16_t value);
  void set_size_remainder(std::uint8_t value);
  void set_blocks(std::uint16_t value);
  void set_uploader_number(std::uint16_t value);
  void set_uploader_name(std::string_view text);
  void set_upload_date(std::string_view text);
  void set_day_number(std::uint16_t value);
  void set_extended(std::int32_t record);
  void set_status(std::uint8_t value);
};

// EXTENDED.DAT: four description lines, counted, capacity 50 each, at 0, 51, 102 and 153.
namespace extended {
inline constexpr std::size_t kLineCount = 4;
inline constexpr std::size_t kLineCapacity = 50;
inline constexpr std::size_t kLineWidth = kLineCapacity + 1;
inline constexpr std::size_t kSize = kLineCount * kLineWidth;
static_assert(kSize == 204);
}  // namespace extended

class ExtendedRecord : public RecordImage<extended::kSize> {
 public:
  static ExtendedRecord Decode(std::span<const std::byte> image);
  void Encode(std::span<std::byte> image) const;

  // index 0 to 3
  std::string line(std::size_t index) const;
  void set_line(std::size_t index, std::string_view text);  // cut to 50
};

}  // namespace bbs
