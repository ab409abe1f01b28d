#pragma once

// What a program's run is given, and the one place where a run's end becomes its exit code.

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/host/dos_file_system.h"
#include "common/host/host.h"
#include "common/host/host_file.h"
#include "common/host/showable_text.h"
#include "common/journal/journal.h"
#include "common/run/console.h"
#include "common/run/interrupts.h"
#include "common/run/journal_report.h"
#include "common/run/platform.h"
#include "common/run/run_tally.h"

namespace bbs {

struct Session;
// Settles the journal a PACKER run that did not finish left (pack_journal.h), with its line on
// the console: what every run does once it holds the installation's lock (Session's
// after_put_back, which a dry run replaces: a dry run leaves that journal as it is).
void SettleLeftPack(Session& session);

// The state every run shares: the DOS file system, the console, the journal of the base being
// changed and the installation's lock.
struct Session {
  Session(Host& run_host, Console run_console)
      : host(run_host),
        files(run_host),
        console(std::move(run_console)),
        interrupts(console, [&run_host] { return run_host.Milliseconds(); }),
        journal_report(console, run_host),
        journal(files) {
    files.set_interruptions(&interrupts);
    console.set_interruptions(&interrupts);
    // A batch of bases on disk lets their lines out; one put back instead never shows them.
    journal.set_batch_ended([this](const std::vector<std::uint32_t>& durable,
                                   const std::vector<std::uint32_t>& put_back) {
      console.EndHolds(durable);
      tally.PutBack(put_back);
    });
    after_put_back = [this] { SettleLeftPack(*this); };
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Host& host;
  DosFileSystem files;
  Console console;
  Interrupts interrupts;  // what both the file system and the console are interrupted by
  ConsoleJournalReport journal_report;  // the journal's lines, on the console
  BaseJournal journal;
  HostFile lock;  // holds the installation's lock
  // The installation's data path, once the run has started on it.
  std::string data_path;
  // Called once a killed run's base is put back at the start (a dry run counts from there); a
  // real run settles a pack left unfinished there (SettleLeftPack).
  std::function<void()> after_put_back;
  // The data path as typed on the command line (normalised), once the program has read it: a
  // path that starts with it starts with the host's text, not the BBS's.
  std::string typed_data_path;
  // SHELVER sets the offline bit rather than toggling it (--offline, --online, --by-presence):
  // a dry run tells how many entries it sets offline and how many online.
  bool sets_offline_bit = false;
  // An importer updates entries in place (--update): a dry run tells the records it rewrote as
  // updated.
  bool updates_entries = false;
  // Where the program keeps the bases' .DIR files (BaseDirOf): a dry run tells each base's
  // changes from there.
  DirRule dir_rule = kDirWhereBaseSays;
  // The file base the run's step is at (0 before the first): a file of it refused as a
  // symbolic link leaves that base as it is.
  std::int64_t base_in_hand = 0;
  // What the run did, base by base.
  RunTally tally;
  bool dry_run = false;
  // --report's host path, which may not be in the data folder (checked once the run starts on
  // it); empty without one.
  std::string report_path;
  bool report_created = false;  // this run made the report's file
  bool report_refused = false;  // in the data folder: nothing is written there
  // What a dry run tells beyond the files it changed in memory (PACKER, which writes nothing in
  // one): each line the BBS's text, then the host's.
  std::vector<std::pair<std::string, std::string>> dry_run_told;
};

// Takes the installation's lock on FBASES.DAT for the rest of the run, so that no two runs of
// the tools change one installation at once; while another run holds it, says so once and
// waits (Ctrl-C ends the wait as it ends a run). Then puts back a base that a killed run left
// half changed (journal.h).
void StartOnInstallation(Session& session, std::string_view data_path, std::string_view fbases_path,
                         const std::source_location& where = std::source_location::current());

// Opens a base's .DIR file (where, from BaseDirOf) into dir for a base about to be changed, and
// begins the base's journal with begin_journal, told whether the run makes the file: from there
// until the journal's EndBase, the base is all or nothing. A missing file is named before it is
// made, so a run killed right after is put back; one there after all when it is made (its look-up
// failed, or another program made it meanwhile) has nothing of the base changed yet, so its journal
// starts again naming it as one that was there.
void OpenJournaledDir(Session& session, RecordFile& dir, const BaseDir& where,
                      const std::function<void(bool dir_created)>& begin_journal);

// Ends the base in hand's journal (BaseJournal::EndBase): from here the base is complete, and a
// run that ends before the next one says so.
void EndJournaledBase(Session& session);

// A SHELVER base's journal is ended (BaseJournal::EndBase), the base complete as
// EndJournaledBase says: what the console shows from here waits
// until the base is on disk, when its batch is still to be committed. The run's last base has
// its batch committed here, before its line, so that a Ctrl-C during the commit still meets a
// console write.
void EndBaseBeforeItsLine(Session& session, bool last,
                          const std::source_location& where = std::source_location::current());

// Runs body; a normal return ends with 0, a stop with its exit code, a failing operation with
// the I/O failure report on standard output and the failure number. A base in progress when a
// file operation fails or the run is interrupted (Ctrl-C, SIGTERM, SIGHUP) is put back first. A
// run ended by SIGTERM or SIGHUP gives kExitSignalBase + the signal. The console's attributes
// are restored at the end. A dry run (Platform::dry_run) runs body in the same way on a host
// that keeps every change in memory, and adds one summary after everything else it shows: per
// base, the entries and extended descriptions it would have added, the entries it would have
// toggled, the ACS it would have set and the listing it would have erased.
int RunProgram(Platform& platform, const std::function<void(Session&)>& body);

// Escapes are written only to a terminal, and never with NO_COLOR set to a text that is not empty,
// or TERM=dumb.
bool ConsoleAllowsEscapes(Host& host, const ConsoleSink& sink);

// Whether the locale's character set is UTF-8: the first of LC_ALL, LC_CTYPE and LANG that is
// set and not empty names it ("en_GB.UTF-8", "C.utf8").
bool LocaleIsUtf8(Host& host);

// How the console shows bytes 128-255 of the BBS's texts: with a UTF-8 locale, as the characters
// of the chosen code page; elsewhere as they are (nothing).
std::optional<CodePage> ConsoleCodePage(Host& host);

}  // namespace bbs
