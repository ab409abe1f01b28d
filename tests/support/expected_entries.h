#pragma once

// The entries an import should leave in a base's .DIR file, each with the lines of its
// ExtendedRecord, and the check of a data directory against them.

#include <filesystem>
#include <string>
#include <vector>

namespace bbs::testing {

struct Want {
  std::string name;  // as laid out in the record
  std::string description;
  std::vector<std::string> extended;  // none: no ExtendedRecord
};

// The entries of DATA/FILES.DIR are exactly `want`, in order, and DATA/EXTENDED.DAT holds
// exactly their ExtendedRecords, each appended in the order of its entry.
void ExpectEntries(const std::filesystem::path& data, const std::vector<Want>& want);

}  // namespace bbs::testing
