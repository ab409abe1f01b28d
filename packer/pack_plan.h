#pragma once

// The plan of a pack: every .DIR file of the installation found once, what each base of the
// range keeps of its entries and in which order, and which records of EXTENDED.DAT some entry
// names. Reads only.

#include <cstdint>
#include <functional>

#include "common/format/records.h"
#include "packer/entry_order.h"
#include "packer/pack_run.h"

namespace bbs {

// Every .DIR file of every base, in both places a program keeps one (ROMFILER's in the data
// path, the others' where flag 4 says), each once by its identity.
void FindDirFiles(PackRun& run);

// A base of the range: what the pack keeps of its .DIR files, in which order; its line.
void PlanBase(PackRun& run, std::int64_t base, const FileBaseRecord& record);

// Every entry of every .DIR file outside the range names its record of EXTENDED.DAT (the
// range's were marked as they were planned); then each kept record gets its new number.
void MarkPointers(PackRun& run);

// For a run that merges or sorts: gives each entry of dir that the pack keeps, in its new
// order, as its key (its download count the one it gets): the entries still there, merged and
// ordered as the options say. The same each time for the same file.
void OrderDir(PackRun& run, const DirFile& dir, std::uint32_t& merged,
              const std::function<void(const EntryKey&)>& each);

}  // namespace bbs
