#pragma once

// The installation's own files, which no entry's file is ever, whatever its name or a link says:
// what a run tells its file system of them, and the line of a file refused as an entry.

#include <string_view>

#include "common/format/record_file.h"
#include "common/host/dos_file_system.h"
#include "common/run/console.h"
#include "common/run/program.h"

namespace bbs {

// Has the run's file system know the installation's own files by their identity (CheckListed
// refuses them): FBASES.DAT, USERS.DAT, EXTENDED.DAT and the journal in the data path, and
// every base's .DIR file of bases (FBASES.DAT, open for the run), both where the program keeps
// it and where the base says. They are looked for once, at the run's first check of an entry's
// file; bases is left where it was.
void WatchOwnFiles(Session& session, RecordFile& bases);

// The line of a file that is there but gets no entry (DosFileSystem::CheckListed's kRefused):
// "LEAK.ZIP is a link leading outside C:\CD\UTILS\; not entered.", on a line of its own, or
// with open_line, as ROMFILER shows a file it does not import, on a new line left open for what
// follows. outcome is what the file gets (RefusalText).
void ShowRefused(Console& console, std::string_view download_path, std::string_view name,
                 Refusal refusal, bool open_line = false, std::string_view outcome = "not entered");

}  // namespace bbs
