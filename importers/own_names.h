#pragma once

// The installation's own files by their names, which no listed, TIC-named or unlisted file may
// have: FBASES.DAT, USERS.DAT, EXTENDED.DAT, the journal, every base's .DIR file, and the
// listings FILES.BBS and DESCRIPT.ION (and in a run that reads TIC files, every TIC), in any
// letter case, wherever they stand (a download folder may be the data directory itself). A file
// of another name is judged by its identity (DosFileSystem::CheckListed).

#include <string_view>

#include "importers/importer.h"

namespace bbs {

// Whether name (a file's name alone) is one of the installation's own files. A name before
// ".DIR" is one when FBASES.DAT names a base's .DIR file so: their names are read once a run,
// when a name first could be one.
bool IsOwnFileName(ImportRun& run, std::string_view name);

}  // namespace bbs
