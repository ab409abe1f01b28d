/*
 * Settles a pack journal found in the data path and tells the sysop how that went.
 * SettlePackJournal does the work, given the handle of the session's lock, and the outcome it
 * returns decides the words and colour here.
 */
#include <source_location>
#include <string>

#include "common/format/bbs_files.h"
#include "common/journal/pack_journal.h"
#include "common/run/program.h"

namespace bbs {

void SettleLeftPack(Session& session) {
  const PackSettled settled = SettlePackJournal(
      session.files, session.data_path, session.data_path + std::string(kFileBasesName),
      session.lock.handle(), std::source_location::current());
  Console& console = session.console;
  std::string line;
  switch (settled.outcome) {
    // No outcome to tell, so the console is left untouched.
    case PackSettled::Outcome::kNone:
      return;
    case PackSettled::Outcome::kFinished:
      line = "Finished packing the file bases, which a run that did not finish left half done.";
      break;
    case PackSettled::Outcome::kRemovedNew:
      line = "Removed the new files of a pack that did not finish; nothing had changed.";
      break;
    case PackSettled::Outcome::kGaveUp:
      line =
          "Gave up a pack that did not finish: a file it replaces changed since; nothing was "
          "changed.";
      break;
    case PackSettled::Outcome::kNotObeyed:
      // This message carries the journal's path, so it goes through WriteHostLine and returns
      // before the yellow line the other outcomes share.
      console.SetColour(kLightRed);
      console.WriteHostLine(settled.journal_path +
                            " names files as they are not in this installation; it was not "
                            "obeyed.");
      console.SetColour(kLightGrey);
      return;
  }
  console.SetColour(kYellow);
  console.WriteLine(line);
  console.SetColour(kLightGrey);
}

}  // namespace bbs
