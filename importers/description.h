#pragma once

// A file's description as the importers store it, whatever gave it (a listing of any dialect, a
// TIC, an archive's own description file): the text of its .DIR entry and the lines of its
// ExtendedRecord, and how a description is cut into the two.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bbs {

// How a description is stored: its first width characters in the entry itself
// (kWholeDescription: all of it, which the entry's field then cuts), the rest of it over at most
// overflow_lines lines of the file's ExtendedRecord, 50 characters each.
struct DescriptionCut {
  std::size_t width;
  std::size_t overflow_lines;
};

inline constexpr std::size_t kWholeDescription = std::string_view::npos;

// A description in the form a file's records take it.
struct StoredDescription {
  std::string description;            // for the .DIR entry (cut to 60 when it is written)
  std::vector<std::string> extended;  // the ExtendedRecord's lines, at most four; none: no record
};

// The first cut.width characters of description, and the rest over at most cut.overflow_lines
// extended lines of 50 characters; what is left after them is dropped.
StoredDescription CutDescription(std::string_view description, DescriptionCut cut);

// The description cut as cut says, then each of continuations (the lines of a listing that
// continue it) as " " and its text, while the ExtendedRecord has a line left.
StoredDescription CutWithContinuations(std::string_view description, DescriptionCut cut,
                                       const std::vector<std::string>& continuations);

}  // namespace bbs
