/*
 * Words what the journal finds as lines for the sysop: each is kept in lines_ for the run's report
 * and written to the console in a warning colour, which then goes back to light grey.
 * CannotJournal also looks at the path on the host to choose its advice, while PutBackFound builds
 * one sentence from the outcome and the fields that go with it. An outcome with nothing to tell
 * returns before Tell, so it leaves no line behind.
 */
#include "common/run/journal_report.h"

#include "common/run/screens.h"
#include "common/util/paths.h"

namespace bbs {

void ConsoleJournalReport::Tell(std::uint8_t colour, const std::string& line) {
  // Kept before it is written, so the report still has the line if the run ends during the write.
  lines_.push_back(line);
  console_.SetColour(colour);
  console_.WriteHostLine(line);  // the paths in it are the host's
  console_.SetColour(kLightGrey);
}

void ConsoleJournalReport::CannotJournal(std::string_view path, std::string_view reason) {
  // What it means to the sysop, and what lets the next run keep one.
  Tell(kYellow, "No journal can be kept in " + std::string(path) + " (" + std::string(reason) +
                    "): if this run is killed or the machine stops, the file base it is changing "
                    "then may be left half changed, and no later run can put it back.");
  const std::string at(path);
  std::string fix;
  HostFileInfo found;
  // A failed look is taken as no file there yet, so the advice is about the folder that must allow
  // one; an empty folder part is told as "the data folder".
  if (host_.StatLink(at, found) != 0) {
    const std::string_view folder = HostFolderOf(at);
    fix = "let this account create files in " +
          (folder.empty() ? std::string("the data folder") : std::string(folder));
  } else if (found.kind == HostFileKind::kRegular) {
    fix = "let this account read and write " + at;
  } else {
    fix = "remove " + at + ", which is not a regular file; the tools never touch it";
  }
  Tell(kYellow, "To let a run keep one, " + fix + ".");
}

void ConsoleJournalReport::CannotSync(std::string_view path, std::string_view reason) {
  Tell(kYellow, std::string(path) + " cannot be synced (" + std::string(reason) +
                    "): after a power cut, a base this run changes may be left half changed.");
}

void ConsoleJournalReport::PutBackFound(std::string_view path, const PutBackResult& result) {
  const std::string base = std::to_string(result.base);
  std::string line;
  switch (result.outcome) {
    case PutBackOutcome::kPutBack:
      if (result.bases.size() > 1) {
        // A batch of bases, put back as one: "bases 2, 3 and 5".
        std::string bases;
        for (std::size_t i = 0; i < result.bases.size(); ++i) {
          // The separator goes before each number but the first: for 2, 3 and 5, i = 1 adds a
          // comma and i = 2, the last, adds " and ".
          if (i > 0) bases += i + 1 == result.bases.size() ? " and " : ", ";
          bases += std::to_string(result.bases[i]);
        }
        line =
            "Put back file bases " + bases + ", which a run that did not finish left half changed.";
        break;
      }
      line = "Put back file base " + base + ", which a run that did not finish left half changed.";
      break;
    case PutBackOutcome::kChangedSince:
      line = result.file + " changed since a run was stopped in file base " + base +
             "; nothing was put back, and the base may hold that run's partial work.";
      break;
    case PutBackOutcome::kOlder:
      line = std::string(path) + " was left in file base " + base +
             " by an earlier release of these tools, which puts it back; this one cannot, and "
             "changed nothing. Run that release once, or remove the file to keep the base as "
             "it is.";
      break;
    case PutBackOutcome::kTicsLeft: {
      const std::string_view kind = result.listing_left ? "listing" : "TIC file";
      // A changed base is told of the import as a whole, naming only result.file; otherwise the
      // names in tics_left are listed. In both, listing_left picks the listing's wording over the
      // TIC files'.
      if (result.base_changed) {
        line = std::string(result.listing_left ? "The listing" : "The TIC files") +
               " a run that did not finish imported in file base " + base +
               (result.listing_left ? " was" : " were") + " left in " + result.file +
               ": the base changed since, and may not hold " +
               (result.listing_left ? "its" : "their") + " entries.";
      } else {
        std::string names;
        for (const std::string& name : result.tics_left) {
          names += (names.empty() ? "" : ", ") + name;
        }
        // One name gives "A in F was left: it is not the TIC file", two give "A, B in F were left:
        // they are not the TIC files".
        const bool one = result.tics_left.size() == 1;
        line = names + " in " + result.file + (one ? " was" : " were") + " left: " +
               (one ? "it is not the " + std::string(kind)
                    : "they are not the " + std::string(kind) + "s") +
               " a run that did not finish imported in file base " + base + ".";
      }
      break;
    }
    case PutBackOutcome::kForeign:
      line = std::string(path) + " names file base " + base +
             " as it is not in this installation; it was not obeyed.";
      break;
    case PutBackOutcome::kNothing: {
      // A complete base (or batch) whose listings or TICs a run that did not finish was erasing:
      // their erasure is finished, and the base keeps its entries.
      if (!result.removed_any) return;
      // Starts from result.base and goes on at index 1, so bases[0] must be that same base; an
      // empty list still names one base.
      std::string bases = base;
      for (std::size_t i = 1; i < result.bases.size(); ++i) {
        bases += (i + 1 == result.bases.size() ? " and " : ", ") + std::to_string(result.bases[i]);
      }
      line = std::string("Erased what a run that did not finish imported in file base") +
             (result.bases.size() > 1 ? "s " : " ") + bases + " and had yet to erase.";
      break;
    }
    default:
      return;
  }
  Tell(kYellow, line);
}

void ConsoleJournalReport::NotPutBack(const std::vector<std::string>& paths) {
  // Tell is not used here, so the colour goes back to grey once, after the last path.
  for (const std::string& path : paths) {
    lines_.push_back("Could not put back " + path);
    console_.SetColour(kLightRed);
    console_.WriteHostLine(lines_.back());
  }
  console_.SetColour(kLightGrey);
}

}  // namespace bbs
