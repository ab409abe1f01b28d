#pragma once

// The file --report=FILE writes: opened on the host as the run starts, so that a path it cannot
// write is refused before anything changes, and written whole at the run's end.

#include <string>
#include <string_view>

#include "common/host/host.h"
#include "common/host/host_file.h"

namespace bbs {

// Opens path for the report: created when missing (created says so), never through a symbolic
// link as its last component, and only a regular file with no other name, whose name is none of
// the BBS's files. Gives 0, or the errno with why the file is refused in why.
int OpenReportFile(Host& host, const std::string& path, HostFile& file, bool& created,
                   std::string& why);

// Why the report may not be written at path, in the installation whose data folder is
// data_folder on the host: it is in that folder. Empty when it may.
std::string ReportPlaceRefusal(Host& host, const std::string& path, const std::string& data_folder);

// Replaces what the file holds with text and syncs it; 0 or the errno.
int WriteReportFile(HostFile& file, std::string_view text);

}  // namespace bbs
