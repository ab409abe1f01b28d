/*
 * Gives the harnesses a model line splitter, a scratch folder, whole-file reads and writes, and a
 * masked byte comparison. Failing to make the folder or write a file aborts the run, but a file
 * that cannot be opened reads as empty.
 */
#include "fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace bbs::fuzz {

std::vector<std::string_view> ReferenceLines(std::string_view bytes) {
  if (std::size_t end = bytes.find('\x1a'); end != std::string_view::npos) {
    bytes = bytes.substr(0, end);
  }
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t line_end = bytes.find_first_of("\r\n", at);
    std::string_view line =
        bytes.substr(at, line_end == std::string_view::npos ? line_end : line_end - at);
    lines.push_back(line.substr(0, 255));
    if (line_end == std::string_view::npos) break;
    at = line_end + 1;
    // CR LF is one line end: in "a\r\nb" line_end is 1, and at goes to 2, then 3.
    if (bytes[line_end] == '\r' && at < bytes.size() && bytes[at] == '\n') ++at;
  }
  return lines;
}

namespace {

struct Dir {
  Dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bbsfuzz-XXXXXX").string();
    // mkdtemp fills in the X's within pattern itself, so path is taken only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

const std::filesystem::path& HarnessDir() {
  // Made on the first call and removed at normal exit; an abort skips the destructor and leaves
  // the folder behind.
  static Dir dir;
  return dir.path;
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool DiffersOnlyWhere(std::string_view was, std::string_view now,
                      bool (*allowed)(std::size_t offset, std::size_t size), unsigned char mask) {
  if (was.size() != now.size()) return false;
  for (std::size_t at = 0; at < was.size(); ++at) {
    const unsigned char changed = static_cast<unsigned char>(was[at] ^ now[at]);
    // With mask 0x20, 'A' to 'a' (0x41 ^ 0x61 = 0x20) passes where allowed; 'A' to 'B' (0x03)
    // fails.
    if (changed != 0 && (!allowed(at, was.size()) || (changed & ~mask) != 0)) return false;
  }
  return true;
}

}  // namespace bbs::fuzz
