// The description inside an archive, read through an in-memory host. The first byte chooses
// what the rest is: the archive itself (any bytes as a ZIP, LHA, RAR, 7-Zip or CAB, or none), or
// the text of a FILE_ID.DIZ that the harness puts into a stored ZIP or an LHA archive before
// other members. Properties: every line the reader gives is clean (no control character, no
// trailing blank, no empty first or last line) and all of them come from at most 64 KiB of
// text; a DIZ put into an archive gives exactly the lines of a separate model of the cleaning;
// reading the same archive again gives the same lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/archive_description.h"
#include "common/host/dos_file_system.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"
#include "tests/support/archive_descriptions.h"
#include "tests/support/archive_maker.h"

namespace {

constexpr char kEscape = 27;

bool IsControl(unsigned char c) { return c < 32 || c == 127; }

// One line's text cleaned: escape sequences dropped whole (ESC [ with its parameter bytes and
// final byte; ESC ], P, X, ^ or _ to BEL, ESC \ or the line's end; ESC, intermediate bytes and a
// final byte; ESC and one byte from 0x30 to 0x7E), a tab made a blank, other control characters
// dropped, trailing blanks cut.
std::string CleanLine(std::string_view line) {
  auto in = [&line](std::size_t at, int low, int high) {
    return at < line.size() && line[at] >= low && line[at] <= high;
  };
  std::string out;
  std::size_t j = 0;
  while (j < line.size()) {
    unsigned char c = static_cast<unsigned char>(line[j]);
    if (c == kEscape && j + 1 < line.size() && line[j + 1] == '[') {
      j += 2;
      while (in(j, 0x20, 0x3F)) ++j;
      if (in(j, 0x40, 0x7E)) ++j;
      continue;
    }
    if (c == kEscape && j + 1 < line.size() &&
        std::string_view("]PX^_").find(line[j + 1]) != std::string_view::npos) {
      std::size_t bell = line.find('\a', j + 2);
      std::size_t st = line.find("\x1B\\", j + 2);
      if (bell == std::string_view::npos && st == std::string_view::npos) {
        j = line.size();
      } else if (st == std::string_view::npos || (bell != std::string_view::npos && bell < st)) {
        j = bell + 1;
      } else {
        j = st + 2;
      }
      continue;
    }
    if (c == kEscape && in(j + 1, 0x20, 0x2F)) {
      j += 1;
      while (in(j, 0x20, 0x2F)) ++j;
      if (in(j, 0x30, 0x7E)) ++j;
      continue;
    }
    if (c == kEscape && in(j + 1, 0x30, 0x7E)) {
      j += 2;
      continue;
    }
    if (c == '\t') {
      out += ' ';
    } else if (!IsControl(c)) {
      out += static_cast<char>(c);
    }
    ++j;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The model: the first 64 KiB, up to a Ctrl-Z, split at CR LF, CR and LF, each line cleaned,
// empty lines at either end dropped.
std::vector<std::string> ModelLines(std::string_view text) {
  text = text.substr(0, bbs::kDescriptionFileMax);
  text = text.substr(0, text.find('\x1A'));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find_first_of("\r\n", start);
    lines.push_back(
        CleanLine(text.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  std::size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int mode = data[0] % 3;
  std::string archive;
  const std::vector<bbs::testing::ArchiveMember> members = {
      {"README.TXT", "read me\r\n"}, {"FILE_ID.DIZ", rest}, {"DESC.SDI", "the SDI\r\n"}};
  if (mode == 0) {
    archive = rest;
  } else if (mode == 1) {
    archive = bbs::testing::MakeArchive(bbs::testing::ArchiveKind::kStoredZip, members);
  } else {
    if (rest.size() > 0xFFFF) return 0;
    archive = bbs::testing::MakeLha(members);
  }

  bbs::fuzz::MemoryHost host;
  host.SetEnv("DOS_DRIVE_C", "/");
  host.PutFile("/FILES/GAME.ZIP", std::move(archive));
  bbs::DosFileSystem files(host);
  static bbs::ArchiveDescriptionReader reader;  // kept across inputs, as across a run's files
  std::vector<std::string> lines =
      bbs::testing::ReadArchiveDescription(reader, files, "C:\\FILES\\GAME.ZIP");

  std::size_t total = 0;
  for (const std::string& line : lines) {
    total += line.size();
    for (char c : line)
      FUZZ_CHECK(!IsControl(static_cast<unsigned char>(c)), "a control character");
    FUZZ_CHECK(line.empty() || line.back() != ' ', "a trailing blank");
  }
  FUZZ_CHECK(lines.empty() || (!lines.front().empty() && !lines.back().empty()),
             "an empty first or last line");
  FUZZ_CHECK(total <= bbs::kDescriptionFileMax, "%zu characters from at most 64 KiB", total);
  // A DIZ that holds another archive's marks (a ZIP's end record, a RAR, 7-Zip or CAB
  // signature, an LHA method) can make the whole file read as that archive, as a
  // self-extracting archive is read: the model holds for the others.
  bool holds_marks = false;
  for (std::string_view mark : {"PK\x05\x06", "PK\x06\x06", "Rar!", "7z\xBC\xAF", "MSCF", "-l"}) {
    holds_marks = holds_marks || rest.find(mark) != std::string::npos;
  }
  if (mode != 0 && !holds_marks) {
    FUZZ_CHECK(lines == ModelLines(rest), "the DIZ's %zu lines differ from the model's",
               lines.size());
  }
  FUZZ_CHECK(bbs::testing::ReadArchiveDescription(reader, files, "C:\\FILES\\GAME.ZIP") == lines,
             "a second read differs");
  return 0;
}
