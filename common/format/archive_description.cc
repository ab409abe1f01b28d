#include "common/format/archive_description.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <span>

#include "common/host/archive_library.h"
#include "common/host/showable_text.h"
#include "common/util/ascii.h"

namespace bbs {
namespace {

constexpr char kTab = 9;
constexpr char kLineFeed = 10;
constexpr char kCarriageReturn = 13;
constexpr char kBell = 7;
constexpr char kCtrlZ = 26;
constexpr char kEscape = 27;

// A small archive is read whole by the first read; a larger one's member list (a ZIP's central
// directory, a 7-Zip header) sits at its end, read in one block; elsewhere blocks are small,
// since formats that list their members one header at a time (LHA, ARJ, RAR) skip from header
// to header.
constexpr std::size_t kHeadBytes = 64 * 1024;
constexpr std::size_t kTailBytes = 64 * 1024;
constexpr std::size_t kBlockBytes = 16 * 1024;

// Drops the blanks at the end of line.
void CutTrailingBlanks(std::string& line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
}

// The archive file as libarchive reads it: through the host, from blocks held in memory.
struct Source {
  const ArchiveLibrary& lib;
  HostFile& file;
  std::uint64_t size;               // the file's length
  std::uint64_t position;           // where libarchive reads next
  std::span<const std::byte> head;  // bytes from 0
  std::byte* block;                 // room for the largest block
  std::uint64_t block_start = 0;
  std::size_t block_size = 0;
  std::uint64_t read_total = 0;  // bytes read from the file so far
};

la_ssize_t ReadCallback(struct archive* archive, void* data, const void** buffer) {
  Source& source = *static_cast<Source*>(data);
  if (source.position >= source.size) return 0;
  if (source.position < source.head.size()) {
    std::size_t offset = static_cast<std::size_t>(source.position);
    *buffer = source.head.data() + offset;
    std::size_t count = source.head.size() - offset;
    source.position += count;
    return static_cast<la_ssize_t>(count);
  }
  if (source.position < source.block_start ||
      source.position >= source.block_start + source.block_size) {
    std::uint64_t start = source.position;
    std::uint64_t length = std::min<std::uint64_t>(kBlockBytes, source.size - start);
    if (source.size - start <= kTailBytes) {
      // Near the end: the whole tail at once, the member list and what precedes it.
      start = std::max<std::uint64_t>(
          source.size - std::min<std::uint64_t>(source.size, kTailBytes), source.head.size());
      length = source.size - start;
    }
    if (source.read_total + length > kArchiveReadMax) {
      source.lib.set_error(archive, EFBIG, "more of the archive than a description needs");
      return ARCHIVE_FATAL;
    }
    std::size_t count = 0;
    if (int err = source.file.Read(start, std::span(source.block, static_cast<std::size_t>(length)),
                                   count);
        err != 0) {
      source.lib.set_error(archive, err, "the archive cannot be read");
      return ARCHIVE_FATAL;
    }
    source.read_total += length;
    source.block_start = start;
    source.block_size = count;
    if (count < length) source.size = start + count;  // the file is shorter than it was
    if (source.position >= source.size) return 0;
  }
  std::size_t offset = static_cast<std::size_t>(source.position - source.block_start);
  *buffer = source.block + offset;
  std::size_t count = source.block_size - offset;
  source.position += count;
  return static_cast<la_ssize_t>(count);
}

la_int64_t SeekCallback(struct archive* /*archive*/, void* data, la_int64_t offset, int whence) {
  Source& source = *static_cast<Source*>(data);
  std::int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<std::int64_t>(source.position);
  if (whence == SEEK_END) base = static_cast<std::int64_t>(source.size);
  if ((offset < 0 && -offset > base) ||
      (offset > 0 && static_cast<std::uint64_t>(offset) > source.size)) {
    return ARCHIVE_FATAL;
  }
  std::int64_t target = base + offset;
  source.position = std::min<std::uint64_t>(static_cast<std::uint64_t>(target), source.size);
  return static_cast<la_int64_t>(source.position);
}

la_int64_t SkipCallback(struct archive* /*archive*/, void* data, la_int64_t request) {
  Source& source = *static_cast<Source*>(data);
  if (request <= 0) return 0;
  std::uint64_t skipped =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(request), source.size - source.position);
  source.position += skipped;
  return static_cast<la_int64_t>(skipped);
}

enum class DescriptionFile { kNone, kSdi, kDiz };

// Which description file a member is: only one at the top level counts ("./" before it is
// still the top level).
DescriptionFile DescriptionFileOf(const ArchiveLibrary& lib, struct archive_entry* entry) {
  if (lib.entry_filetype(entry) != AE_IFREG) return DescriptionFile::kNone;
  const char* path = lib.entry_pathname(entry);
  if (path == nullptr) return DescriptionFile::kNone;
  std::string_view name(path);
  while (name.starts_with("./")) name.remove_prefix(2);
  if (FoldedEqual(name, "FILE_ID.DIZ")) return DescriptionFile::kDiz;
  if (FoldedEqual(name, "DESC.SDI")) return DescriptionFile::kSdi;
  return DescriptionFile::kNone;
}

// The current member's data, its first kDescriptionFileMax bytes, read into buffer (of that size)
// and given as text; false when it cannot be read.
bool ReadMember(const ArchiveLibrary& lib, struct archive* archive, std::span<char> buffer,
                std::string& text) {
  std::size_t length = 0;
  while (length < buffer.size()) {
    la_ssize_t count = lib.read_data(archive, buffer.data() + length, buffer.size() - length);
    if (count < 0) return false;
    if (count == 0) break;
    length += static_cast<std::size_t>(count);
  }
  text.assign(buffer.data(), length);
  return true;
}

// Where the escape sequence whose ESC is just before text[i] ends (ECMA-48): a control
// sequence (ESC [, parameter and intermediate bytes, a final byte); a control string (ESC ], P,
// X, ^ or _, up to BEL or ESC \; one left open ends at the line's end, so that it cannot
// swallow the rest of the text); ESC, intermediate bytes (0x20-0x2F) and a final byte
// ("ESC ( 0"); or ESC and one byte from 0x30 to 0x7E ("ESC c", "ESC 7"). A sequence broken off
// by any other byte ends there, and that byte is read as text; so is the byte after a lone ESC.
std::size_t AfterEscapeSequence(std::string_view text, std::size_t i, std::size_t end) {
  if (i >= end) return i;
  const char first = text[i];
  if (first == '[') {
    ++i;
    while (i < end && text[i] >= 0x20 && text[i] <= 0x3F) ++i;
    if (i < end && text[i] >= 0x40 && text[i] <= 0x7E) ++i;
    return i;
  }
  if (first == ']' || first == 'P' || first == 'X' || first == '^' || first == '_') {
    ++i;
    while (i < end && text[i] != kBell && text[i] != kCarriageReturn && text[i] != kLineFeed &&
           !(text[i] == kEscape && i + 1 < end && text[i + 1] == '\\')) {
      ++i;
    }
    if (i < end && text[i] == kBell) return i + 1;
    if (i < end && text[i] == kEscape) return i + 2;
    return i;
  }
  if (first >= 0x20 && first <= 0x2F) {
    while (i < end && text[i] >= 0x20 && text[i] <= 0x2F) ++i;
    if (i < end && text[i] >= 0x30 && text[i] <= 0x7E) ++i;
    return i;
  }
  if (first >= 0x30 && first <= 0x7E) return i + 1;
  return i;
}

}  // namespace

std::vector<std::string> CleanDescriptionText(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  const std::size_t end = std::min(text.size(), text.find(kCtrlZ));
  auto end_line = [&] {
    CutTrailingBlanks(line);
    if (!line.empty() || !lines.empty()) lines.push_back(std::move(line));
    line.clear();
  };
  while (i < end) {
    const char c = text[i++];
    if (c == kCarriageReturn || c == kLineFeed) {
      if (c == kCarriageReturn && i < end && text[i] == kLineFeed) ++i;
      end_line();
    } else if (c == kEscape) {
      i = AfterEscapeSequence(text, i, end);
    } else if (c == kTab) {
      line += ' ';
    } else if (!IsControlCharacter(static_cast<unsigned char>(c))) {
      line += c;
    }
  }
  end_line();
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

ArchiveDescriptionReader::ArchiveDescriptionReader()
    : head_(std::make_unique_for_overwrite<std::byte[]>(kHeadBytes)),
      block_(std::make_unique_for_overwrite<std::byte[]>(std::max(kTailBytes, kBlockBytes))),
      member_(std::make_unique_for_overwrite<char[]>(kDescriptionFileMax)) {}

ArchiveDescriptionReader::Text ArchiveDescriptionReader::ReadText(HostFile& file) {
  using archive_protocol::ArchiveFound;
  const ArchiveLibrary* lib = LoadArchiveLibrary();
  if (lib == nullptr) return {};
  std::size_t head_size = 0;
  if (file.Read(0, std::span(head_.get(), kHeadBytes), head_size) != 0 || head_size == 0) {
    return {};
  }
  std::uint64_t size = head_size;
  if (head_size == kHeadBytes && (file.Size(size) != 0 || size < head_size)) {
    return {};
  }
  Source source{*lib,        file, size, 0, std::span<const std::byte>(head_.get(), head_size),
                block_.get()};
  source.read_total = head_size;
  const std::span member(member_.get(), kDescriptionFileMax);

  struct archive* archive = lib->read_new();
  if (archive == nullptr) return {};
  lib->support_format_zip(archive);  // its central directory first, else streamed
  lib->support_format_lha(archive);
  lib->support_format_rar(archive);
  lib->support_format_rar5(archive);
  lib->support_format_7zip(archive);
  lib->support_format_cab(archive);
  lib->set_callback_data(archive, &source);
  lib->set_read_callback(archive, ReadCallback);
  lib->set_seek_callback(archive, SeekCallback);
  lib->set_skip_callback(archive, SkipCallback);

  bool found = false;
  bool have_fallback = false;
  // The library could not have the memory it asked for: it says so, or it reports only that a
  // decoder could not start, and the allocation's ENOMEM is left in errno.
  bool out_of_memory = false;
  errno = 0;
  if (lib->open(archive) == ARCHIVE_OK) {
    struct archive_entry* entry = nullptr;
    for (int count = 0; count < kArchiveMemberMax && !found; ++count) {
      int status = lib->next_header(archive, &entry);
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
        out_of_memory = lib->error_number(archive) == ENOMEM;
        break;
      }
      DescriptionFile kind = DescriptionFileOf(*lib, entry);
      if (kind == DescriptionFile::kNone || lib->entry_is_encrypted(entry)) continue;
      if (kind == DescriptionFile::kSdi) {
        if (!have_fallback && ReadMember(*lib, archive, member, fallback_)) have_fallback = true;
        continue;
      }
      found = ReadMember(*lib, archive, member, text_);
      out_of_memory = !found && lib->error_number(archive) == ENOMEM;
    }
  } else {
    out_of_memory = lib->error_number(archive) == ENOMEM;
  }
  out_of_memory = out_of_memory || errno == ENOMEM;
  lib->read_free(archive);
  if (found) return {ArchiveFound::kDescription, text_};
  if (have_fallback) return {ArchiveFound::kDescription, fallback_};
  if (out_of_memory) return {ArchiveFound::kOutOfMemory, {}};
  return {};
}

}  // namespace bbs
