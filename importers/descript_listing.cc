/*
 * Splits one listing line into a name and a description without copying: both are views into the
 * caller's line, whose text must outlive them.
 */
#include "importers/descript_listing.h"

#include <algorithm>
#include <cstddef>

namespace bbs {
namespace {

constexpr char kCtrlD = 4;
constexpr char kCtrlZ = 26;

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

}  // namespace

DescriptLine ParseDescriptLine(std::string_view line) {
  DescriptLine split;
  std::size_t after_name = 0;
  if (line.starts_with('"')) {
    std::size_t closing = line.find('"', 1);
    if (closing == std::string_view::npos) return split;
    split.name = line.substr(1, closing - 1);
    after_name = closing + 1;
  } else {
    // With no blank in the line, find_first_of gives npos, so the minimum makes the whole line the
    // name and leaves the description empty.
    after_name = std::min(line.size(), line.find_first_of(" \t"));
    split.name = line.substr(0, after_name);
  }
  std::string_view description = line.substr(SkipBlanks(line, after_name));
  split.description = description.substr(0, description.find(kCtrlD));
  return split;
}

bool IsDescriptFiller(std::string_view line) { return line.empty() || line.front() == kCtrlZ; }

}  // namespace bbs
