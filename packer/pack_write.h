#pragma once

// The writing of a pack's new files, each through PackCommit beside its original.

#include <cstddef>

#include "common/journal/pack_journal.h"
#include "packer/pack_run.h"

namespace bbs {

// The new .DIR file: the records kept in their order, each pointer renumbered, a merged entry
// with its download count, and the bytes after the last whole record as they were.
void WriteDir(PackRun& run, PackCommit& commit, std::size_t index, const DirFile& dir);

// The new EXTENDED.DAT: the records some entry names, in their order.
void WriteExtended(PackRun& run, PackCommit& commit, std::size_t index);

}  // namespace bbs
