/*
 * Turns members into the bytes of an archive held in a string. For the libarchive formats a writer
 * is configured, opened on the output string, fed one member after another and closed; the string
 * is complete after the close. Check turns library errors into exceptions along the way. MakeLha
 * goes without the library and lays out its headers byte by byte with PutLittle and Crc16.
 */
#include "tests/support/archive_maker.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <functional>
#include <stdexcept>

namespace bbs::testing {
namespace {

// The write callback of libarchive; data is the std::string given to archive_write_open2.
// Returning the full length reports that the whole buffer was taken.
la_ssize_t Append(struct archive* /*archive*/, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

void Check(int status, struct archive* archive) {
  // Warnings pass: ARCHIVE_WARN itself is not below the limit, while ARCHIVE_FAILED and
  // ARCHIVE_FATAL are.
  if (status < ARCHIVE_WARN) {
    throw std::runtime_error(std::string("libarchive: ") + archive_error_string(archive));
  }
}

// An archive writer in the given format, appending to out once opened.
struct archive* NewWriter(ArchiveKind kind) {
  struct archive* archive = archive_write_new();
  Check(kind == ArchiveKind::kSevenZip ? archive_write_set_format_7zip(archive)
                                       : archive_write_set_format_zip(archive),
        archive);
  // Zero turns off output blocking, so the archive is not padded to a block size.
  Check(archive_write_set_bytes_per_block(archive, 0), archive);
  if (kind == ArchiveKind::kStoredZip) {
    Check(archive_write_set_format_option(archive, "zip", "compression", "store"), archive);
  }
  return archive;
}

// The header states size before any data exists, so write_data has to supply that many bytes.
void WriteMember(struct archive* archive, const std::string& name, unsigned long long size,
                 const std::function<void()>& write_data) {
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(size));
  // A fixed time keeps the bytes from depending on the clock.
  archive_entry_set_mtime(entry, 946684800, 0);
  Check(archive_write_header(archive, entry), archive);
  archive_entry_free(entry);
  write_data();
}

// Bitwise and low bit first, starting from 0, so empty data gives 0. The single byte 0x01 gives
// 0xA001 after the first shift and 0xC0C1 after the eighth.
std::uint16_t Crc16(const std::string& data) {
  std::uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// Lowest byte first: 0x2821 in 2 bytes becomes 0x21, 0x28.
void PutLittle(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string MakeArchive(ArchiveKind kind, const std::vector<ArchiveMember>& members) {
  std::string out;
  struct archive* archive = NewWriter(kind);
  if (kind == ArchiveKind::kEncryptedZip) {
    // Encryption has to be set up before the archive is opened. Here out is still empty, so giving
    // up leaves nothing half written.
    if (archive_write_set_passphrase(archive, "secret") != ARCHIVE_OK ||
        archive_write_set_options(archive, "zip:encryption=zipcrypt") != ARCHIVE_OK) {
      archive_write_free(archive);
      return {};
    }
  }
  Check(archive_write_open2(archive, &out, nullptr, Append, nullptr, nullptr), archive);
  for (const ArchiveMember& member : members) {
    WriteMember(archive, member.name, member.data.size(), [&] {
      if (!member.data.empty() &&
          archive_write_data(archive, member.data.data(), member.data.size()) < 0) {
        Check(ARCHIVE_FATAL, archive);
      }
    });
  }
  // Closing still appends the archive's directory to out, so out may not be returned earlier.
  Check(archive_write_close(archive), archive);
  archive_write_free(archive);
  return out;
}

std::string MakeZipBomb(const std::string& name, unsigned long long size) {
  std::string out;
  struct archive* archive = NewWriter(ArchiveKind::kZip);
  Check(archive_write_open2(archive, &out, nullptr, Append, nullptr, nullptr), archive);
  std::string line(78, 'A');
  line += "\r\n";
  // Whole 80-byte lines up to 64 KiB: 819 lines, 65520 bytes. Repeated chunks therefore join at
  // line ends.
  std::string chunk;
  while (chunk.size() + line.size() <= 64 * 1024) chunk += line;
  WriteMember(archive, name, size, [&] {
    unsigned long long left = size;
    while (left > 0) {
      // The last piece is cut to fit: a size of 70000 is written as 65520 and then 4480 bytes.
      std::size_t take = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
      if (archive_write_data(archive, chunk.data(), take) < 0) Check(ARCHIVE_FATAL, archive);
      left -= take;
    }
  });
  Check(archive_write_close(archive), archive);
  archive_write_free(archive);
  return out;
}

std::string MakeLha(const std::vector<ArchiveMember>& members) {
  std::string out;
  for (const ArchiveMember& member : members) {
    // From the method on: method, packed and original sizes, DOS time and date, attribute,
    // level, name length and name, CRC-16 of the data.
    std::string header = "-lh0-";
    PutLittle(header, static_cast<std::uint32_t>(member.data.size()), 4);
    PutLittle(header, static_cast<std::uint32_t>(member.data.size()), 4);
    PutLittle(header, 0x6000, 2);  // 12:00:00
    PutLittle(header, 0x2821, 2);  // 2000-01-01
    header += static_cast<char>(0x20);
    header += static_cast<char>(0);
    header += static_cast<char>(member.name.size());
    header += member.name;
    PutLittle(header, Crc16(member.data), 2);
    // Two bytes precede the header, its length and its byte sum modulo 256, and neither counts
    // itself. The fixed fields take 22 bytes, so a 5-character name gives a length of 27, and
    // names up to 233 characters fit the length byte.
    unsigned sum = 0;
    for (unsigned char byte : header) sum += byte;
    out += static_cast<char>(header.size());
    out += static_cast<char>(sum & 0xFF);
    out += header;
    out += member.data;
  }
  // A header length of zero marks the end of the archive.
  out += '\0';
  return out;
}

}  // namespace bbs::testing
