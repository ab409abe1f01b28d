#pragma once

#include <cstdint>

#include "importers/importer.h"

namespace bbs {

// ECHOFILER's step for one base: its FILES.BBS in the echo listing format, erased afterwards.
void ImportEchoListing(Session& session, ImportRun& run, std::int64_t base,
                       const FileBaseRecord& record);

}  // namespace bbs
