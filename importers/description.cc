/*
 * Cuts a description by position, not at word ends, into a first part of cut.width characters and
 * extended lines, then appends continuation lines while there is room.
 */
#include "importers/description.h"

#include "common/format/records.h"

namespace bbs {

StoredDescription CutDescription(std::string_view description, DescriptionCut cut) {
  StoredDescription stored;
  stored.description = description.substr(0, cut.width);
  description.remove_prefix(stored.description.size());
  // Whatever is left after cut.overflow_lines lines is dropped.
  while (!description.empty() && stored.extended.size() < cut.overflow_lines) {
    stored.extended.emplace_back(description.substr(0, extended::kLineCapacity));
    description.remove_prefix(stored.extended.back().size());
  }
  return stored;
}

StoredDescription CutWithContinuations(std::string_view description, DescriptionCut cut,
                                       const std::vector<std::string>& continuations) {
  StoredDescription stored = CutDescription(description, cut);
  for (const std::string& text : continuations) {
    // Tests for equality, so cut.overflow_lines must not exceed kLineCount.
    if (stored.extended.size() == extended::kLineCount) break;
    stored.extended.push_back(" " + text);
  }
  return stored;
}

}  // namespace bbs
