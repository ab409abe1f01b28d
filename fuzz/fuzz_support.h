#pragma once

// What the fuzz harnesses share: a property check that stops the run with a message, a
// reference line splitter for listings, and a small installation on disk to run the importers
// on.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bbs::fuzz {

// A property that failed is a finding: the harness aborts so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition, ...)                                                            \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "property failed at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::fprintf(stderr, "  " __VA_ARGS__);                                                 \
      std::fprintf(stderr, "\n");                                                             \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)

// The lines a listing reader must give for these bytes, written independently of the reader:
// lines end at CR or at an LF alone, an LF right after a CR is skipped, Ctrl-Z or the end of the
// bytes ends the file, and each line keeps its first 255 characters. The lines are views into bytes
// (no copy per line), valid while bytes is.
std::vector<std::string_view> ReferenceLines(std::string_view bytes);

// A folder of its own for one harness process, removed at exit.
const std::filesystem::path& HarnessDir();

void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

// Whether now differs from was only in bytes at offsets where allowed(offset) holds, and there
// only in the bits of mask. (Here, outside the code under test, so that the byte loops give
// libFuzzer no features of their own.)
bool DiffersOnlyWhere(std::string_view was, std::string_view now,
                      bool (*allowed)(std::size_t offset, std::size_t size), unsigned char mask);
std::string ReadBytes(const std::filesystem::path& path);

}  // namespace bbs::fuzz
