// The listing reader on any bytes, against an independent line splitter. The first byte chooses
// whether (one input in eight, as the filler is slow to read) and how much filler goes before
// the rest, so that line ends, CR LF pairs and Ctrl-Z also fall on the reader's 64 KiB buffer
// boundary. Properties: the lines read are exactly the reference
// lines, none holds a CR or Ctrl-Z or exceeds 255 characters, at end agrees with the last line,
// and reading past the end gives nothing more.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/format/listing.h"
#include "common/host/dos_file_system.h"
#include "common/host/failure.h"
#include "common/host/host.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"

namespace {

// Lines of 100 'x' each ended by a CR, then 'y' up to target bytes; built once per target.
const std::string& Filler(std::size_t target) {
  static std::map<std::size_t, std::string> fillers;
  std::string& bytes = fillers[target];
  if (bytes.empty()) {
    while (bytes.size() + 101 <= target) bytes += std::string(100, 'x') + "\r";
    bytes += std::string(target - bytes.size(), 'y');
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string bytes;
  if (data[0] % 8 == 1) {
    // Filler lines up to a few bytes before the buffer's end.
    std::size_t target = 65536 - (data[0] >> 3) % 8;
    bytes = Filler(target);
  }
  bytes.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string file = "/FILES/FILES.BBS";
  bbs::fuzz::MemoryHost host;
  host.PutFile(file, std::move(bytes));
  // Views into the host's copy, which the reader only reads.
  std::vector<std::string_view> expected = bbs::fuzz::ReferenceLines(*host.File(file));
  bbs::DosFileSystem files(host);
  bbs::Listing listing(files);
  std::size_t lines = 0;  // read so far, each checked against the reference as it comes
  try {
    listing.Open(file);
    while (!listing.AtEnd()) {
      std::string line = listing.ReadLine();
      FUZZ_CHECK(line.size() <= bbs::kListingLineMax, "a line of %zu", line.size());
      FUZZ_CHECK(line.find('\r') == std::string::npos && line.find('\x1a') == std::string::npos,
                 "CR or Ctrl-Z in a line");
      FUZZ_CHECK(lines < expected.size(), "more lines than the reference's %zu", expected.size());
      FUZZ_CHECK(line == expected[lines], "line %zu differs from the reference", lines);
      ++lines;
    }
    FUZZ_CHECK(listing.ReadLine().empty(), "a line after the end");
    FUZZ_CHECK(listing.AtEnd(), "not at end after the end");
    listing.Close();
  } catch (const bbs::IoFailure& failure) {
    FUZZ_CHECK(false, "the listing failed with %d", static_cast<int>(failure.number));
  }
  FUZZ_CHECK(lines == expected.size(), "read %zu lines, the reference %zu", lines, expected.size());
  return 0;
}
