#include "common/format/tic_file.h"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "common/host/failure.h"
#include "common/host/host_file.h"
#include "common/util/ascii.h"
#include "common/util/crc32.h"
#include "common/util/digest.h"

namespace bbs {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool ParseDecimal(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

bool ParseHex(std::string_view text, std::uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    char lower = LowerAscii(c);
    std::uint32_t digit = 0;
    if (lower >= '0' && lower <= '9') {
      digit = static_cast<std::uint32_t>(lower - '0');
    } else if (lower >= 'a' && lower <= 'f') {
      digit = static_cast<std::uint32_t>(lower - 'a' + 10);
    } else {
      return false;
    }
    value = value << 4 | digit;
  }
  return true;
}

constexpr std::size_t kBlockBytes = 64 * 1024;

}  // namespace

std::string_view TicFile::listed_name() const {
  return IsDosFileName(file) ? std::string_view(file) : std::string_view();
}

TicFile ParseTicFile(std::string_view bytes) {
  TicFile tic;
  bool has_file = false, has_desc = false;
  while (!bytes.empty()) {
    std::size_t end = std::min(bytes.size(), bytes.find('\n'));
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(std::min(bytes.size(), end + 1));
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t blank = 0;
    while (blank < line.size() && !IsBlank(line[blank])) ++blank;
    const std::string_view keyword = line.substr(0, blank);
    std::string_view value = line.substr(blank);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    if (FoldedEqual(keyword, "file")) {
      if (!has_file) tic.file = TrimBlanks(value);
      has_file = true;
    } else if (FoldedEqual(keyword, "desc")) {
      if (!has_desc) tic.desc = value;
      has_desc = true;
    } else if (FoldedEqual(keyword, "ldesc")) {
      if (tic.ldesc.size() < kTicLongLinesKept) tic.ldesc.emplace_back(value);
    } else if (FoldedEqual(keyword, "size")) {
      if (!tic.has_size) tic.size_valid = ParseDecimal(TrimBlanks(value), tic.size);
      tic.has_size = true;
    } else if (FoldedEqual(keyword, "crc")) {
      if (!tic.has_crc) tic.crc_valid = ParseHex(TrimBlanks(value), tic.crc);
      tic.has_crc = true;
    }
  }
  return tic;
}

bool ReadTicFile(DosFileSystem& files, std::string_view dos_path, std::string& bytes,
                 TicIdentity* identity, const std::source_location& where) {
  files.BeforeCall();
  HostFile file;
  if (DosResult opened = files.Open(dos_path, OpenMode::kReadOnly, file); opened.failed()) {
    FailIo(std::move(opened), where);
  }
  // One byte past the most a TIC may hold tells a longer one, which is read no further.
  bytes.assign(kTicFileMax + 1, '\0');
  std::size_t held = 0;
  int err = 0;
  while (held < bytes.size()) {
    std::size_t got = 0;
    err = file.Read(
        held, std::as_writable_bytes(std::span(bytes.data() + held, bytes.size() - held)), got);
    if (err != 0 || got == 0) break;
    held += got;
  }
  if (identity != nullptr && err == 0) {
    HostFileInfo info;
    err = file.Identify(info);
    if (err == 0) {
      *identity = {info.device, info.inode, held, DigestOf(std::string_view(bytes.data(), held))};
    }
  }
  file.Close();  // read only: nothing is lost when the close fails
  if (err != 0) FailIo(DosErrorFromErrno(err), where, {"read", std::string(dos_path), {}, err});
  bytes.resize(held);
  return held <= kTicFileMax;
}

TicMismatch CheckAgainstTic(DosFileSystem& files, std::string_view dos_path, std::uint64_t size,
                            const TicFile& tic) {
  TicMismatch mismatch;
  mismatch.size = tic.has_size && (!tic.size_valid || tic.size != size);
  if (!tic.has_crc) return mismatch;
  mismatch.crc = true;
  if (!tic.crc_valid) return mismatch;
  HostFile file;
  mismatch.unreadable = true;
  if (files.OpenToRead(dos_path, file) != 0) return mismatch;
  auto block = std::make_unique_for_overwrite<std::byte[]>(kBlockBytes);
  Crc32 crc;
  std::uint64_t offset = 0;
  bool read = true;
  for (;;) {
    files.BetweenBlocks();
    std::size_t got = 0;
    if (file.Read(offset, std::span(block.get(), kBlockBytes), got) != 0) {
      read = false;
      break;
    }
    if (got == 0) break;
    crc.Add(std::span<const std::byte>(block.get(), got));
    offset += got;
  }
  file.Close();  // read only: nothing is lost when the close fails
  mismatch.unreadable = !read;
  mismatch.crc = !read || crc.value() != tic.crc;
  return mismatch;
}

}  // namespace bbs
