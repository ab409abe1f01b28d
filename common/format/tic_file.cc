/*
 * Reads a TIC file, turns its text into fields, builds description lines from them and checks a
 * received file against the stated size and CRC. ReadTicFile supplies the bytes, ParseTicFile
 * takes them apart without failing on bad lines, and the resulting TicFile feeds the other two
 * steps. A malformed Size or CRC is remembered as present but invalid, which CheckAgainstTic
 * counts as a mismatch. An I/O failure on the TIC itself goes to FailIo, while one on the checked
 * file is only noted in the result.
 */
#include "common/format/tic_file.h"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "common/format/archive_description.h"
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

// Ten digits at most, so the value cannot overflow 64 bits. Signs and inner blanks are refused.
// After a failure value may hold a partial number ("12x" leaves 12), so the result must be tested
// first.
bool ParseDecimal(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// Eight digits fill the 32 bits exactly, so no digit is shifted out. "1f" gives 1, then 1 * 16 +
// 15 = 31.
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

// A Desc or LDesc value's text, cleaned as a description file's line is: a lone CR in it ends no
// line here, and is dropped as the control byte it is.
std::string CleanedText(std::string_view value) {
  std::string text;
  for (std::string& piece : CleanDescriptionText(value)) text += piece;
  return text;
}

constexpr char kCtrlZ = 26;
constexpr std::size_t kBlockBytes = 64 * 1024;

}  // namespace

// The view points into this object's file string and is valid only as long as that is unchanged.
std::string_view TicFile::listed_name() const {
  return IsDosFileName(file) ? std::string_view(file) : std::string_view();
}

TicFile ParseTicFile(std::string_view bytes) {
  TicFile tic;
  // Text from the first Ctrl-Z, the DOS end-of-file mark, is ignored; without one, find gives npos
  // and substr keeps everything.
  bytes = bytes.substr(0, bytes.find(kCtrlZ));
  bool has_file = false, has_lfile = false, has_fullname = false;
  while (!bytes.empty()) {
    // On a last line without a newline find gives npos, and the minimum turns that into the rest
    // of the text.
    std::size_t end = std::min(bytes.size(), bytes.find('\n'));
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(std::min(bytes.size(), end + 1));
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t blank = 0;
    while (blank < line.size() && !IsBlank(line[blank])) ++blank;
    const std::string_view keyword = line.substr(0, blank);
    // The text of a description line is all after the blank that ends its keyword.
    const std::string_view text = line.substr(std::min(line.size(), blank + 1));
    const std::string_view value = TrimBlanks(text);
    if (FoldedEqual(keyword, "file")) {
      // The first File line counts even when its value is empty, which is why a flag is kept
      // instead of testing the string.
      if (!has_file) tic.file = value;
      has_file = true;
    } else if (FoldedEqual(keyword, "lfile")) {
      if (!has_lfile) tic.lfile = value;
      has_lfile = true;
    } else if (FoldedEqual(keyword, "fullname")) {
      if (!has_fullname) tic.fullname = value;
      has_fullname = true;
    } else if (FoldedEqual(keyword, "desc")) {
      // Takes text, not value, so blanks that indent the line are still there for the cleaning. An
      // empty line is kept as a line.
      tic.desc.push_back(CleanedText(text));
    } else if (FoldedEqual(keyword, "ldesc")) {
      tic.ldesc.push_back(CleanedText(text));
    } else if (FoldedEqual(keyword, "replaces")) {
      if (!value.empty() && tic.replaces.size() < kTicReplacesKept)
        tic.replaces.emplace_back(value);
    } else if (FoldedEqual(keyword, "size")) {
      // Only the first Size is parsed; a later good one does not replace a bad one.
      if (!tic.has_size) tic.size_valid = ParseDecimal(value, tic.size);
      tic.has_size = true;
    } else if (FoldedEqual(keyword, "crc")) {
      if (!tic.has_crc) tic.crc_valid = ParseHex(value, tic.crc);
      tic.has_crc = true;
    }
  }
  return tic;
}

// Desc lines come first, then LDesc lines that differ from the opening one; LDesc stands alone
// when no Desc has text. Desc "Tool" with LDesc "Tool" and "v2" gives "Tool", "v2". Only the
// opening line is trimmed, and blank lines are dropped at both ends but kept between.
std::vector<std::string> TicDescriptionLines(const TicFile& tic) {
  std::vector<std::string> lines;
  auto add = [&](std::string_view line) {
    if (lines.size() < kTicDescriptionLines) lines.emplace_back(line);
  };
  // The first line with text of lines, from which on they are kept.
  auto first_with_text = [](const std::vector<std::string>& given) {
    return std::find_if(given.begin(), given.end(),
                        [](const std::string& line) { return !TrimBlanks(line).empty(); });
  };
  if (auto desc = first_with_text(tic.desc); desc != tic.desc.end()) {
    const std::string_view description = TrimBlanks(*desc);
    add(description);
    for (++desc; desc != tic.desc.end(); ++desc) add(*desc);
    // A tosser that writes the FILE_ID.DIZ's first line as the Desc writes it as an LDesc too.
    for (const std::string& line : tic.ldesc) {
      if (TrimBlanks(line) != description) add(line);
    }
  } else if (auto ldesc = first_with_text(tic.ldesc); ldesc != tic.ldesc.end()) {
    add(TrimBlanks(*ldesc));
    for (++ldesc; ldesc != tic.ldesc.end(); ++ldesc) add(*ldesc);
  }
  while (!lines.empty() && TrimBlanks(lines.back()).empty()) lines.pop_back();
  return lines;
}

bool ReadTicFile(DosFileSystem& files, std::string_view dos_path, std::string& bytes,
                 TicIdentity* identity, const std::source_location& where) {
  files.BeforeCall();
  HostFile file;
  if (DosResult<> opened = files.Open(dos_path, OpenMode::kReadOnly, file); opened.failed()) {
    FailIo(std::move(opened), where);
  }
  // One byte past the most a TIC may hold tells a longer one, which is read no further.
  bytes.assign(kTicFileMax + 1, '\0');
  std::size_t held = 0;
  int err = 0;
  // A read may return fewer bytes than asked, so reading goes on until the buffer is full, the
  // file ends or an error comes.
  while (held < bytes.size()) {
    std::size_t got = 0;
    err = file.Read(
        held, std::as_writable_bytes(std::span(bytes.data() + held, bytes.size() - held)), got);
    if (err != 0 || got == 0) break;
    held += got;
  }
  // Identified while the handle is still open, so the identity belongs to the very file whose
  // bytes were read.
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
  // False means too long: bytes then holds the first kTicFileMax + 1 bytes, not the whole file.
  return held <= kTicFileMax;
}

TicMismatch CheckAgainstTic(DosFileSystem& files, std::string_view dos_path, std::uint64_t size,
                            const TicFile& tic) {
  TicMismatch mismatch;
  mismatch.size = tic.has_size && (!tic.size_valid || tic.size != size);
  if (!tic.has_crc) return mismatch;
  // Assumed wrong until proved right, so each early return below already reports the mismatch.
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
  // After a failed read the CRC covers only part of the file, so it is not trusted even if it
  // happens to match.
  mismatch.crc = !read || crc.value() != tic.crc;
  return mismatch;
}

}  // namespace bbs
