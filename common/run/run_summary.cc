#include "common/run/run_summary.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/host/showable_text.h"
#include "common/run/screens.h"

namespace bbs {
namespace {

// A count and what it counts, as the summary and the report name it.
struct Counted {
  std::string_view words;  // "added"; a plural follows a count other than one
  std::string_view plural;
  std::string_view key;  // the report's
  std::uint64_t count;
};

// total: the counts of the run's total line, where PACKER's sorted counts the bases sorted.
std::vector<Counted> CountsOf(const BaseTally& base, TallyKind kind, bool total = false) {
  if (kind == TallyKind::kPacker) {
    return {{"entry removed", "entries removed", "removed", base.removed},
            {"merged", "merged", "merged", base.merged},
            {total ? "base sorted" : "sorted", total ? "bases sorted" : "sorted", "sorted",
             base.sorted}};
  }
  if (kind == TallyKind::kShelver) {
    return {{"set offline", "set offline", "set_offline", base.set_offline},
            {"set online", "set online", "set_online", base.set_online},
            {"toggled", "toggled", "toggled", base.toggled}};
  }
  std::vector<Counted> counts = {
      {"added", "added", "added", base.added},
      {"already there", "already there", "already_there", base.Count(PassedOver::kAlreadyThere)},
      {"listed file not found", "listed files not found", "not_found",
       base.Count(PassedOver::kNotFound)},
      {"name DOS cannot hold", "names DOS cannot hold", "not_dos_names",
       base.Count(PassedOver::kNotDosName)},
      {"file refused", "files refused", "refused", base.Count(PassedOver::kRefused)},
      {"archive not read", "archives not read", "archives_not_read", base.archives_not_read},
      {"TIC kept", "TICs kept", "tics_kept", base.Count(PassedOver::kTicKept)},
      {"TIC left for the next run", "TICs left for the next run", "tics_waiting",
       base.tics_waiting},
  };
  if (kind == TallyKind::kUpdatingImporter) {
    counts.insert(counts.begin() + 1,
                  {{"updated", "updated", "updated", base.updated},
                   {"taken offline", "taken offline", "taken_offline", base.set_offline}});
  }
  return counts;
}

void AddUp(BaseTally& total, const BaseTally& base) {
  total.added += base.added;
  total.updated += base.updated;
  total.archives_not_read += base.archives_not_read;
  total.set_offline += base.set_offline;
  total.set_online += base.set_online;
  total.toggled += base.toggled;
  total.tics_waiting += base.tics_waiting;
  total.removed += base.removed;
  total.merged += base.merged;
  total.sorted += base.sorted;
  total.passed.AddCounts(base.passed);
}

// "3 added, 1 already there": the counts that are not 0. A base's PACKER sorted is a word
// alone.
std::string CountsText(const BaseTally& base, TallyKind kind, bool total = false) {
  std::string text;
  for (const Counted& counted : CountsOf(base, kind, total)) {
    if (counted.count == 0) continue;
    if (!text.empty()) text += ", ";
    if (kind == TallyKind::kPacker && !total && counted.key == "sorted") {
      text += counted.words;
      continue;
    }
    text += std::to_string(counted.count) + " " +
            std::string(counted.count == 1 ? counted.words : counted.plural);
  }
  return text.empty() ? "nothing changed" : text;
}

const char* WhyKey(PassedOver why) {
  switch (why) {
    case PassedOver::kAlreadyThere:
      return "already_there";
    case PassedOver::kNotFound:
      return "not_found";
    case PassedOver::kNotDosName:
      return "not_dos_name";
    case PassedOver::kRefused:
      return "refused";
    case PassedOver::kTicKept:
      return "tic_kept";
  }
  return "";
}

// A JSON string of UTF-8 text.
std::string Json(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// What became of a base the run reached: done, or what the run's end made of the one in hand.
std::string_view StateOf(const RunTally& tally, const RunEnding& ending, const BaseTally& base) {
  // PACKER's bases change all at once, or none does.
  if (tally.pack().at_once()) {
    return tally.pack().committed || tally.pack().stands ? "done" : "not changed";
  }
  if (base.left_as_it_was) return "left as it was";
  if (base.not_reached) return "not reached";
  if (base.number != tally.in_hand()) return "done";
  if (!tally.changing()) return "left as it was";
  if (ending.stopped) return "stopped";
  return ending.put_back_failed ? "not put back" : "put back";
}

// The base as it stands after the run: a base put back (or left for the next run to put back)
// keeps none of its changes, only what the run found; one put back with its batch after the
// base the run stopped at, not even that, as one the run never reached.
BaseTally AsItStands(const BaseTally& base, std::string_view state) {
  BaseTally stands = base;
  if (state == "not reached") {
    stands = BaseTally();
    stands.number = base.number;
    stands.name = base.name;
    return stands;
  }
  if (state == "put back" || state == "not put back" || state == "not changed") {
    stands.removed = 0;
    stands.merged = 0;
    stands.sorted = 0;
    stands.added = 0;
    stands.updated = 0;
    stands.set_offline = 0;
    stands.set_online = 0;
    stands.toggled = 0;
  }
  return stands;
}

}  // namespace

void ShowRunSummary(Session& session, TallyKind kind, const RunEnding& ending) {
  Console& console = session.console;
  const RunTally& tally = session.tally;
  if (!console.at_line_start()) console.WriteLine();
  console.SetColour(kLightGrey);
  // A dry run's counts are those of the real run it stands for.
  if (session.dry_run) console.WriteLine("What a real run would do, base by base:");
  BaseTally total;
  for (const BaseTally& reached : tally.bases()) {
    const std::string_view state = StateOf(tally, ending, reached);
    const BaseTally base = AsItStands(reached, state);
    AddUp(total, base);
    if (!reached.DidAnything() && state == "done") continue;
    console.Write("File base " + std::to_string(base.number) + " (");
    console.Write(base.name);
    std::string counts = CountsText(base, kind);
    if (state == "not changed") {
      counts = std::string(state);
    } else if (state != "done") {
      counts = std::string(state) + "; " + counts;
    }
    console.WriteLine("): " + counts + ".");
    for (const std::string& note : base.notes) console.WriteLine("    " + note);
    base.passed.ForEach([&](PassedOver, std::string_view name, std::string_view reason) {
      console.Write("    ");
      console.Write(name);
      console.Write(": ");
      console.WriteLine(reason);
    });
  }
  if (const PackTally& pack = tally.pack(); pack.at_once()) {
    if (pack.planned && (pack.committed || pack.stands)) {
      console.WriteLine("EXTENDED.DAT: " + std::to_string(pack.kept) + " records kept of " +
                        std::to_string(pack.records) + ".");
    } else {
      console.WriteLine("EXTENDED.DAT: not changed.");
    }
  }
  // The counts that are not 0, of the bases the run reached.
  const std::size_t walked = tally.bases().size();
  console.WriteLine("Total of " + std::to_string(walked) +
                    (walked == 1 ? " file base: " : " file bases: ") +
                    CountsText(total, kind, true) + ".");
  console.Flush();
}

std::string RunReportText(Session& session, TallyKind kind, std::string_view program, int exit_code,
                          const RunEnding& ending) {
  const CodePage code_page = ChosenCodePage(session.host).value_or(CodePage::kCp437);
  auto text = [&](std::string_view bytes) { return Json(ShowText(bytes, code_page).text); };
  const RunTally& tally = session.tally;
  std::string report;
  BaseTally total;
  auto counts = [&](const BaseTally& base, bool whole_run = false) {
    std::string line;
    for (const Counted& counted : CountsOf(base, kind, whole_run)) {
      line += ",\"" + std::string(counted.key) + "\":" + std::to_string(counted.count);
    }
    return line;
  };
  for (const BaseTally& reached : tally.bases()) {
    const std::string_view state = StateOf(tally, ending, reached);
    const BaseTally base = AsItStands(reached, state);
    AddUp(total, base);
    if (!reached.DidAnything() && state == "done") continue;
    report += "{\"base\":" + std::to_string(base.number) + ",\"name\":" + text(base.name) +
              ",\"state\":" + Json(state) + counts(base) + ",\"passed_over\":[";
    bool first = true;
    base.passed.ForEach([&](PassedOver why, std::string_view name, std::string_view reason) {
      report += std::string(first ? "" : ",") + "{\"name\":" + text(name) + ",\"why\":\"" +
                WhyKey(why) + "\",\"reason\":" + text(reason) + "}";
      first = false;
    });
    report += "],\"notes\":[";
    for (std::size_t i = 0; i < base.notes.size(); ++i) {
      report += std::string(i > 0 ? "," : "") + text(base.notes[i]);
    }
    report += "]}\n";
  }
  // The run: how it ended, where things stand, its totals.
  report += "{\"run\":" + Json(program) + ",\"exit_code\":" + std::to_string(exit_code) +
            ",\"dry_run\":" + (session.dry_run ? "true" : "false") +
            ",\"interrupted\":" + (ending.interrupted ? "true" : "false");
  auto range = [](std::int64_t first, std::int64_t last) {
    if (first > last) return std::string("null");
    return "[" + std::to_string(first) + "," + std::to_string(last) + "]";
  };
  if (tally.walking()) {
    const std::int64_t in_hand = tally.in_hand();
    report += ",\"bases\":" + range(tally.first(), tally.last()) +
              ",\"done\":" + range(tally.first(), tally.done_through());
    std::string state = "null";
    if (in_hand > 0) {
      state = !tally.changing()        ? "\"left as it was\""
              : ending.stopped         ? "\"stopped\""
              : ending.put_back_failed ? "\"not put back\""
                                       : "\"put back\"";
    }
    report += ",\"stopped_at\":" + (in_hand > 0 ? std::to_string(in_hand) : std::string("null")) +
              ",\"stopped_base\":" + state + ",\"not_reached\":" +
              range(in_hand > 0 ? in_hand + 1 : tally.done_through() + 1, tally.last());
  }
  if (const PackTally& pack = tally.pack(); pack.at_once()) {
    // The pack: its range, whether it stands (renames_left: the next run of any tool puts its
    // committed files in place), and EXTENDED.DAT as the plan found it.
    report += ",\"bases\":" + range(pack.first, pack.last) +
              ",\"packed\":" + (pack.committed || pack.stands ? "true" : "false") +
              ",\"renames_left\":" + (pack.committed && !pack.stands ? "true" : "false");
    if (pack.planned) {
      report += ",\"extended\":{\"records\":" + std::to_string(pack.records) +
                ",\"kept\":" + std::to_string(pack.kept) +
                ",\"dangling\":" + std::to_string(pack.dangling) +
                ",\"shared\":" + std::to_string(pack.shared) + "}";
    } else {
      report += ",\"extended\":null";
    }
  }
  report += counts(total, true);
  report += ",\"passed_over\":" + std::to_string(total.passed.size());
  // What the journal told: a base an earlier run left half changed put back, one it could not.
  report += ",\"journal\":[";
  const std::vector<std::string>& told = session.journal_report.lines();
  for (std::size_t i = 0; i < told.size(); ++i) report += (i > 0 ? "," : "") + Json(told[i]);
  report += "]";
  if (ending.failure != nullptr) {
    const IoFailure& failure = *ending.failure;
    std::string words = FailureReport(failure);
    if (!words.empty() && words.back() == '\n') words.pop_back();
    report += ",\"failure\":{\"number\":" + std::to_string(static_cast<int>(failure.number)) +
              ",\"report\":" + Json(words);
    if (failure.file) {
      const FailedFile& file = *failure.file;
      report += ",\"operation\":" + Json(file.operation) + ",\"file\":" + text(file.dos_path) +
                ",\"host_path\":" + Json(file.host_path) +
                ",\"symbolic_link\":" + (file.is_link ? "true" : "false") +
                ",\"error\":" + Json(FailureWords(failure.number, file.host_error));
    }
    report += "}";
  } else {
    report += ",\"failure\":null";
  }
  report += "}\n";
  return report;
}

}  // namespace bbs
