// The TIC file reader on any bytes, against a model written apart from it: a TIC's lines split at
// LF (a CR before it dropped), each line's first word its keyword in any letter case. Properties:
// File, Desc, the first five LDesc lines, Size and Crc are the model's; the name looked up is
// empty or a DOS name with no separator; and the file's check against the TIC agrees with a
// bit-by-bit CRC-32 of the same bytes, the first byte choosing the file beside the TIC.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/tic_file.h"
#include "common/host/dos_file_system.h"
#include "common/util/ascii.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"

namespace {

struct Model {
  std::optional<std::string> file, desc, size, crc;
  std::vector<std::string> ldesc;
};

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

Model Read(std::string_view bytes) {
  Model model;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string line(bytes.substr(at, end - at));
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t blank = line.find_first_of(" \t");
    std::string keyword = bbs::FoldCase(line.substr(0, blank));
    std::string value = blank == std::string::npos ? "" : line.substr(blank);
    value.erase(0, value.find_first_not_of(" \t") == std::string::npos
                       ? value.size()
                       : value.find_first_not_of(" \t"));
    if (keyword == "file" && !model.file) model.file = std::string(Trimmed(value));
    if (keyword == "desc" && !model.desc) model.desc = value;
    if (keyword == "ldesc" && model.ldesc.size() < 5) model.ldesc.push_back(value);
    if (keyword == "size" && !model.size) model.size = std::string(Trimmed(value));
    if (keyword == "crc" && !model.crc) model.crc = std::string(Trimmed(value));
  }
  return model;
}

std::uint32_t BitwiseCrc(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > bbs::kTicFileMax + 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bbs::TicFile tic = bbs::ParseTicFile(bytes);
  const Model model = Read(bytes);
  FUZZ_CHECK(tic.file == model.file.value_or(""), "File differs");
  FUZZ_CHECK(tic.desc == model.desc.value_or(""), "Desc differs");
  FUZZ_CHECK(tic.ldesc == model.ldesc, "LDesc lines differ");
  FUZZ_CHECK(tic.has_size == model.size.has_value() && tic.has_crc == model.crc.has_value(),
             "Size or Crc seen differently");
  const std::string_view name = tic.listed_name();
  FUZZ_CHECK(name.empty() || (bbs::IsDosFileName(name) &&
                              name.find_first_of("\\/:") == std::string_view::npos && name != ".."),
             "a name that is no DOS name in the folder");

  // The file beside the TIC: the TIC's own bytes from the first byte's offset.
  const std::string file(bytes.substr(std::min<std::size_t>(data[0], bytes.size())));
  bbs::fuzz::MemoryHost host;
  host.PutFile("/FILES/A.ZIP", file);
  bbs::DosFileSystem files(host);
  const bbs::TicMismatch mismatch =
      bbs::CheckAgainstTic(files, "/FILES/A.ZIP", static_cast<std::uint32_t>(file.size()), tic);
  const bool crc_matches = tic.crc_valid && tic.crc == BitwiseCrc(file);
  FUZZ_CHECK(mismatch.crc == (tic.has_crc && !crc_matches), "the CRC check disagrees");
  FUZZ_CHECK(mismatch.size == (tic.has_size && !(tic.size_valid && tic.size == file.size())),
             "the size check disagrees");
  FUZZ_CHECK(!mismatch.unreadable, "a file in memory cannot be read");
  return 0;
}
