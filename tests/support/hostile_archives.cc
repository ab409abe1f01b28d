#include "tests/support/hostile_archives.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/support/bbs_fixture.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

// Zeros that 7z's bzip2 puts into one block (its first run-length step makes 255 zeros five
// bytes, and a block holds 900,000), few enough to be compressed in a moment.
constexpr std::uint64_t kZerosPerBlock = 9'000'000;

// A stream of type (bzip2, lzma) that 7z makes of the file named in_file in dir.
std::string Compress(const std::string& type, const fs::path& dir) {
  const std::string command =
      "cd '" + dir.string() + "' && 7z a -t" + type + " -mx=9 -mmt=1 -bd -so OUT IN 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run 7z");
  std::string out;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.append(buffer, got);
  }
  if (::pclose(pipe) != 0 || out.empty()) throw std::runtime_error("7z failed: " + command);
  return out;
}

std::string CompressBytes(const std::string& type, const std::string& data) {
  TempDir dir;
  WriteFile(dir.path() / "IN", data);
  return Compress(type, dir.path());
}

std::uint32_t Crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

std::string Little(std::uint64_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// A 7-Zip NUMBER: as many leading one bits in the first byte as bytes follow it.
std::string Number(std::uint64_t value) {
  for (int extra = 0; extra < 8; ++extra) {
    if (value < (std::uint64_t{1} << (7 * (extra + 1)))) {
      const std::uint8_t mask = static_cast<std::uint8_t>(0xFF00 >> extra);
      std::string out(1, static_cast<char>(mask | (value >> (8 * extra))));
      return out + Little(value, extra);
    }
  }
  return "\xFF" + Little(value, 8);
}

struct Member {
  std::string name;
  std::uint64_t size;
};

// A 7-Zip archive of one folder, one coder (its flags byte, id and properties) over packed,
// holding members one after another in its unpacked stream; header uncompressed, no CRCs but the
// headers' own.
std::string SevenZip(const std::string& coder, const std::string& packed,
                     const std::vector<Member>& members) {
  std::uint64_t total = 0;
  for (const Member& member : members) total += member.size;
  std::string header = "\x01\x04";
  header += "\x06" + Number(0) + Number(1) + "\x09" + Number(packed.size()) + '\0';
  header += "\x07\x0B" + Number(1) + '\0' + Number(1) + coder + "\x0C" + Number(total) + '\0';
  header += "\x08\x0D" + Number(members.size()) + "\x09";
  for (std::size_t i = 0; i + 1 < members.size(); ++i) header += Number(members[i].size);
  header += '\0';
  header += '\0';  // the streams' end
  std::string names;
  for (const Member& member : members) {
    for (char c : member.name) names += std::string{c, '\0'};
    names += std::string(2, '\0');
  }
  header += "\x05" + Number(members.size()) + "\x11" + Number(names.size() + 1) + '\0' + names;
  header += '\0';  // the files' end
  header += '\0';  // the header's end
  const std::string start =
      Little(packed.size(), 8) + Little(header.size(), 8) + Little(Crc32(header), 4);
  return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + Little(Crc32(start), 4) + start + packed +
         header;
}

// A bit string, most significant bit first, as bzip2 writes it.
struct Bits {
  std::string bytes;
  std::uint64_t count = 0;

  void Put(std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      if (count % 8 == 0) bytes += '\0';
      if ((value >> i) & 1) bytes.back() = static_cast<char>(bytes.back() | (0x80 >> (count % 8)));
      ++count;
    }
  }
};

std::uint64_t BitsAt(const std::string& bytes, std::uint64_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i, ++at) {
    value = (value << 1) | ((static_cast<unsigned char>(bytes[at / 8]) >> (7 - at % 8)) & 1);
  }
  return value;
}

constexpr std::uint64_t kBlockMagic = 0x314159265359;
constexpr std::uint64_t kEndMagic = 0x177245385090;

// The one block of a bzip2 stream: where its bits end, and its CRC.
struct Block {
  const std::string* stream;
  std::uint64_t end;
  std::uint32_t crc;
};

Block OnlyBlock(const std::string& stream) {
  const std::uint64_t bits = stream.size() * 8;
  if (bits < 32 + 48 + 32 + 80 || BitsAt(stream, 32, 48) != kBlockMagic) {
    throw std::runtime_error("not a bzip2 stream");
  }
  // The end: its magic, the stream's CRC, then fewer than eight bits of padding.
  for (std::uint64_t at = bits - 80; at + 87 >= bits; --at) {
    if (BitsAt(stream, at, 48) == kEndMagic) {
      return {&stream, at, static_cast<std::uint32_t>(BitsAt(stream, 32 + 48, 32))};
    }
  }
  throw std::runtime_error("a bzip2 stream of more than one block");
}

void PutBlock(Bits& out, const Block& block, std::uint32_t& combined) {
  for (std::uint64_t at = 32; at < block.end; at += 1) out.Put(BitsAt(*block.stream, at, 1), 1);
  combined = ((combined << 1) | (combined >> 31)) ^ block.crc;
}

}  // namespace

std::string MakeSolidBzip2Bomb(std::uint64_t zero_bytes, const std::string& diz) {
  const std::uint64_t blocks = (zero_bytes + kZerosPerBlock - 1) / kZerosPerBlock;
  std::string zeros_stream;
  {
    TempDir dir;
    {
      // Sparse: nothing is written but its length.
      WriteFile(dir.path() / "IN", "");
      fs::resize_file(dir.path() / "IN", kZerosPerBlock);
    }
    zeros_stream = Compress("bzip2", dir.path());
  }
  const std::string diz_stream = CompressBytes("bzip2", diz);
  const Block zeros = OnlyBlock(zeros_stream);
  const Block text = OnlyBlock(diz_stream);
  // One stream: the header of the zeros' stream, its block again and again, the DIZ's block,
  // the end.
  Bits out;
  out.Put(BitsAt(zeros_stream, 0, 32), 32);
  std::uint32_t combined = 0;
  for (std::uint64_t i = 0; i < blocks; ++i) PutBlock(out, zeros, combined);
  PutBlock(out, text, combined);
  out.Put(kEndMagic, 48);
  out.Put(combined, 32);
  return SevenZip("\x03\x04\x02\x02", out.bytes,
                  {{"ZEROS.BIN", blocks * kZerosPerBlock}, {"FILE_ID.DIZ", diz.size()}});
}

std::string MakeLzmaWithDictionary(std::uint32_t dictionary_bytes, std::uint64_t zero_bytes,
                                   const std::string& diz) {
  // 7z's own archive, one solid block, its header left uncompressed, then its coder's
  // dictionary changed and the header's CRCs made right again.
  TempDir dir;
  WriteFile(dir.path() / "ABOUT.TXT", "");
  fs::resize_file(dir.path() / "ABOUT.TXT", zero_bytes);  // sparse
  WriteFile(dir.path() / "FILE_ID.DIZ", diz);
  const std::string command = "cd '" + dir.str() +
                              "' && 7z a -t7z -m0=LZMA -mx=1 -mhc=off -ms=16g -mmt=1 -bd "
                              "OUT.7Z ABOUT.TXT FILE_ID.DIZ >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("7z failed: " + command);
  std::string archive = ReadFile(dir.path() / "OUT.7Z");
  const std::string coder("\x23\x03\x01\x01\x05", 5);
  // The start header: its CRC at 8, the next header's offset (from byte 32) at 12, its length
  // at 20 and its CRC at 28.
  std::uint64_t header_at = 0;
  for (int i = 7; i >= 0; --i) {
    header_at = (header_at << 8) | static_cast<unsigned char>(archive.at(12 + i));
  }
  header_at += 32;
  const std::size_t at = archive.find(coder, header_at);
  if (at == std::string::npos) throw std::runtime_error("7z wrote no LZMA coder");
  archive.replace(at + coder.size() + 1, 4, Little(dictionary_bytes, 4));
  const std::string header = archive.substr(header_at);
  archive.replace(28, 4, Little(Crc32(header), 4));
  archive.replace(8, 4, Little(Crc32(archive.substr(12, 20)), 4));
  return archive;
}

}  // namespace bbs::testing
