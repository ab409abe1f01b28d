#pragma once

#include <cstdint>

#include "importers/importer.h"

namespace bbs {

// ROMFILER's step for one base: its FILES.BBS in the CD listing format, with continuation lines.
void ImportCdListing(Session& session, ImportRun& run, std::int64_t base,
                     const FileBaseRecord& record);

}  // namespace bbs
