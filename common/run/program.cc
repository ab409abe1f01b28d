#include "common/run/program.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/host/dry_run_host.h"
#include "common/host/failure.h"
#include "common/host/path_mapping.h"
#include "common/run/dry_run_summary.h"
#include "common/run/options.h"
#include "common/run/run_end.h"
#include "common/run/run_end_lines.h"
#include "common/run/run_report.h"
#include "common/run/run_summary.h"
#include "common/run/screens.h"
#include "common/util/ascii.h"

namespace bbs {

bool ConsoleAllowsEscapes(Host& host, const ConsoleSink& sink) {
  if (!sink.IsTerminal()) return false;
  // NO_COLOR counts only when it is not empty, as no-color.org has it.
  if (std::optional<std::string> no_color = host.GetEnv("NO_COLOR");
      no_color && !no_color->empty()) {
    return false;
  }
  std::optional<std::string> term = host.GetEnv("TERM");
  return !(term && *term == "dumb");
}

bool LocaleIsUtf8(Host& host) {
  std::optional<std::string> locale;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = host.GetEnv(name);
    if (locale && !locale->empty()) break;
  }
  if (!locale) return false;
  // language_territory.codeset@modifier
  std::size_t dot = locale->find('.');
  if (dot == std::string::npos) return false;
  std::string codeset = FoldCase(locale->substr(dot + 1, locale->find('@', dot) - dot - 1));
  return codeset == "utf-8" || codeset == "utf8";
}

std::optional<CodePage> ConsoleCodePage(Host& host) {
  if (!LocaleIsUtf8(host)) return std::nullopt;
  return ChosenCodePage(host).value_or(CodePage::kCp437);
}

void StartOnInstallation(Session& session, std::string_view data_path, std::string_view fbases_path,
                         const std::source_location& where) {
  constexpr int kPollMilliseconds = 100;
  bool told = false;
  for (;;) {
    DosResult<DosFileSystem::Locked> lock = session.files.TryLock(fbases_path, session.lock);
    if (lock.failed()) FailIo(std::move(lock), where);
    if (lock.value() == DosFileSystem::Locked::kTaken) break;
    if (!told) {
      session.console.SetColour(kYellow);
      session.console.WriteLine("Waiting for another run on this installation to finish...");
      session.console.SetColour(kLightGrey);
      session.console.Flush();  // shown before the wait
      told = true;
    }
    session.host.Pause(kPollMilliseconds);
    session.interrupts.Check();
  }
  session.data_path = data_path;
  if (!session.report_path.empty()) {
    // The report goes nowhere among the installation's own files.
    if (DosResult<std::string> data_folder = session.files.HostPathOf(data_path);
        !data_folder.failed()) {
      if (std::string why =
              ReportPlaceRefusal(session.host, session.report_path, data_folder.value());
          !why.empty()) {
        session.console.SetColour(kLightRed);
        session.console.WriteHostLine("The report cannot be written to " + session.report_path +
                                      ": " + why + ".");
        session.console.SetColour(kLightGrey);
        session.report_refused = true;
        throw RunEnded{kExitStop};
      }
    }
  }
  if (std::optional<std::uint32_t> base =
          session.journal.Start(session.journal_report, data_path, fbases_path, where)) {
    StopWithError(session.console, "An unfinished run left file base " + std::to_string(*base) +
                                       " half changed; it could not be put back.");
  }
  if (session.after_put_back) session.after_put_back();
  session.journal.Open();
}

void OpenJournaledDir(Session& session, RecordFile& dir, const BaseDir& where,
                      const std::function<void(bool dir_created)>& begin_journal) {
  const std::string& dir_path = where.dos_path;
  // The .DIR file and the journal, made since the run learnt its own files perhaps, are its own.
  auto own = [&] {
    session.files.AddOwnFile(dir_path);
    session.files.AddOwnFile(session.data_path + std::string(kJournalName));
  };
  session.tally.MarkChanging();
  session.journal.BeforeOpening(dir_path);
  // Something that is no file at the path is opened, and refused there.
  const bool missing = FindsNoFile(session.files.Check(dir_path));
  // A link to a missing file is no file to the check; it is refused before the journal counts
  // on making the file.
  if (missing) {
    if (DosResult<> link = session.files.RefuseLink(dir_path); link.failed()) {
      FailIo(std::move(link), std::source_location::current());
    }
  }
  if (!missing) dir.OpenExisting(dir_path);
  begin_journal(missing);
  if (!missing) return own();
  dir.OpenOrCreate(dir_path);
  own();
  if (dir.Length() > 0) {
    session.journal.EndBase();
    begin_journal(false);
    return;
  }
  // The new file's name reaches the disk with its folder, before anything is written to it.
  if (DosResult<> synced = session.files.SyncFolderOf(dir_path, dir.host_path()); synced.failed()) {
    FailIo(std::move(synced), std::source_location::current());
  }
  session.journal.DirCreated(dir);
}

void EndJournaledBase(Session& session) {
  session.journal.EndBase();
  session.tally.EndBase();
}

void EndBaseBeforeItsLine(Session& session, bool last, const std::source_location& where) {
  session.journal.EndBase(where);
  session.tally.EndBase();
  if (last) session.journal.CommitBatch(where);
  if (session.journal.batch_waiting()) {
    session.console.HoldFromHere(session.journal.last_base());
  }
}

namespace {

// The line before the failure report: what was done to which file, where that file is on the
// host, and the system's words for what went wrong:
//   Could not open C:\BBS\DATA\EXTENDED.DAT (/srv/dosbox/c/BBS/DATA/EXTENDED.DAT): No such file
//   or directory
// A drive that is not mapped gets its line after it. A file refused as a symbolic link is named
// with what the run left as it was instead:
//   C:\BBS\FILES\NEWUP\NEWUP.DIR is a symbolic link; file base 5 was left as it is.
// The console may be gone: then nothing is shown, and the report still follows.
void ShowFailedFile(Session& session, const IoFailure& failure) {
  if (!failure.file) return;  // the console itself failed
  const FailedFile& file = *failure.file;
  Console& console = session.console;
  try {
    if (!console.at_line_start()) console.WriteLine();
    console.SetColour(kLightRed);
    if (file.is_link) {
      // The file as the run named it, and what the run left as it was: the step's base, or
      // everything when no base was reached (the files a run opens first).
      ShowDataPath(session, file.dos_path);
      console.WriteLine(session.base_in_hand > 0
                            ? " is a symbolic link; file base " +
                                  std::to_string(session.base_in_hand) + " was left as it is."
                            : std::string(" is a symbolic link; nothing was changed."));
      console.SetColour(kLightGrey);
      return;
    }
    console.Write("Could not " + file.operation + " ");
    ShowDataPath(session, file.dos_path);
    std::string rest;
    if (!file.host_path.empty() && file.host_path != file.dos_path) {
      rest = " (" + file.host_path + ")";
    }
    rest += ": " + FailureWords(failure.number, file.host_error);
    console.WriteHostLine(rest);
    if (std::string note = DriveMappingNote(session.host, file.dos_path);
        !note.empty() && file.host_path.empty()) {
      console.WriteHostLine(note);
    }
    // EXTENDED.DAT holds no record until a description needs one: an empty file is a sound one.
    const std::size_t slash = file.dos_path.find_last_of("\\/");
    if (file.operation == "open" && file.host_error == ENOENT && slash != std::string::npos &&
        KindOfFileName(std::string_view(file.dos_path).substr(slash + 1)) ==
            BbsFileKind::kExtended) {
      console.SetColour(kLightGrey);
      console.Write("An empty EXTENDED.DAT will do: create one in ");
      ShowDataPath(session, std::string_view(file.dos_path).substr(0, slash + 1));
      console.WriteLine(", then run again.");
    }
    console.SetColour(kLightGrey);
  } catch (const IoFailure&) {
  } catch (const RunEnded&) {
  }
}

}  // namespace

int RunProgram(Platform& platform, const std::function<void(Session&)>& body) {
  const RunReporting& reporting = platform.reporting;
  // The report's file is opened before anything else, so that one that cannot be written stops
  // the run before it changes anything.
  HostFile report;
  bool report_created = false;
  if (!reporting.report_path.empty()) {
    std::string why;
    if (int err = OpenReportFile(platform.host, reporting.report_path, report, report_created, why);
        err != 0) {
      return ReportOptionError(platform, reporting.program,
                               "cannot write the report to " + reporting.report_path + ": " +
                                   (why.empty() ? FailureWords(DosErrorFromErrno(err), err) : why));
    }
  }
  std::optional<DryRunHost> dry;
  if (platform.dry_run) dry.emplace(platform.host);
  Session session(dry ? static_cast<Host&>(*dry) : platform.host,
                  Console(platform.console, ConsoleAllowsEscapes(platform.host, platform.console)));
  session.console.set_code_page(ConsoleCodePage(platform.host));
  session.dry_run = dry.has_value();
  session.report_path = reporting.report_path;
  session.report_created = report_created;
  DryRunLines put_back;
  if (dry) {
    session.after_put_back = [&] {
      put_back = DescribeDryRun(session, *dry, &session.journal.put_back_found());
      dry->Rebase();
    };
  }
  // The console's output is held and written a few dozen times a second at most; between slow
  // steps what is due goes out, so that progress stays live.
  if (platform.console_buffering) session.console.EnableBuffering();
  session.interrupts.set_break_flag(platform.break_flag);
  session.interrupts.set_stop_signal(platform.stop_signal);
  int exit_code = kExitOk;  // of a run that ends without a failure
  std::optional<IoFailure> failure;
  bool complete = false;  // the run ended normally or by one of its own stops
  RunEnding ending;
  try {
    body(session);
    session.console.Flush();
    complete = true;
  } catch (const RunEnded& end) {
    exit_code = end.exit_code;
    complete = end.signal == 0 && end.exit_code != kExitBreak;
    ending.interrupted = !complete;
    ending.after_break = end.exit_code == kExitBreak;
    ending.stopped = complete && session.tally.in_hand() > 0;
  } catch (const IoFailure& caught) {
    failure = caught;
  } catch (const std::bad_alloc&) {
    // Ended as a failure like any other: the base put back, the report, its exit code.
    failure = IoFailure{kErrHeapOverflow, LocationOf(std::source_location::current())};
  } catch (...) {
    failure = IoFailure{kErrUnexpected, LocationOf(std::source_location::current())};
  }
  // From here on the run is ending: nothing may interrupt putting a base back.
  session.interrupts.Ignore();
  if (complete) {
    try {
      session.journal.EndBase();
      session.journal.CommitBatch();
    } catch (const IoFailure& caught) {
      failure = caught;
      ending.stopped = false;  // the base is put back
    } catch (const std::bad_alloc&) {
      failure = IoFailure{kErrHeapOverflow, LocationOf(std::source_location::current())};
      ending.stopped = false;
    } catch (...) {
      failure = IoFailure{kErrUnexpected, LocationOf(std::source_location::current())};
      ending.stopped = false;
    }
  }
  // A batch of bases the run leaves: the base in progress put back, the complete ones committed
  // (or put back when that fails), before the failure is shown.
  session.journal.SettleBatch();
  if (!failure && session.journal.commit_failure()) failure = session.journal.commit_failure();
  if (failure) ShowFailedFile(session, *failure);
  if (std::vector<std::string> not_put_back = session.journal.PutBackInProgress();
      !not_put_back.empty()) {
    ending.put_back_failed = true;
    try {
      session.journal_report.NotPutBack(not_put_back);
    } catch (const IoFailure&) {
      // The console is gone: the journal on disk still says what to put back.
    }
  }
  session.journal.Finish();
  if (dry) {
    try {
      ShowDryRunSummary(session, *dry, put_back, failure.has_value() || exit_code != kExitOk);
    } catch (const RunEnded&) {
    } catch (const IoFailure&) {
      // The summary only reads; a file it cannot read is left out of it.
    }
  }
  session.lock.Close();
  // The report follows everything the console showed.
  session.console.FlushQuietly();
  if (failure) platform.standard_output.Write(FailureReport(*failure));
  if (failure) {
    exit_code = failure->number;
    ending.failure = &*failure;
  }
  // Where things stand, after the report or the "^C", and what the run did when asked.
  try {
    if (failure || ending.interrupted || ending.stopped) ShowEndLines(session, ending);
    if (reporting.summary) ShowRunSummary(session, reporting.kind, ending);
  } catch (const IoFailure&) {
  } catch (const RunEnded&) {
  }
  if (session.report_refused) {
    // Nothing of the run goes there; a file it made there goes again.
    report.Close();
    if (report_created) platform.host.Remove(reporting.report_path);
  }
  if (report.is_open()) {
    const std::string text =
        RunReportText(session, reporting.kind, reporting.program, exit_code, ending);
    if (int err = WriteReportFile(report, text); err != 0) {
      try {
        session.console.SetColour(kLightRed);
        session.console.WriteHostLine("Could not write the report to " + reporting.report_path +
                                      ": " + FailureWords(DosErrorFromErrno(err), err));
        session.console.SetColour(kLightGrey);
      } catch (const IoFailure&) {
      } catch (const RunEnded&) {
      }
      if (exit_code == kExitOk) exit_code = kExitStop;
    }
    report.Close();
  }
  session.console.Finish();
  return exit_code;
}

}  // namespace bbs
