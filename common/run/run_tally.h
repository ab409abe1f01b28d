#pragma once

// What a run did, base by base, as it goes: the bases it finished, the one in hand, and for
// each base the entries it added or set and every name it passed over, with the reason. The
// end of the run tells the sysop from it where things stand (run_end_lines.h), and --summary
// and --report show it (run_summary.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/dos_file_system.h"
#include "common/run/passed_names.h"

namespace bbs {

// Which counts a program's summary gives: an importer's, SHELVER's or PACKER's.
// kUpdatingImporter: an importer run with --update, which also counts the entries it updated
// and took offline.
enum class TallyKind { kImporter, kUpdatingImporter, kShelver, kPacker };

struct BaseTally {
  std::int64_t number = 0;
  std::string name;  // the base's name, the BBS's bytes
  std::uint64_t added = 0;
  std::uint64_t updated = 0;  // --update: entries rewritten with their file's new size and text
  std::uint64_t archives_not_read = 0;
  std::uint64_t set_offline = 0;
  std::uint64_t set_online = 0;
  std::uint64_t toggled = 0;
  std::uint64_t tics_waiting = 0;  // TICs left for the next run by the cap on one run's
  std::uint64_t removed = 0;       // PACKER: entries whose file is gone, removed
  std::uint64_t merged = 0;        // PACKER: entries merged into another of their name
  std::uint64_t sorted = 0;        // PACKER: 1 when the base's entries get another order
  PassedNames passed;
  std::vector<std::string> notes;  // whole lines: "D:\UTILS\ is not there: its 6 entries ..."
  // The run passed the base by, unchanged (SHELVER's, at a folder it could not read).
  bool left_as_it_was = false;
  // The base was complete, then put back with the batch it waited in: what the run did there
  // does not stand, and the run's work ends before it.
  bool not_reached = false;
  std::uint64_t Count(PassedOver why) const { return passed.Count(why); }
  // Whether the base is worth a line: it changed or passed something over.
  bool DidAnything() const;
};

// A PACKER run, which changes every base of its range and EXTENDED.DAT at once at its commit
// point (pack_journal.h), or nothing.
struct PackTally {
  // The range, once the run knows it: from there the run's end tells of the pack.
  std::int64_t first = 0;
  std::int64_t last = 0;
  // EXTENDED.DAT as the plan found it, once every entry is marked.
  bool planned = false;
  std::uint64_t records = 0;
  std::uint64_t kept = 0;
  std::uint64_t dangling = 0;  // entries whose pointer names no record
  std::uint64_t shared = 0;    // entries naming a record another entry names
  // The journal's commit point is on disk: the pack stands, finished by this run or the next.
  bool committed = false;
  // The pack is whole: its files in place, nothing to change, or told by a dry run.
  bool stands = false;
  bool at_once() const { return first > 0; }
};

class RunTally {
 public:
  // The bases the run walks, once it knows them.
  void SetRange(std::int64_t first, std::int64_t last);
  // The walk reaches base (named name); what follows is counted under it.
  void StartBase(std::int64_t base, std::string_view name);
  // The base's journal has begun: from here the base is changed or put back.
  void MarkChanging() { changing_ = true; }
  // The base in hand is complete (its journal has ended it); again, nothing.
  void EndBase();
  // Bases ended before were put back after all (their batch could not be committed): the run's
  // work is done only up to the first of them, which is where it was when it ended.
  void PutBack(const std::vector<std::uint32_t>& bases);
  // Whether running again for the bases not done, as a range, finishes the run's work (not so
  // for ROMFILER without a range, which then takes only the CD-ROM bases).
  void set_resumes_by_range(bool resumes) { resumes_by_range_ = resumes; }
  bool resumes_by_range() const { return resumes_by_range_; }

  // PACKER's run counts base (named name) from here on, without walking it as a base in hand:
  // its bases change all at once (pack()).
  void CountBase(std::int64_t base, std::string_view name);
  PackTally& pack() { return pack_; }
  const PackTally& pack() const { return pack_; }

  // The base reached last, or before the walk a tally that is shown nowhere.
  BaseTally& current();
  void Pass(PassedOver why, std::string_view name, std::string_view reason);

  bool walking() const { return first_ > 0; }
  std::int64_t first() const { return first_; }
  std::int64_t last() const { return last_; }
  // The base the run was at when it ended, 0 when none.
  std::int64_t in_hand() const { return in_hand_; }
  bool changing() const { return changing_; }
  // The bases from first() that are complete: first() to done_through().
  std::int64_t done_through() const { return done_through_; }
  // Each base of the walk reached, in order.
  const std::vector<BaseTally>& bases() const { return bases_; }

 private:
  std::int64_t first_ = 0;
  std::int64_t last_ = 0;
  std::int64_t in_hand_ = 0;
  std::int64_t done_through_ = 0;
  bool changing_ = false;
  bool resumes_by_range_ = true;
  std::vector<BaseTally> bases_;
  BaseTally outside_;  // counted before the walk, shown nowhere
  PackTally pack_;
};

// A refused file's reason, as the summary gives it after the name: "a link leading outside
// D:\UTILS\; not entered.".
std::string RefusalReason(Refusal refusal, std::string_view download_path,
                          std::string_view outcome = "not entered");

}  // namespace bbs
