#pragma once

// An archive's description read in this process, for the tests and harnesses that look at the
// reader itself rather than through the confined child the programs use.

#include <string>
#include <string_view>
#include <vector>

#include "common/format/archive_description.h"
#include "common/host/dos_file_system.h"

namespace bbs::testing {

// The cleaned lines of the description in the archive at dos_path, opened for reading through
// files and closed again; none when it cannot be opened, holds no description or cannot be read.
std::vector<std::string> ReadArchiveDescription(ArchiveDescriptionReader& reader,
                                                DosFileSystem& files, std::string_view dos_path);

}  // namespace bbs::testing
