/*
 * Tells the user, after a run that ended early, which bases were changed, put back or not reached,
 * and what to do before running again. ShowEndLines reads everything from the session's tally and
 * the RunEnding, and changes neither. It first writes the state, in one of three ways: a pack that
 * is made at once, a run that was not walking the bases, or a walk from base to base. It then
 * joins a remedy from FixFor with the range still to do, and flushes the console on both ways out.
 */
#include "common/run/run_end_lines.h"

#include <cerrno>
#include <string>

#include "common/run/screens.h"

namespace bbs {
namespace {

// The folder of a DOS path, with its separator: C:\BBS\FILES\SDN\ of C:\BBS\FILES\SDN\SDN.DIR.
std::string_view FolderOf(std::string_view dos_path) {
  const std::size_t slash = dos_path.find_last_of('\\');
  // A path without a backslash has no folder to name, and FixFor then offers no remedy.
  return slash == std::string_view::npos ? std::string_view() : dos_path.substr(0, slash + 1);
}

// What the sysop can do about the failure, before running again: "Make C:\X\ writable", or
// nothing where the run cannot tell.
std::string FixFor(const IoFailure* failure, std::string& folder) {
  // A link gets no remedy, since making its folder writable or freeing space would not change that
  // it is a link.
  if (failure == nullptr || !failure->file || failure->file->is_link) return {};
  const FailedFile& file = *failure->file;
  // The folder is filled in before the error is looked at, so it can hold a path although no
  // remedy comes back; it has a use only when the returned text is not empty.
  folder = FolderOf(file.dos_path);
  if (folder.empty()) return {};
  switch (file.host_error) {
    case EACCES:
    case EPERM:
    case EROFS:
      // An open may be for reading or for writing.
      if (file.operation == "open") return "readable and writable";
      return file.operation == "read" ? "readable" : "writable";
    case ENOSPC:
    case EDQUOT:
      return "space";
    default:
      return {};
  }
}

}  // namespace

std::string BasesText(std::int64_t first, std::int64_t last) {
  if (first == last) return "file base " + std::to_string(first);
  return "file bases " + std::to_string(first) + "-" + std::to_string(last);
}

void ShowDataPath(Session& session, std::string_view path) {
  const std::string& typed = session.typed_data_path;
  if (!typed.empty() && path.starts_with(typed)) {
    session.console.WriteHost(typed);
    path.remove_prefix(typed.size());
  }
  session.console.Write(path);
}

void ShowEndLines(Session& session, const RunEnding& ending) {
  const RunTally& tally = session.tally;
  Console& console = session.console;
  if (!ending.after_break && !console.at_line_start()) console.WriteLine();
  console.SetColour(kLightGrey);
  auto capital = [](std::string text) {
    // This relies on BasesText beginning with a small "f".
    text[0] = 'F';
    return text;
  };
  const PackTally& pack = tally.pack();
  if (pack.at_once()) {
    // PACKER: the whole pack stands, or nothing of it.
    console.WriteLine(pack.committed && !pack.stands
                          ? "The file bases were packed; the next run of any of the tools puts "
                            "the last of the new files in place."
                          : "No file base was changed by this run.");
  } else if (!tally.walking()) {
    console.WriteLine("No file base was changed by this run.");
  } else {
    const std::int64_t in_hand = tally.in_hand();
    if (in_hand > 0) {
      const std::string base = "File base " + std::to_string(in_hand);
      if (!tally.changing()) {
        console.WriteLine(base + " was left as it was before this run.");
      } else if (ending.stopped) {
        // A stop keeps what the base had been given before it.
        const std::uint64_t added = session.tally.bases().back().added;
        // The count comes from the tally's last entry, so a base being changed must already have
        // its entry there.
        console.WriteLine(added == 0 ? base + " was stopped before any entry was added."
                                     : base + " was stopped after " + std::to_string(added) +
                                           (added == 1 ? " entry was" : " entries were") +
                                           " added; they stay.");
      } else if (ending.put_back_failed) {
        console.WriteLine(base + " could not be put back; the next run puts it back first.");
      } else {
        console.WriteLine(base + " was put back as it was before this run.");
      }
    }
    const std::int64_t done = tally.done_through();
    // The base in hand has had its own line above, so the rest begins after it: with 1-3 done and
    // 4 in hand, it begins at 5.
    const std::int64_t rest_from = in_hand > 0 ? in_hand + 1 : done + 1;
    std::string state;
    // When the walk ended in its first base, done is below first and this part is left out.
    if (done >= tally.first()) {
      state = capital(BasesText(tally.first(), done)) +
              (done == tally.first() ? " is done" : " are done");
    }
    if (rest_from <= tally.last()) {
      const bool one = rest_from == tally.last();
      std::string rest = std::to_string(rest_from);
      if (!one) rest += "-" + std::to_string(tally.last());
      rest += one ? " was not reached" : " were not reached";
      // After a "done" part the rest is bare numbers, as in "; 5-10 were not reached"; alone, it
      // has to name the bases itself.
      state += state.empty() ? capital(BasesText(rest_from, tally.last())) +
                                   (one ? " was not reached" : " were not reached")
                             : "; " + rest;
    }
    if (!state.empty()) console.WriteLine(state + ".");
  }
  // What to do next: the fix, where the run can tell it, and the bases still to do.
  std::int64_t todo_from = tally.in_hand() > 0 ? tally.in_hand() : tally.done_through() + 1;
  std::int64_t todo_last = tally.last();
  bool todo = tally.walking() && todo_from <= todo_last;
  if (pack.at_once()) {
    // A committed pack leaves no base to do again, while one that was not committed is repeated
    // over its whole range, whatever the walk's numbers say.
    todo = !pack.committed;
    todo_from = pack.first;
    todo_last = pack.last;
  }
  std::string folder;
  const std::string fix = FixFor(ending.failure, folder);
  if (fix.empty() && !todo) {
    console.Flush();
    return;
  }
  std::string again = "run again";
  if (todo) {
    again += tally.resumes_by_range()
                 ? " for " + BasesText(todo_from, todo_last)
                 : std::string(" with --skip-existing, which adds no entry twice");
  }
  if (fix.empty()) {
    again[0] = 'R';
    console.WriteLine(again + ".");
  } else {
    console.Write(fix == "space" ? "Free some space on the disk of " : "Make ");
    ShowDataPath(session, folder);
    console.WriteLine((fix == "space" ? std::string() : " " + fix) + ", then " + again + ".");
  }
  console.Flush();
}

}  // namespace bbs
