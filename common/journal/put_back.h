#pragma once

// Putting a file base back as its journal (journal_format.h) says, on the installation of the
// run that reads the journal.
//
// The journal names the base's files by their roles, resolved through this installation: the
// base's FBASES.DAT record (which must still be the one the journal holds, but for its ACS),
// the .DIR file it names, EXTENDED.DAT and the base's listing (FILES.BBS or DESCRIPT.ION, as the
// journal's listing byte says) in its data path and download path. A journal whose record is not
// this installation's, or that does not name FBASES.DAT by the identity (device and inode) of the
// one found here, or a file the run did not create by an identity, is not obeyed. Each file is
// opened without following a link in its last component and is then known by its handle alone: it
// is acted on only when it is the very file the journal names, and every read, write, truncation
// and sync goes to that handle. So nothing outside the installation's own files is ever touched,
// whatever the journal or a link says. A TIC the list names is erased only while it is still the
// file the run read, with its bytes, and the base's files still hold the run's records.
//
// Only what the killed run can be shown to have written is undone. An appended file is cut
// back only when each 4 KiB page of it from the start of the run's writes on is a page the
// journal announced (its Digest, zeros after it), or the page as it was before (the old partial
// record, then zeros: a write a power cut kept the size of but not the bytes); a page cut short
// must be the old one. The run putting back its own base knows what it wrote, and takes a write
// cut short anywhere as its own. A SHELVER block's offline bits are set back only when every other
// byte of its records is as the run wrote it, each record either toggled or not (a power cut keeps
// any of the pages of a span written); the ACS only when each of its bytes is the one the run set
// or the one before. When any file of the base has changed since (the BBS appended an upload, the
// sysop edited or restored it), nothing of the base is changed. Files that are gone or not regular
// files need nothing. Putting back can be repeated: a second time finds nothing to do.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/records.h"
#include "common/host/dos_file_system.h"
#include "common/journal/journal_format.h"

namespace bbs {

// The installation a journal is read on.
struct PutBackPlace {
  std::string data_path;    // DOS path, ending in its separator
  std::string fbases_path;  // DOS path of FBASES.DAT
};

enum class PutBackOutcome {
  kNothing,       // no journal, a torn one, or every file already as before the run or gone
  kPutBack,       // the base's files were set back
  kChangedSince,  // file changed since the run wrote it; nothing was changed
  kForeign,       // the journal's base record is not this installation's; not obeyed
  kFailed,        // a file could not be read or put back (file); the journal should stay
  kOlder,         // the journal is an earlier release's, which this one cannot put back; it
                  // should stay, and nothing was changed
  kTicsLeft,      // the base was complete, but TICs it lists were left (tics_left, in the
                  // folder file): not the files the run read, or the base changed since
};

struct PutBackResult {
  PutBackOutcome outcome = PutBackOutcome::kNothing;
  std::uint32_t base = 0;
  // Where the journal says the base's .DIR file is (BaseDirOf, bbs_files.h).
  FileBaseRecord::DirPlace dir_place = FileBaseRecord::DirPlace::kDataPath;
  std::string file;  // host path, for kChangedSince and kFailed; the TICs' folder, kTicsLeft
  bool removed_any = false;
  std::vector<std::string> tics_left;  // kTicsLeft: their names
  bool base_changed = false;           // kTicsLeft: the base's records are no longer the run's
  bool listing_left = false;           // kTicsLeft: what was left is the base's listing
  // A batch of bases journaled as one: each of them, in order (base is the first).
  std::vector<std::uint32_t> bases;
  // The batch was found complete, with the list of what its bases erase: those erasures were
  // finished (but for files no longer the ones the run read), and nothing was cut back.
  bool batch_complete = false;
};

// What the run putting back its own base knows it wrote to one of the header's files (for a
// batch's journal, EXTENDED.DAT and then each joined .DIR file): every byte from the file's
// from() to start, whose Digest is digest, then any part of held.
struct KnownWrites {
  std::uint64_t start = 0;
  std::uint64_t digest = 0;
  std::string_view held;
};

// Reads the journal (within bounds: its header, its announcements of at most kMaxJournalPages
// pages in all and no further than its files' lengths, then one block at a time) and puts its base
// back. known, from the run that wrote the journal, is what it wrote of each of the header's files.
// Never throws IoFailure: a failing file operation is kFailed. The file system's interruptions may
// end the run between the journal's announcements or blocks and the pages compared with them
// (RunEnded), before anything of the base is changed; the journal is then left for the next run.
PutBackResult PutBackJournal(DosFileSystem& files, const PutBackPlace& place,
                             const JournalReadAt& journal,
                             const std::vector<KnownWrites>* known = nullptr);

}  // namespace bbs
