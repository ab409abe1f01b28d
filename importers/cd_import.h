#pragma once

#include <cstdint>

#include "importers/importer.h"

namespace bbs {

// ROMFILER's step for one base: the listing the run reads (--listing: its dialect and its file,
// the system's own FILES.BBS by default) in the base's download path, and with --unlisted the
// folder's files without an entry; the CD-ROM bases alone when no range was given.
void ImportCdListing(Session& session, ImportRun& run, std::int64_t base,
                     const FileBaseRecord& record);

}  // namespace bbs
