// The TIC file reader on any bytes, against a model written apart from it: a TIC's bytes up to
// the first Ctrl-Z, split at LF (a CR before it dropped), each line's first word its keyword in
// any letter case, a description line's text all after the blank or tab that ends it.
// Properties: File, Lfile, Fullname, every Desc and LDesc line, the first sixteen Replaces
// patterns, Size and Crc are the model's, each Replaces pattern matching the File name as a
// plain backtracking matcher of "*" and "?" says (letter case folded),
// the description lines cleaned as a FILE_ID.DIZ's are and holding no control byte; the lines
// the TIC describes its file with are the model's; the name looked up is empty or a DOS name
// with no separator; and the file's check against the TIC agrees with a bit-by-bit CRC-32 of
// the same bytes, the first byte choosing the file beside the TIC.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/archive_description.h"
#include "common/format/tic_file.h"
#include "common/host/dos_file_system.h"
#include "common/util/ascii.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"
#include "importers/dos_pattern.h"

namespace {

struct Model {
  std::optional<std::string> file, lfile, fullname, size, crc;
  std::vector<std::string> desc, ldesc;
  std::vector<std::string> replaces;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// "*" any characters, "?" any one, letters in either case: tried every way.
bool Matches(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= name.size(); ++skip) {
      if (Matches(pattern.substr(1), name.substr(skip))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  if (pattern.front() != '?' &&
      bbs::FoldCase(pattern.substr(0, 1)) != bbs::FoldCase(name.substr(0, 1))) {
    return false;
  }
  return Matches(pattern.substr(1), name.substr(1));
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Cleaned(std::string_view text) {
  std::string joined;
  for (const std::string& line : bbs::CleanDescriptionText(text)) joined += line;
  return joined;
}

Model Read(std::string_view bytes) {
  Model model;
  if (std::size_t ctrl_z = bytes.find('\x1a'); ctrl_z != std::string_view::npos) {
    bytes = bytes.substr(0, ctrl_z);
  }
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string line(bytes.substr(at, end - at));
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t blank = line.find_first_of(" \t");
    std::string keyword = bbs::FoldCase(line.substr(0, blank));
    std::string text = blank == std::string::npos ? "" : line.substr(blank + 1);
    std::string value(Trimmed(text));
    if (keyword == "file" && !model.file) model.file = value;
    if (keyword == "lfile" && !model.lfile) model.lfile = value;
    if (keyword == "fullname" && !model.fullname) model.fullname = value;
    if (keyword == "desc") model.desc.push_back(Cleaned(text));
    if (keyword == "ldesc") model.ldesc.push_back(Cleaned(text));
    if (keyword == "size" && !model.size) model.size = value;
    if (keyword == "crc" && !model.crc) model.crc = value;
    if (keyword == "replaces" && !value.empty() && model.replaces.size() < 16) {
      model.replaces.push_back(value);
    }
  }
  return model;
}

// The description first, then the further Desc lines and the LDesc lines that do not say it
// again; lacking a Desc with text, the first LDesc with text and those after it.
std::vector<std::string> DescriptionLines(const Model& model) {
  std::vector<std::string> all;
  std::size_t first = 0;
  while (first < model.desc.size() && Trimmed(model.desc[first]).empty()) ++first;
  if (first < model.desc.size()) {
    const std::string description(Trimmed(model.desc[first]));
    all.push_back(description);
    all.insert(all.end(), model.desc.begin() + static_cast<std::ptrdiff_t>(first) + 1,
               model.desc.end());
    for (const std::string& line : model.ldesc) {
      if (Trimmed(line) != description) all.push_back(line);
    }
  } else {
    first = 0;
    while (first < model.ldesc.size() && Trimmed(model.ldesc[first]).empty()) ++first;
    if (first < model.ldesc.size()) {
      all.emplace_back(Trimmed(model.ldesc[first]));
      all.insert(all.end(), model.ldesc.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                 model.ldesc.end());
    }
  }
  if (all.size() > 5) all.resize(5);
  while (!all.empty() && Trimmed(all.back()).empty()) all.pop_back();
  return all;
}

bool Clean(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (!line.empty() && line.back() == ' ') return false;
    for (char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 32 || byte == 127) return false;
    }
  }
  return true;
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
  FUZZ_CHECK(tic.lfile == model.lfile.value_or("") && tic.fullname == model.fullname.value_or(""),
             "Lfile or Fullname differs");
  FUZZ_CHECK(tic.desc == model.desc, "Desc lines differ");
  FUZZ_CHECK(tic.ldesc == model.ldesc, "LDesc lines differ");
  FUZZ_CHECK(Clean(tic.desc) && Clean(tic.ldesc), "a control byte or a trailing blank kept");
  FUZZ_CHECK(bbs::TicDescriptionLines(tic) == DescriptionLines(model),
             "the description lines differ");
  FUZZ_CHECK(tic.replaces == model.replaces, "Replaces lines differ");
  for (const std::string& pattern : tic.replaces) {
    // Patterns of a few stars only: the model tries every way, which many stars make slow.
    if (std::count(pattern.begin(), pattern.end(), '*') > 4) continue;
    FUZZ_CHECK(bbs::MatchesDosPattern(pattern, tic.file) == Matches(pattern, tic.file),
               "a Replaces pattern matches otherwise");
  }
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
