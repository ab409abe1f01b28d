#include "common/program.h"

#include <array>
#include <cerrno>
#include <map>
#include <optional>
#include <string>

#include "common/dry_run_host.h"
#include "common/exit_codes.h"
#include "common/records.h"
#include "common/run_end.h"
#include "common/screens.h"

namespace bbs {

bool ConsoleAllowsEscapes(Host& host, const ConsoleSink& sink) {
  if (!sink.IsTerminal()) return false;
  if (host.GetEnv("NO_COLOR")) return false;
  std::optional<std::string> term = host.GetEnv("TERM");
  return !(term && *term == "dumb");
}

void StartOnInstallation(Session& session, std::string_view data_path, std::string_view fbases_path,
                         const std::source_location& where) {
  constexpr int kPollMilliseconds = 100;
  bool told = false;
  for (;;) {
    int handle = -1;
    int err = session.files.TryLock(fbases_path, handle);
    if (err == 0) {
      session.lock_handle = handle;
      break;
    }
    if (err != EWOULDBLOCK) FailIo(err, where);
    if (!told) {
      session.console.SetColour(kYellow);
      session.console.WriteLine("Waiting for another run on this installation to finish...");
      session.console.SetColour(kLightGrey);
      session.console.Flush();  // shown before the wait
      told = true;
    }
    session.host.Pause(kPollMilliseconds);
    session.console.CheckBreak();
    session.files.CheckStop();
  }
  session.data_path = data_path;
  session.journal.Start(session.console, data_path, where);
}

namespace {

std::string Counted(std::uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string NameOf(const std::string& host_path) {
  return host_path.substr(host_path.rfind('/') + 1);
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The dry run's summary, from what the run changed in memory: each change is told under the
// base it belongs to (its .DIR file, its FBASES.DAT record, its listing), anything else after.
void ShowDryRunSummary(Session& session, DryRunHost& dry) {
  Console& console = session.console;
  std::map<std::string, DryRunChange> changes;
  for (DryRunChange& change : dry.Changes()) changes.emplace(change.path, std::move(change));
  std::vector<std::string> lines;
  auto host_key = [&](const std::string& dos_path) {
    std::string host_path;
    return session.files.HostPathOf(dos_path, host_path) == 0 ? dry.Key(host_path) : std::string();
  };
  const std::string fbases =
      session.data_path.empty() ? std::string() : host_key(session.data_path + "FBASES.DAT");
  const std::string extended_dat =
      session.data_path.empty() ? std::string() : host_key(session.data_path + "EXTENDED.DAT");
  int handle = -1;
  if (!fbases.empty() && dry.Open(fbases, OpenMode::kReadOnly, handle) == 0) {
    std::array<std::byte, file_base::kSize> image;
    std::array<std::byte, file_entry::kSize> entry;
    for (std::uint64_t base = 1;; ++base) {
      std::size_t count = 0;
      if (dry.Read(handle, (base - 1) * file_base::kSize, image, count) != 0 ||
          count != image.size()) {
        break;
      }
      FileBaseRecord record = FileBaseRecord::Decode(image);
      std::vector<std::string> did;
      std::string dir_path =
          (record.dir_in_download_path() ? record.download_path() : session.data_path) +
          record.dir_name() + ".DIR";
      std::string dir_key = host_key(dir_path);
      if (auto dir = changes.find(dir_key); !dir_key.empty() && dir != changes.end()) {
        const DryRunChange& change = dir->second;
        std::uint64_t was = change.old_length / file_entry::kSize;
        std::uint64_t is = change.new_length / file_entry::kSize;
        if (is > was) {
          // The new entries that name an extended description.
          std::uint64_t with_extended = 0;
          int dir_handle = -1;
          if (dry.Open(dir_key, OpenMode::kReadOnly, dir_handle) == 0) {
            for (std::uint64_t r = was; r < is; ++r) {
              std::size_t got = 0;
              if (dry.Read(dir_handle, r * file_entry::kSize, entry, got) != 0 ||
                  got != entry.size()) {
                break;
              }
              if (FileEntryRecord::Decode(entry).extended() != file_entry::kNoExtended) {
                ++with_extended;
              }
            }
            dry.Close(dir_handle);
          }
          std::string text = "added " + Counted(is - was, "entry", "entries");
          if (with_extended > 0) {
            text +=
                " and " + Counted(with_extended, "extended description", "extended descriptions");
          }
          did.push_back(text + " to " + NameOf(dir_key) + (change.existed ? "" : " (new)"));
        }
        if (std::uint64_t toggled = dry.DifferingRecords(dir_key, file_entry::kSize); toggled > 0) {
          did.push_back("toggled " + Counted(toggled, "entry", "entries") + " in " +
                        NameOf(dir_key));
        }
        if (is < was) {
          // Putting back a base that a killed run left half done.
          did.push_back("cut " + Counted(was - is, "entry", "entries") + " off " + NameOf(dir_key));
        }
        if (is == was && !change.existed) did.push_back("created " + NameOf(dir_key) + " empty");
        changes.erase(dir);
      }
      if (dry.Wrote(fbases, (base - 1) * file_base::kSize, file_base::kSize)) {
        did.push_back("set the ACS to \"" + record.acs() + "\"");
      }
      // The listing: a file named FILES.BBS, in any case, erased from the download directory.
      std::string listing_key = host_key(record.download_path() + "FILES.BBS");
      if (!listing_key.empty()) {
        std::string folder = listing_key.substr(0, listing_key.rfind('/') + 1);
        for (auto it = changes.begin(); it != changes.end();) {
          if (!it->second.exists && it->first.starts_with(folder) &&
              it->first.find('/', folder.size()) == std::string::npos &&
              Upper(NameOf(it->first)) == "FILES.BBS") {
            did.push_back("erased " + NameOf(it->first));
            it = changes.erase(it);
          } else {
            ++it;
          }
        }
      }
      if (!did.empty()) {
        std::string line = "   base " + std::to_string(base) + " (" + record.name() + "): ";
        for (std::size_t i = 0; i < did.size(); ++i) line += (i > 0 ? ", " : "") + did[i];
        lines.push_back(line);
      }
    }
    dry.Close(handle);
  }
  // EXTENDED.DAT's new records are told with their entries, FBASES.DAT's with their bases;
  // records cut off EXTENDED.DAT (a killed run's base put back) are told apart.
  if (auto extended = changes.find(extended_dat); extended != changes.end()) {
    std::uint64_t was = extended->second.old_length / extended::kSize;
    std::uint64_t is = extended->second.new_length / extended::kSize;
    if (is < was) {
      lines.push_back("   cut " +
                      Counted(was - is, "extended description", "extended descriptions") +
                      " off EXTENDED.DAT");
    }
  }
  changes.erase(extended_dat);
  changes.erase(fbases);
  for (const auto& [path, change] : changes) {
    std::string line = "   " + path + ": ";
    if (!change.exists) {
      line += "erased";
    } else if (!change.existed) {
      line += "created, " + std::to_string(change.new_length) + " bytes";
    } else {
      line += std::to_string(change.old_length) + " bytes, then " +
              std::to_string(change.new_length) + " bytes";
    }
    lines.push_back(line);
  }
  console.WriteLine();
  console.SetColour(kYellow);
  console.WriteLine(lines.empty()
                        ? "-- Dry run: nothing on disk was changed, and a real run changes nothing."
                        : "-- Dry run: nothing on disk was changed. A real run would have:");
  console.SetColour(kLightGrey);
  for (const std::string& line : lines) console.WriteLine(line);
}

}  // namespace

int RunProgram(Platform& platform, const std::function<void(Session&)>& body) {
  std::optional<DryRunHost> dry;
  if (platform.dry_run) dry.emplace(platform.host);
  Session session(dry ? static_cast<Host&>(*dry) : platform.host,
                  Console(platform.console, ConsoleAllowsEscapes(platform.host, platform.console),
                          platform.break_flag));
  // A console write needs no record on disk (a run that ends early has its base put back), but
  // a stop signal ends the run there.
  session.console.set_before_output([&files = session.files] { files.CheckStop(); });
  // The console's output is held and written a few dozen times a second at most; between slow
  // steps what is due goes out, so that progress stays live.
  if (platform.console_buffering) session.console.EnableBuffering();
  session.files.set_between_steps([&console = session.console] { console.FlushIfDue(); });
  session.files.set_stop_signal(platform.stop_signal);
  int exit_code = kExitOk;
  std::optional<IoFailure> failure;
  bool complete = false;  // the run ended normally or by one of its own stops
  try {
    body(session);
    session.console.Flush();
    complete = true;
  } catch (const RunEnded& end) {
    exit_code = end.exit_code;
    complete = end.signal == 0 && end.exit_code != kExitBreak;
  } catch (const IoFailure& caught) {
    failure = caught;
    exit_code = caught.number;
  }
  // From here on the run is ending: nothing may interrupt putting a base back.
  session.files.set_stop_signal(nullptr);
  session.console.IgnoreBreak();
  if (complete) {
    try {
      session.journal.EndBase();
    } catch (const IoFailure& caught) {
      failure = caught;
      exit_code = caught.number;
    }
  }
  session.journal.PutBackInProgress(session.console);
  session.journal.Finish();
  if (dry) {
    try {
      ShowDryRunSummary(session, *dry);
    } catch (const RunEnded&) {
    } catch (const IoFailure&) {
      // The summary only reads; a file it cannot read is left out of it.
    }
  }
  if (session.lock_handle >= 0) session.host.Close(session.lock_handle);
  // The report follows everything the console showed.
  session.console.FlushQuietly();
  if (failure) platform.standard_output.Write(FailureReport(*failure));
  session.console.Finish();
  return exit_code;
}

}  // namespace bbs
