// --dry-run end to end: each tool run as a user runs it, under a pseudo-terminal, on a small
// installation; the dry run leaves every file as it was and shows, byte for byte, what the real
// run then shows, followed by its summary.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "common/journal/journal.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/journals.h"
#include "tests/support/process_run.h"
#include "tests/support/sample_installation.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReset = "\x1b[0m";  // the end of every run on a terminal

struct Case {
  const char* program;
  std::vector<std::string> options;    // before the parameters, besides --dry-run
  std::vector<std::string> arguments;  // "DATA" stands for the data path
  int exit_code;
  std::vector<std::string> summary;  // the summary's lines, as plain text
  InstallationShape shape = {};
};

std::vector<std::string> Arguments(const Case& c, const std::string& data, bool dry) {
  std::vector<std::string> out;
  if (dry) out.push_back("--dry-run");
  out.insert(out.end(), c.options.begin(), c.options.end());
  for (const std::string& argument : c.arguments)
    out.push_back(argument == "DATA" ? data : argument);
  return out;
}

// A run that options.hold_at holds is one of the tests' build of the program.
ProcessResult RunOn(const fs::path& root, const Case& c, bool dry, ProcessOptions options = {}) {
  options.env["DOS_DRIVE_C"] = root.string();
  std::string program =
      options.hold_at.empty() ? ProgramPath(c.program) : HeldProgramPath(c.program);
  return RunProcess(program, Arguments(c, (root / "DATA").string(), dry), options);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST(DryRunTest, ChangesNothingAndShowsWhatTheRealRunShows) {
  const std::vector<Case> cases = {
      {"romfiler",
       {},
       {"2", "5", "DATA"},
       0,
       {"-- Dry run: nothing on disk was changed. A real run would have:",
        "   base 1 (Base 1): added 5 entries to BASE1.DIR and 5 extended descriptions to "
        "EXTENDED.DAT",
        "   base 3 (Base 3): added 5 entries to BASE3.DIR and 5 extended descriptions to "
        "EXTENDED.DAT"}},
      {"romfiler",
       {"--listing=indented"},
       {"2", "5", "DATA"},
       0,
       {"-- Dry run: nothing on disk was changed. A real run would have:",
        "   base 1 (Base 1): added 5 entries to BASE1.DIR and 5 extended descriptions to "
        "EXTENDED.DAT",
        "   base 3 (Base 3): added 5 entries to BASE3.DIR and 5 extended descriptions to "
        "EXTENDED.DAT"}},
      {"echofiler",
       {},
       {"1", "1", "DATA", "1-4"},
       0,
       {"-- Dry run: nothing on disk was changed. A real run would have:",
        "   base 2 (Base 2): added 5 entries to BASE2.DIR (new) and 3 extended descriptions to "
        "EXTENDED.DAT, "
        "erased FILES.BBS",
        "   base 4 (Base 4): added 5 entries to BASE4.DIR and 3 extended descriptions to "
        "EXTENDED.DAT, erased "
        "FILES.BBS"}},
      // Listed files already in a base passed over, the folders' other files entered, bases 3
      // and 4 without a listing (base 4's .DIR file in its folder is no file to enter).
      {"romfiler",
       {"--skip-existing", "--unlisted"},
       {"2", "5", "DATA"},
       0,
       {"-- Dry run: nothing on disk was changed. A real run would have:",
        "   base 1 (Base 1): added 6 entries to BASE1.DIR and 4 extended descriptions to "
        "EXTENDED.DAT",
        "   base 3 (Base 3): added 6 entries to BASE3.DIR"},
       kUnlistedShape},
      {"echofiler",
       {"--skip-existing", "--unlisted"},
       {"1", "1", "DATA", "1-4"},
       0,
       {"-- Dry run: nothing on disk was changed. A real run would have:",
        "   base 2 (Base 2): added 7 entries to BASE2.DIR (new) and 3 extended descriptions to "
        "EXTENDED.DAT, "
        "erased FILES.BBS",
        "   base 4 (Base 4): added 6 entries to BASE4.DIR"},
       kUnlistedShape},
      {"shelver",
       {},
       {"1-4", "DATA", "s20"},
       0,
       {"-- Dry run: nothing on disk was changed. A real run would have:",
        "   base 1 (Base 1): toggled 2 entries in BASE1.DIR, set the ACS to \"s20\"",
        "   base 2 (Base 2): created BASE2.DIR empty, set the ACS to \"s20\"",
        "   base 3 (Base 3): toggled 2 entries in BASE3.DIR, set the ACS to \"s20\"",
        "   base 4 (Base 4): toggled 2 entries in BASE4.DIR, set the ACS to \"s20\""}},
      {"shelver",
       {},
       {"1-9", "DATA"},
       1,
       // It stopped at its range check, as a real run would.
       {"-- Dry run: nothing on disk was changed, and a real run stops where this one did, "
        "having changed nothing."}},
  };
  for (const Case& c : cases) {
    std::string shown = c.program;
    for (const std::string& word : c.options) shown += " " + word;
    for (const std::string& word : c.arguments) shown += " " + word;
    SCOPED_TRACE(shown);
    TempDir work;
    BuildInstallation(work.path(), c.shape);
    const auto before = Snapshot(work.path());

    ProcessResult dry = RunOn(work.path(), c, true);
    EXPECT_EQ(dry.exit_code, c.exit_code) << dry.console;
    EXPECT_EQ(Snapshot(work.path()), before) << "the dry run changed a file";

    ProcessResult real = RunOn(work.path(), c, false);
    EXPECT_EQ(real.exit_code, dry.exit_code) << real.console;
    EXPECT_EQ(real.standard_output, dry.standard_output);
    // The dry run's console is the real run's, with the summary before the terminal's reset.
    ASSERT_TRUE(real.console.ends_with(kReset)) << real.console;
    std::string shared = real.console.substr(0, real.console.size() - kReset.size());
    ASSERT_TRUE(dry.console.starts_with(shared)) << "dry:\n"
                                                 << dry.console << "\nreal:\n"
                                                 << real.console;
    std::string summary = PlainText(dry.console.substr(shared.size()));
    ASSERT_TRUE(summary.starts_with("\n")) << summary;
    std::vector<std::string> lines = Lines(summary.substr(1));
    EXPECT_EQ(lines, c.summary);
    // Without a terminal (the screen on standard error, as plain text) the same holds.
    {
      TempDir plain_work;
      BuildInstallation(plain_work.path(), c.shape);
      ProcessOptions no_terminal;
      no_terminal.terminal = false;
      ProcessResult dry_plain = RunOn(plain_work.path(), c, true, no_terminal);
      ProcessResult real_plain = RunOn(plain_work.path(), c, false, no_terminal);
      EXPECT_EQ(dry_plain.exit_code, real_plain.exit_code);
      EXPECT_EQ(dry_plain.console, real_plain.console + "\n" + summary.substr(1));
    }
    // The entries it counts are those the real run added.
    const auto after = Snapshot(work.path());
    EXPECT_EQ(lines.size() == 1, after == before) << summary;
    for (const std::string& line : lines) {
      std::size_t added = line.find("added ");
      if (added == std::string::npos) continue;
      std::size_t count = std::stoul(line.substr(added + 6));
      std::size_t dir_end = line.find(".DIR") + 4;
      std::string dir =
          line.substr(line.rfind(' ', dir_end) + 1, dir_end - line.rfind(' ', dir_end) - 1);
      for (const auto& [path, bytes] : after) {
        if (!path.ends_with("/" + dir)) continue;
        std::size_t was = before.contains(path) ? before.at(path).size() / 146 : 0;
        EXPECT_EQ(bytes.size() / 146 - was, count) << path;
      }
    }
  }
}

// ROMFILER keeps every base's .DIR file in the data path, even where the base says the download
// path: its summary counts the entries it added there.
TEST(DryRunTest, RomfilerIsSummedUpWhereItWritesTheDirFile) {
  TempDir work;
  BuildInstallation(work.path(), {});
  const fs::path fbases = work.path() / "DATA" / "FBASES.DAT";
  std::vector<FileBaseRecord> bases = ReadRecords<FileBaseRecord>(fbases);
  bases[2].set_flags(bases[2].flags() | file_base::kFlagDirInDownloadPath);
  WriteRecords(fbases, bases);
  ProcessOptions no_terminal;
  no_terminal.terminal = false;
  ProcessResult run =
      RunOn(work.path(), {"romfiler", {}, {"2", "5", "DATA"}, 0, {}}, true, no_terminal);
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_TRUE(
      run.console.ends_with("   base 1 (Base 1): added 5 entries to BASE1.DIR and 5 extended "
                            "descriptions to EXTENDED.DAT\n"
                            "   base 3 (Base 3): added 5 entries to BASE3.DIR and 5 extended "
                            "descriptions to EXTENDED.DAT\n"))
      << run.console;
}

// A dry run waits for another run's lock as a real run does, says so once, and leaves nothing
// behind.
TEST(DryRunTest, WaitsForTheLockThenGoesOn) {
  TempDir work;
  BuildInstallation(work.path(), {});
  const auto before = Snapshot(work.path());
  int fd = ::open((work.path() / "DATA" / "FBASES.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  bool released = false;
  // Held at its second wait for the lock; then the other run ends.
  ProcessOptions options;
  options.hold_at = "pause 2";
  options.on_hold = [&](int, int) {
    ::close(fd);
    released = true;
    return true;
  };
  ProcessResult run =
      RunOn(work.path(), {"shelver", {}, {"1-4", "DATA", "s20"}, 0, {}}, true, options);
  if (!released) ::close(fd);
  EXPECT_TRUE(released);
  EXPECT_EQ(run.exit_code, 0) << run.console;
  std::string plain = PlainText(run.console);
  EXPECT_NE(plain.find("Waiting for another run on this installation to finish...\n"),
            std::string::npos)
      << plain;
  EXPECT_NE(plain.find("-- Dry run: nothing on disk was changed."), std::string::npos) << plain;
  EXPECT_EQ(Snapshot(work.path()), before);
}

// A base the run fails in after its records (the listing cannot be erased) is put back, in
// memory as on disk: the .DIR file the dry run made is told from every other by its own identity,
// and removed again, and the summary says that a real run stops there having changed nothing.
TEST(DryRunTest, ABasePutBackAfterAFailureIsNoChange) {
  TempDir work;
  BuildInstallation(work.path(), {});
  BBS_MAKE_READ_ONLY_OR_SKIP(work.path() / "FILES" / "B2");
  const auto before = Snapshot(work.path());
  const Case c{"echofiler", {}, {"1", "1", "DATA", "2"}, 5, {}};
  ProcessResult dry = RunOn(work.path(), c, true);
  EXPECT_EQ(dry.exit_code, 5);
  EXPECT_EQ(Snapshot(work.path()), before);
  const std::string plain = PlainText(dry.console);
  EXPECT_NE(
      plain.find("-- Dry run: nothing on disk was changed, and a real run stops where this one "
                 "did, having changed nothing.\n"),
      std::string::npos)
      << plain;
}

// A journal of a killed run: the dry run puts the base back in memory, as the real run does on
// disk, and says what that would cut off; the disk, the journal included, stays as it was.
TEST(DryRunTest, PutsBackAKilledRunsBaseInMemoryOnly) {
  TempDir work;
  BuildInstallation(work.path(), {});
  const fs::path data = work.path() / "DATA";
  const std::string dir = ReadFile(data / "BASE1.DIR");
  const std::string extended = ReadFile(data / "EXTENDED.DAT");
  WriteFile(data / "BASE1.DIR", dir + Pattern(2 * file_entry::kSize, 3));
  WriteFile(data / "EXTENDED.DAT", extended + Pattern(extended::kSize, 4));
  WriteFile(
      data / "BBSTOOLS.JNL",
      WithIdentities(AppendingJournal(1, ReadRecords<FileBaseRecord>(data / "FBASES.DAT")[0],
                                      {{FileRole::kBaseDir, dir, ReadFile(data / "BASE1.DIR")},
                                       {FileRole::kExtended, extended,
                                        ReadFile(data / "EXTENDED.DAT"), extended::kSize}}),
                     data / "FBASES.DAT", {data / "BASE1.DIR", data / "EXTENDED.DAT"}));
  const auto before = Snapshot(work.path());

  const Case c{"shelver", {}, {"9", "DATA"}, 1, {}};  // stops at its range check
  ProcessResult dry = RunOn(work.path(), c, true);
  EXPECT_EQ(dry.exit_code, 1);
  EXPECT_EQ(Snapshot(work.path()), before);
  std::string plain = PlainText(dry.console);
  EXPECT_NE(plain.find("Put back file base 1, which a run that did not finish left half "
                       "changed.\n"),
            std::string::npos)
      << plain;
  std::size_t summary = plain.find("-- Dry run:");
  ASSERT_NE(summary, std::string::npos) << plain;
  EXPECT_EQ(plain.substr(summary),
            "-- Dry run: nothing on disk was changed. A real run would first have put back:\n"
            "   base 1 (Base 1): cut 2 entries off BASE1.DIR\n"
            "   cut 1 extended description off EXTENDED.DAT\n"
            "   " +
                fs::canonical(data / "BBSTOOLS.JNL").string() +
                ": erased\n"
                "   and then stopped, as this run did, having changed nothing else.\n");

  ProcessResult real = RunOn(work.path(), c, false);
  EXPECT_EQ(PlainText(real.console), plain.substr(0, summary - 1));
  EXPECT_EQ(ReadFile(data / "BASE1.DIR"), dir);
  EXPECT_FALSE(fs::exists(data / "BBSTOOLS.JNL"));
}

// A killed run's base is told where that run kept its .DIR file, as its journal says, whatever
// the program of the dry run would keep it: base 4 says its .DIR file is in its download
// folder, where ECHOFILER keeps it and ROMFILER does not.
TEST(DryRunTest, TellsAKilledRunsDirFileWhereItsJournalSays) {
  struct Killed {
    const char* name;
    bool dir_in_download;  // the killed run's place for the .DIR file
    Case dry;              // stops at its range check
  };
  const std::vector<Killed> cases = {
      {"echofiler's, put back by romfiler", true, {"romfiler", {}, {"1", "0", "DATA", "9"}, 1, {}}},
      {"romfiler's, put back by shelver", false, {"shelver", {}, {"9", "DATA"}, 1, {}}},
  };
  for (const Killed& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    BuildInstallation(work.path(), {});
    const fs::path data = work.path() / "DATA";
    const fs::path dir_file =
        (c.dir_in_download ? work.path() / "FILES" / "B4" : data) / "BASE4.DIR";
    const std::string dir = Pattern(3 * file_entry::kSize, 1);
    WriteFile(dir_file, dir + Pattern(2 * file_entry::kSize, 3));
    WriteFile(
        data / "BBSTOOLS.JNL",
        WithIdentities(AppendingJournal(4, ReadRecords<FileBaseRecord>(data / "FBASES.DAT")[3],
                                        {{FileRole::kBaseDir, dir, ReadFile(dir_file)}}, nullptr,
                                        c.dir_in_download),
                       data / "FBASES.DAT", {dir_file}));

    ProcessResult run = RunOn(work.path(), c.dry, true);
    EXPECT_EQ(run.exit_code, c.dry.exit_code);
    std::string plain = PlainText(run.console);
    std::size_t summary = plain.find("-- Dry run:");
    ASSERT_NE(summary, std::string::npos) << plain;
    EXPECT_EQ(plain.substr(summary),
              "-- Dry run: nothing on disk was changed. A real run would first have put back:\n"
              "   base 4 (Base 4): cut 2 entries off BASE4.DIR\n"
              "   " +
                  fs::canonical(data / "BBSTOOLS.JNL").string() +
                  ": erased\n"
                  "   and then stopped, as this run did, having changed nothing else.\n");
  }
}

// After a SHELVER run killed part way through a base, the dry run says first what the real run
// puts back, then counts the real run's own changes from there: every entry toggled, not only
// those the killed run had not reached.
TEST(DryRunTest, CountsTheRealRunsOwnChangesAfterWhatItPutsBack) {
  TempDir work;
  BuildInstallation(work.path(), {.bases = 1, .entries_before = 20});
  const fs::path data = work.path() / "DATA";
  const std::string dir = ReadFile(data / "BASE1.DIR");
  const FileBaseRecord base = ReadRecords<FileBaseRecord>(data / "FBASES.DAT")[0];
  WriteFile(data / "BASE1.DIR", Toggled(dir, 12));  // the killed run's first blocks
  WriteFile(data / "BBSTOOLS.JNL", WithIdentities(StatusJournal(1, base, dir, 12, 8),
                                                  data / "FBASES.DAT", {data / "BASE1.DIR"}));
  const auto before = Snapshot(work.path());

  const Case c{"shelver", {}, {"1", "DATA"}, 0, {}};
  ProcessResult dry = RunOn(work.path(), c, true);
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(Snapshot(work.path()), before);
  std::string plain = PlainText(dry.console);
  std::size_t summary = plain.find("-- Dry run:");
  ASSERT_NE(summary, std::string::npos) << plain;
  EXPECT_EQ(plain.substr(summary),
            "-- Dry run: nothing on disk was changed. A real run would first have put back:\n"
            "   base 1 (Base 1): toggled 12 entries in BASE1.DIR\n"
            "   " +
                fs::canonical(data / "BBSTOOLS.JNL").string() +
                ": erased\n"
                "   and then have:\n"
                "   base 1 (Base 1): toggled 20 entries in BASE1.DIR\n");
  ProcessResult real = RunOn(work.path(), c, false);
  EXPECT_EQ(real.exit_code, 0);
  EXPECT_EQ(ReadFile(data / "BASE1.DIR"), Toggled(dir, 20));
}

// Where the real run stops because it may not write a file or folder, the dry run stops the
// same way, with the same exit code, having checked without writing: a new .DIR file in a data
// directory the run may not write, a listing to erase in a download folder it may not write,
// and a file the run opens for writing that is read-only and empty (so that no byte of it is
// read): SHELVER's and ECHOFILER's .DIR file, ROMFILER's EXTENDED.DAT.
TEST(DryRunTest, StopsWhereTheRealRunMayNotWrite) {
  struct ReadOnly {
    const char* name;
    Case c;
    const char* path;  // made read-only
    bool empty_file;   // path is a file, written empty first; else a folder
  };
  const std::vector<ReadOnly> cases = {
      {"ROMFILER's new .DIR file", {"romfiler", {}, {"2", "5", "DATA", "1"}, 5, {}}, "DATA", false},
      {"ECHOFILER's listing", {"echofiler", {}, {"2", "5", "DATA", "2"}, 5, {}}, "FILES/B2", false},
      {"SHELVER's empty .DIR file", {"shelver", {}, {"1", "DATA"}, 5, {}}, "DATA/BASE1.DIR", true},
      {"ECHOFILER's empty .DIR file",
       {"echofiler", {}, {"2", "5", "DATA", "2"}, 5, {}},
       "DATA/BASE2.DIR",
       true},
      {"ROMFILER's empty EXTENDED.DAT",
       {"romfiler", {}, {"2", "5", "DATA", "1"}, 5, {}},
       "DATA/EXTENDED.DAT",
       true},
  };
  for (const ReadOnly& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir work;
    BuildInstallation(work.path(), {});
    if (test.empty_file) {
      WriteFile(work.path() / test.path, "");
    } else {
      fs::remove(work.path() / "DATA" / "BASE1.DIR");
    }
    BBS_MAKE_READ_ONLY_OR_SKIP(work.path() / test.path);
    const auto before = Snapshot(work.path());
    ProcessResult dry = RunOn(work.path(), test.c, true);
    EXPECT_EQ(Snapshot(work.path()), before);
    ProcessResult real = RunOn(work.path(), test.c, false);
    EXPECT_EQ(real.exit_code, test.c.exit_code) << PlainText(real.console);
    EXPECT_EQ(dry.exit_code, real.exit_code) << PlainText(dry.console);
    EXPECT_EQ(dry.standard_output.substr(0, 17), real.standard_output.substr(0, 17));
  }
}

}  // namespace
}  // namespace bbs::testing
