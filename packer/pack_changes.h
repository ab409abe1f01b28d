#pragma once

// The commit of a planned pack: which files change, the lines that say what the pack keeps,
// and, in a real run, the new files written and put in place all at once (pack_journal.h).

#include "packer/pack_run.h"

namespace bbs {

void CommitPack(PackRun& run);

}  // namespace bbs
