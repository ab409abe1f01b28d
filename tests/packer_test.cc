// PACKER as a sysop runs it, on the sample installation after two ROMFILER runs (every CD-ROM
// entry doubled): entries removed, merged and sorted, EXTENDED.DAT packed with every pointer
// still naming its own lines, and the whole run all or nothing under kills, Ctrl-C and a BBS
// that writes meanwhile.

#include "packer/packer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "common/host/host.h"
#include "shelver/shelver.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/process_run.h"
#include "tests/support/reports.h"
#include "tests/support/sample_bbs.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kData = "C:\\BBS\\DATA";

// Each entry of a .DIR file as what a caller sees: its name, its description and the lines its
// pointer names ("?" for a pointer that names no record).
struct Shown {
  std::string name;
  std::string date;
  std::uint16_t downloads;
  std::string lines;
};

std::vector<Shown> ShownEntries(const fs::path& dir, const fs::path& extended) {
  const auto records = ReadRecords<ExtendedRecord>(extended);
  std::vector<Shown> shown;
  for (const FileEntryRecord& entry : ReadRecords<FileEntryRecord>(dir)) {
    std::string lines;
    const std::int32_t pointer = entry.extended();
    if (pointer >= 0 && static_cast<std::size_t>(pointer) < records.size()) {
      for (std::size_t i = 0; i < extended::kLineCount; ++i) {
        lines += records[pointer].line(i) + "|";
      }
    } else if (pointer != -1) {
      lines = "?";
    }
    shown.push_back({entry.file_name() + " " + entry.description(), entry.upload_date(),
                     entry.downloads(), lines});
  }
  return shown;
}

void DoubleTheCds(const SampleBbs& bbs) {
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(bbs.Run("romfiler", {"1", "10", kData}).exit_code, 0);
  }
}

class PackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bbs_.ok());
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(bbs_.Run("romfiler", {"1", "10", kData}).exit_code, 0);
    }
  }
  fs::path Data(const std::string& name) const { return bbs_.data() / name; }
  ProcessResult Pack(const std::vector<std::string>& options, const std::string& range = "1-5") {
    std::vector<std::string> arguments = options;
    arguments.push_back(range);
    arguments.push_back(kData);
    return bbs_.Run("packer", arguments);
  }
  // No file of the run's own is left anywhere.
  void ExpectNoLeftovers() {
    for (const auto& [path, bytes] : bbs_.Files()) {
      EXPECT_FALSE(path.ends_with(".PACKING")) << path;
      EXPECT_FALSE(path.ends_with("BBSPACK.JNL")) << path;
    }
  }
  SampleBbs bbs_;
};

// Each option over the doubled installation: what every caller sees of each kept entry (its
// lines among it) is what it saw before, and EXTENDED.DAT holds only the records some entry names.
TEST_F(PackerTest, EachOptionKeepsEveryEntrysOwnLines) {
  struct Case {
    std::vector<std::string> options;
    std::size_t utils_entries;  // UTILS.DIR's entries after the run
  };
  const std::vector<Case> cases = {
      {{}, 8},
      {{"--remove-duplicates"}, 4},
      {{"--sort=name"}, 8},
      {{"--sort=date", "--remove-duplicates"}, 4},
      {{"--remove-missing", "--remove-duplicates", "--sort=name"}, 4},
  };
  for (const Case& test : cases) {
    SampleBbs fresh;
    ASSERT_TRUE(fresh.ok());
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(fresh.Run("romfiler", {"1", "10", kData}).exit_code, 0);
    }
    std::string label;
    for (const std::string& option : test.options) label += option + " ";
    SCOPED_TRACE(label);
    const fs::path data = fresh.data();
    std::map<std::string, std::set<std::string>> lines_before;  // name -> lines it was shown
    for (const char* dir : {"UTILS.DIR", "GAMES.DIR", "GENERAL.DIR"}) {
      for (const Shown& entry : ShownEntries(data / dir, data / "EXTENDED.DAT")) {
        lines_before[entry.name].insert(entry.lines);
      }
    }
    std::vector<std::string> arguments = test.options;
    arguments.push_back("1-5");
    arguments.push_back(kData);
    ProcessResult run = fresh.Run("packer", arguments);
    ASSERT_EQ(run.exit_code, 0) << run.console;
    const auto utils = ShownEntries(data / "UTILS.DIR", data / "EXTENDED.DAT");
    EXPECT_EQ(utils.size(), test.utils_entries);
    std::set<std::int32_t> named;
    for (const char* dir : {"UTILS.DIR", "GAMES.DIR", "GENERAL.DIR"}) {
      for (const Shown& entry : ShownEntries(data / dir, data / "EXTENDED.DAT")) {
        EXPECT_TRUE(lines_before[entry.name].contains(entry.lines)) << entry.name;
      }
      for (const FileEntryRecord& entry : ReadRecords<FileEntryRecord>(data / dir)) {
        if (entry.extended() >= 0) named.insert(entry.extended());
      }
    }
    // Every record kept is named, and they are numbered from 0 without a gap.
    const auto records = ReadRecords<ExtendedRecord>(data / "EXTENDED.DAT");
    EXPECT_EQ(named.size(), records.size());
    if (!named.empty()) {
      EXPECT_EQ(*named.rbegin(), static_cast<std::int32_t>(records.size()) - 1);
    }
    const std::string shown = PlainText(run.console);
    EXPECT_NE(shown.find("EXTENDED.DAT: " + std::to_string(records.size()) + " records kept of 7."),
              std::string::npos)
        << shown;
    for (const auto& [path, bytes] : fresh.Files()) EXPECT_FALSE(path.ends_with(".PACKING"));
  }
}

// Merging keeps the newest entry (the last of one date) with the highest download count;
// sorting orders by the name as DOS folds it, or by date, newest first, stably.
TEST_F(PackerTest, MergesToTheNewestWithTheMostDownloadsAndSorts) {
  // GENERAL.DIR: two entries of one name in two layouts and letter cases, and another.
  FileEntryRecord older = MakeEntry("readme  .txt");
  older.set_upload_date("03-01-24");
  older.set_downloads(40);
  older.set_description("old");
  FileEntryRecord newer = MakeEntry("README.TXT");
  newer.set_upload_date("01-02-25");
  newer.set_downloads(3);
  newer.set_description("new");
  FileEntryRecord other = MakeEntry("ABC.ZIP");
  other.set_upload_date("12-31-99");
  WriteRecords(Data("GENERAL.DIR"), std::vector<FileEntryRecord>{older, newer, other});
  ASSERT_EQ(Pack({"--remove-duplicates", "--sort=name"}, "1").exit_code, 0);
  auto entries = ReadRecords<FileEntryRecord>(Data("GENERAL.DIR"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].file_name(), "ABC.ZIP");
  EXPECT_EQ(entries[1].description(), "new");
  EXPECT_EQ(entries[1].downloads(), 40);

  WriteRecords(Data("GENERAL.DIR"), std::vector<FileEntryRecord>{other, older, newer});
  ASSERT_EQ(Pack({"--sort=date"}, "1").exit_code, 0);
  entries = ReadRecords<FileEntryRecord>(Data("GENERAL.DIR"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].description(), "new");  // 2025 before 2024 before 1999
  EXPECT_EQ(entries[1].description(), "old");
  EXPECT_EQ(entries[2].file_name(), "ABC.ZIP");
}

// A base of more entries than one run of the sort holds in memory (merged and ordered through
// scratch files): the same entries in the same order as merging and sorting them all in memory.
TEST_F(PackerTest, ALargeBaseIsMergedAndSortedAsInMemory) {
  constexpr int kEntries = 70'000;
  std::vector<FileEntryRecord> entries;
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFFFF;
  };
  for (int i = 0; i < kEntries; ++i) {
    const unsigned name = next() % 50'000;
    FileEntryRecord entry = MakeEntry("F" + std::to_string(name) + ".ZIP");
    char date[9];
    std::snprintf(date, sizeof date, "%02u-%02u-%02u", 1 + next() % 12, 1 + next() % 28,
                  next() % 30);
    entry.set_upload_date(date);
    entry.set_downloads(static_cast<std::uint16_t>(next() % 100));
    entry.set_description("entry " + std::to_string(i));
    entries.push_back(entry);
  }
  WriteRecords(Data("GENERAL.DIR"), entries);
  // In memory: each name's newest (the last of one date), with the most downloads, then by date
  // newest first, ties in file order.
  struct Kept {
    std::size_t index;
    std::uint32_t date;
    std::uint16_t downloads;
  };
  auto date_of = [](const FileEntryRecord& entry) {
    const std::string d = entry.upload_date();
    const int year = std::stoi(d.substr(6, 2));
    return static_cast<std::uint32_t>((year >= 80 ? 1900 + year : 2000 + year) * 10000 +
                                      std::stoi(d.substr(0, 2)) * 100 + std::stoi(d.substr(3, 2)));
  };
  std::map<std::string, Kept> newest;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Kept here{i, date_of(entries[i]), entries[i].downloads()};
    auto [it, fresh] = newest.emplace(entries[i].file_name(), here);
    if (fresh) continue;
    const std::uint16_t most = std::max(it->second.downloads, here.downloads);
    if (here.date >= it->second.date) it->second = here;
    it->second.downloads = most;
  }
  std::vector<Kept> expected;
  for (const auto& [name, kept] : newest) expected.push_back(kept);
  std::sort(expected.begin(), expected.end(), [](const Kept& a, const Kept& b) {
    return a.date != b.date ? a.date > b.date : a.index < b.index;
  });
  ProcessResult run = Pack({"--remove-duplicates", "--sort=date"}, "1");
  ASSERT_EQ(run.exit_code, 0) << run.console;
  const auto packed = ReadRecords<FileEntryRecord>(Data("GENERAL.DIR"));
  ASSERT_EQ(packed.size(), expected.size());
  for (std::size_t i = 0; i < packed.size(); ++i) {
    ASSERT_EQ(packed[i].description(), entries[expected[i].index].description()) << i;
    ASSERT_EQ(packed[i].downloads(), expected[i].downloads) << i;
  }
  ExpectNoLeftovers();
}

// A pointer past the end is left as it is, a record two entries name is kept for both, and a
// record no entry names goes: each reported in one line.
TEST_F(PackerTest, DanglingAndSharedPointers) {
  std::vector<ExtendedRecord> records(3);
  for (int i = 0; i < 3; ++i) records[i].set_line(0, "record " + std::to_string(i));
  WriteRecords(Data("EXTENDED.DAT"), records);
  fs::remove(Data("UTILS.DIR"));
  fs::remove(Data("GAMES.DIR"));
  FileEntryRecord a = MakeEntry("A.ZIP"), b = MakeEntry("B.ZIP"), c = MakeEntry("C.ZIP");
  a.set_extended(2);
  b.set_extended(2);
  c.set_extended(99);
  WriteRecords(Data("GENERAL.DIR"), std::vector<FileEntryRecord>{a, b, c});
  ProcessResult run = Pack({}, "1");
  ASSERT_EQ(run.exit_code, 0) << run.console;
  const std::string shown = PlainText(run.console);
  EXPECT_NE(shown.find("EXTENDED.DAT: 1 records kept of 3."), std::string::npos) << shown;
  EXPECT_NE(shown.find("1 entry names no record of EXTENDED.DAT (past its end); left as it is."),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("1 entry names a record another entry also names"), std::string::npos)
      << shown;
  const auto entries = ReadRecords<FileEntryRecord>(Data("GENERAL.DIR"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].extended(), 0);
  EXPECT_EQ(entries[1].extended(), 0);
  EXPECT_EQ(entries[2].extended(), 99);
  const auto kept = ReadRecords<ExtendedRecord>(Data("EXTENDED.DAT"));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].line(0), "record 2");
}

// --remove-missing: a CD that is out leaves its bases with a line; a drive that is not set
// stops the run before anything changes; an entry whose file is gone goes.
TEST_F(PackerTest, RemoveMissingNeverTakesWhatItCannotSee) {
  const fs::path empty = bbs_.beside("empty-drive");
  fs::create_directories(empty);
  ProcessOptions options = bbs_.Options();
  options.env["DOS_DRIVE_D"] = empty.string();
  const std::string utils = ReadFile(Data("UTILS.DIR"));
  ProcessResult run = bbs_.Run("packer", {"--remove-missing", "2-3", kData}, options);
  ASSERT_EQ(run.exit_code, 0) << run.console;
  EXPECT_NE(
      PlainText(run.console).find("D:\\UTILS\\ is not there: its entries were left as they are."),
      std::string::npos)
      << run.console;
  EXPECT_EQ(ReadFile(Data("UTILS.DIR")).size(), utils.size());

  options.env.erase("DOS_DRIVE_D");
  const auto before = bbs_.Files();
  run = bbs_.Run("packer", {"--remove-missing", "1-5", kData}, options);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(
      PlainText(run.console).find("File base 2's folder is on that drive; nothing was changed."),
      std::string::npos);
  EXPECT_EQ(bbs_.Files(), before);

  fs::remove(bbs_.d() / "UTILS" / "LIST90H.ZIP");
  run = Pack({"--remove-missing"}, "2");
  ASSERT_EQ(run.exit_code, 0) << run.console;
  EXPECT_NE(PlainText(run.console).find("removed 2 entries, merged 0"), std::string::npos)
      << run.console;
  for (const FileEntryRecord& entry : ReadRecords<FileEntryRecord>(Data("UTILS.DIR"))) {
    EXPECT_NE(entry.file_name().substr(0, 7), "LIST90H");
  }
}

// An entry's file whose look-up fails (an I/O error, a share that drops) is not known to be
// gone: the run stops before it removes anything, as for a folder it cannot read.
TEST_F(PackerTest, RemoveMissingStopsAtAFileItCannotLookAt) {
  const fs::path utils = bbs_.d() / "UTILS";
  // A link to a file beside it is the entry's file, looked at when an entry asks for it.
  fs::rename(utils / "LIST90H.ZIP", utils / "LIST90H.BIN");
  fs::create_symlink("LIST90H.BIN", utils / "LIST90H.ZIP");
  const auto before = bbs_.Files();
  PosixHost posix;
  FaultHost host(posix);
  host.SetEnv("DOS_DRIVE_C", bbs_.c().string());
  host.SetEnv("DOS_DRIVE_D", bbs_.d().string());
  host.AddRule({.op = HostOp::kStat,
                .nth = 1,
                .err = EIO,
                .from_then_on = true,
                .path_contains = "LIST90H.ZIP"});
  const InProcessResult run = RunInProcess(RunPacker, host, {"--remove-missing", "2", kData});
  ASSERT_GT(host.failures(), 0);
  EXPECT_NE(run.exit_code, 0) << run.console;
  EXPECT_TRUE(bbs_.Files() == before) << run.console;
  ExpectNoLeftovers();
}

// The dry run says per base what it would do and how many records EXTENDED.DAT keeps, and
// changes nothing.
TEST_F(PackerTest, DryRunSaysWhatItWouldDoAndChangesNothing) {
  const auto before = bbs_.Files();
  ProcessResult run = Pack({"--dry-run", "--remove-duplicates", "--sort=name"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  const std::string shown = PlainText(run.console);
  EXPECT_NE(shown.find("-- Dry run: nothing on disk was changed. A real run would have:\n"
                       "   base 1 (General Files): removed 0 entries, merged 0, sorted\n"
                       "   base 2 (CD-ROM: DOS Utilities): removed 0 entries, merged 4, sorted\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("   EXTENDED.DAT: 4 records kept of 7\n"), std::string::npos) << shown;
  EXPECT_EQ(bbs_.Files(), before);
}

// A run killed before any of its operations leaves the files as before or as after the run,
// never a mix, once the next run of another tool (SHELVER, changing nothing) has settled the
// journal; no file of the run's own is left.
TEST_F(PackerTest, KilledAtAnyOperationIsBeforeOrAfterOnceSettled) {
  const std::vector<std::string> options = {"--remove-duplicates", "--sort=name"};
  const auto before = bbs_.Files();
  ProcessOptions counting = bbs_.Options();
  counting.count_calls = true;
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.end(), {"1-5", kData});
  ProcessResult whole = RunProcess(HeldProgramPath("packer"), arguments, counting);
  ASSERT_EQ(whole.exit_code, 0) << whole.console;
  const auto after = bbs_.Files();
  const int calls = whole.calls["any"];
  ASSERT_GT(calls, 20);
  int as_before = 0, as_after = 0;
  for (int at = 1; at <= calls; ++at) {
    SampleBbs run_bbs;
    ASSERT_TRUE(run_bbs.ok());
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(run_bbs.Run("romfiler", {"1", "10", kData}).exit_code, 0);
    }
    ProcessOptions held = run_bbs.Options();
    held.hold_at = "any " + std::to_string(at);
    held.on_hold = [](int, int pid) {
      ::kill(pid, SIGKILL);
      return false;
    };
    ProcessResult killed = run_bbs.Run("packer", arguments, held);
    ASSERT_EQ(killed.signal, SIGKILL) << "at " << at;
    ProcessResult next = run_bbs.Run("shelver", {"--online", "4", kData});
    ASSERT_EQ(next.exit_code, 0) << next.console;
    auto files = run_bbs.Files();
    // The fresh installation's files, by the same relative paths.
    if (files == before) {
      ++as_before;
    } else {
      EXPECT_TRUE(files == after) << "killed at operation " << at;
      ++as_after;
    }
  }
  EXPECT_GT(as_before, 0);
  EXPECT_GT(as_after, 0);
}

// SIGTERM or SIGHUP at any operation: before the commit point the run removes what it made and
// ends by the signal, nothing changed; after it the run finishes. Either way no run is needed
// after it, and nothing of the run's own is left.
TEST_F(PackerTest, TerminatedAtAnyOperationIsBeforeOrAfterByItself) {
  std::vector<std::string> arguments = {"--remove-duplicates", "1-5", kData};
  ProcessOptions counting = bbs_.Options();
  counting.count_calls = true;
  const auto before = bbs_.Files();
  ProcessResult whole = RunProcess(HeldProgramPath("packer"), arguments, counting);
  ASSERT_EQ(whole.exit_code, 0) << whole.console;
  const auto after = bbs_.Files();
  const int calls = whole.calls["any"];
  ASSERT_GT(calls, 20);
  int ended_by_signal = 0, finished = 0;
  for (int at = 1; at <= calls; at += 2) {
    SampleBbs run_bbs;
    ASSERT_TRUE(run_bbs.ok());
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(run_bbs.Run("romfiler", {"1", "10", kData}).exit_code, 0);
    }
    const int signal = at % 2 == 0 ? SIGTERM : SIGHUP;
    ProcessOptions held = run_bbs.Options();
    held.hold_at = "any " + std::to_string(at);
    held.on_hold = [signal](int, int pid) {
      ::kill(pid, signal);
      return false;
    };
    ProcessResult run = run_bbs.Run("packer", arguments, held);
    ASSERT_TRUE(run.held) << at;
    const auto files = run_bbs.Files();
    if (run.signal == signal) {
      ++ended_by_signal;
      EXPECT_TRUE(files == before) << "ended at operation " << at;
    } else {
      EXPECT_EQ(run.exit_code, 0) << run.console;
      EXPECT_TRUE(files == after) << "finished from operation " << at;
      ++finished;
    }
  }
  EXPECT_GT(ended_by_signal, 0);
  EXPECT_GT(finished, 0);
}

// Ctrl-C while the run reads ends it with ^C and 255, nothing changed and nothing left.
TEST_F(PackerTest, CtrlCWhileReadingChangesNothing) {
  const auto before = bbs_.Files();
  ProcessOptions options = bbs_.Options();
  options.terminal = true;
  options.hold_at = "read 6";
  options.clock_step_after_hold_ms = 300;
  options.on_hold = [](int, int pid) {
    ::kill(pid, SIGINT);
    return false;
  };
  ProcessResult run = bbs_.Run("packer", {"--remove-duplicates", "1-5", kData}, options);
  EXPECT_EQ(run.exit_code, 255) << run.console;
  EXPECT_NE(PlainText(run.console).find("^C"), std::string::npos) << run.console;
  EXPECT_EQ(bbs_.Files(), before);
}

// A .DIR file that changes between the run's read and its renames (the BBS adding an upload)
// makes the run give up: nothing renamed, the new files gone, the upload kept.
TEST_F(PackerTest, AFileChangedMeanwhileMakesTheRunGiveUp) {
  ProcessOptions options = bbs_.Options();
  options.hold_at = "write 2 BBSPACK.JNL";
  const fs::path utils = Data("UTILS.DIR");
  options.on_hold = [&utils](int, int) {
    std::string bytes = ReadFile(utils);
    bytes += Bytes(MakeEntry("UPLOAD.ZIP").bytes());
    WriteFile(utils, bytes);
    return true;
  };
  const std::string extended = ReadFile(Data("EXTENDED.DAT"));
  ProcessResult run = bbs_.Run("packer", {"--remove-duplicates", "1-5", kData}, options);
  ASSERT_TRUE(run.held);
  EXPECT_EQ(run.exit_code, 1) << run.console;
  EXPECT_NE(PlainText(run.console).find("nothing was changed."), std::string::npos) << run.console;
  EXPECT_EQ(ReadRecords<FileEntryRecord>(utils).size(), 9u);
  EXPECT_EQ(ReadFile(Data("EXTENDED.DAT")), extended);
  ExpectNoLeftovers();
}

// A new file's name that something holds already, a link to a file elsewhere or a file, for a
// .DIR file or EXTENDED.DAT, is neither followed nor taken over: the run stops before it writes
// anything, with a line, and every file, the link's target among them, is as it was.
TEST_F(PackerTest, ANewFilesNameFoundTakenIsNeitherFollowedNorTrusted) {
  const fs::path outside = bbs_.beside("outside.dat");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const std::vector<Case> cases = {
      {"a link to a file elsewhere", [&](const fs::path& at) { fs::create_symlink(outside, at); }},
      {"a dangling link",
       [&](const fs::path& at) { fs::create_symlink(outside.string() + ".none", at); }},
      {"a file", [](const fs::path& at) { WriteFile(at, "planted"); }},
  };
  for (const char* file : {"UTILS.DIR", "EXTENDED.DAT"}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(file) + ": " + test.name);
      SampleBbs bbs;
      ASSERT_TRUE(bbs.ok());
      DoubleTheCds(bbs);
      WriteFile(outside, "the sysop's own file");
      const fs::path planted = bbs.data() / (std::string(file) + ".PACKING");
      test.plant(planted);
      const auto before = bbs.Files();
      ProcessResult run = bbs.Run("packer", {"--remove-duplicates", "1-5", kData});
      EXPECT_EQ(run.exit_code, 1) << run.console;
      EXPECT_NE(PlainText(run.console)
                    .find(planted.string() +
                          " is there already and is not this run's; nothing was changed.\n"
                          "Remove it, then run again.\n"),
                std::string::npos)
          << run.console;
      EXPECT_EQ(bbs.Files(), before);
      EXPECT_FALSE(fs::exists(bbs.data() / "BBSPACK.JNL"));
      fs::remove(outside);
    }
  }
}

// A link planted at a new file's name after the run looked (as it writes its journal) is not
// followed either: the new file is made exclusively, so the run ends with its failure, nothing
// changed, the link's target as it was and nothing of the run's own left.
TEST_F(PackerTest, ALinkPlantedWhileTheRunWorksIsNotFollowed) {
  const fs::path outside = bbs_.beside("outside.dat");
  WriteFile(outside, "the sysop's own file");
  const fs::path planted = Data("UTILS.DIR.PACKING");
  ProcessOptions options = bbs_.Options();
  options.hold_at = "write 1 BBSPACK.JNL";
  options.on_hold = [&](int, int) {
    fs::create_symlink(outside, planted);
    return true;
  };
  const auto before = bbs_.Files();
  ProcessResult run = bbs_.Run("packer", {"--remove-duplicates", "1-5", kData}, options);
  ASSERT_TRUE(run.held);
  EXPECT_NE(run.exit_code, 0) << run.console;
  EXPECT_NE(ReportedFailure(run.standard_output), -1) << run.standard_output;
  EXPECT_NE(PlainText(run.console).find("No file base was changed by this run."), std::string::npos)
      << run.console;
  EXPECT_EQ(ReadFile(outside), "the sysop's own file");
  EXPECT_TRUE(fs::is_symlink(planted));
  fs::remove(planted);
  EXPECT_EQ(bbs_.Files(), before);
  ExpectNoLeftovers();
}

// Every file operation of a run made to fail in turn, each kind of operation with EIO (and each
// write with a full disk part way): the run ends with its failure report, and once the next
// run of another tool has settled what it left, every file is as before the run or as after
// it, and no file of the run's own is left.
TEST_F(PackerTest, AFailureAtAnyOperationIsBeforeOrAfterOnceSettled) {
  const std::vector<std::string> options = {"--remove-duplicates", "--sort=date"};
  TempDir scratch;
  const fs::path copy = scratch.path() / "bbs";
  auto fresh = [&] {
    fs::remove_all(copy);
    fs::create_directories(copy);
    fs::copy(bbs_.c(), copy / "c", fs::copy_options::recursive);
    fs::copy(bbs_.d(), copy / "d", fs::copy_options::recursive);
  };
  Arguments arguments(options.begin(), options.end());
  arguments.insert(arguments.end(), {"1-5", kData});
  PosixHost posix;
  fresh();
  const std::map<std::string, std::string> original = Snapshot(copy);
  std::map<std::string, std::string> after;
  {
    FaultHost host(posix);
    host.SetEnv("DOS_DRIVE_C", (copy / "c").string());
    host.SetEnv("DOS_DRIVE_D", (copy / "d").string());
    ASSERT_EQ(RunInProcess(RunPacker, host, arguments).exit_code, 0);
    after = Snapshot(copy);
  }
  ASSERT_NE(after, original);
  struct Kind {
    HostOp op;
    int err;
    int short_write;
  };
  const std::vector<Kind> kinds = {
      {HostOp::kOpen, EIO, -1},          {HostOp::kRead, EIO, -1},
      {HostOp::kWrite, ENOSPC, 100},     {HostOp::kWrite, EIO, -1},
      {HostOp::kSync, EIO, -1},          {HostOp::kSyncDirectory, EIO, -1},
      {HostOp::kRename, EIO, -1},        {HostOp::kRemove, EIO, -1},
      {HostOp::kStat, EIO, -1},          {HostOp::kClose, EIO, -1},
      {HostOp::kSize, EIO, -1},          {HostOp::kList, EIO, -1},
      {HostOp::kOpenDirectory, EIO, -1},
  };
  int failed_runs = 0, as_before = 0, as_after = 0;
  for (const Kind& kind : kinds) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(NameOf(kind.op)) + " " + std::to_string(nth));
      fresh();
      FaultHost host(posix);
      host.SetEnv("DOS_DRIVE_C", (copy / "c").string());
      host.SetEnv("DOS_DRIVE_D", (copy / "d").string());
      host.AddRule({.op = kind.op,
                    .nth = nth,
                    .err = kind.err,
                    .from_then_on = false,
                    .path_contains = "",
                    .short_write = kind.short_write});
      const InProcessResult run = RunInProcess(RunPacker, host, arguments);
      if (host.failures() == 0) break;  // past the run's last such operation
      if (run.exit_code != 0) ++failed_runs;
      // The next run of any tool settles what the failing one left.
      FaultHost settle(posix);
      settle.SetEnv("DOS_DRIVE_C", (copy / "c").string());
      settle.SetEnv("DOS_DRIVE_D", (copy / "d").string());
      const InProcessResult next = RunInProcess(RunShelver, settle, {"--online", "4", kData});
      ASSERT_EQ(next.exit_code, 0) << next.console;
      const auto files = Snapshot(copy);
      if (files == original) {
        ++as_before;
      } else {
        EXPECT_TRUE(files == after) << run.console << run.standard_output;
        ++as_after;
      }
    }
  }
  EXPECT_GT(failed_runs, 20);
  EXPECT_GT(as_before, 0);
  EXPECT_GT(as_after, 0);
}

// A pack the run gives up after its commit point (the BBS wrote a .DIR file meanwhile) whose new
// files are only partly removed, as a kill between the removals leaves them (made certain here
// by removals that fail): the next run gives the pack up as well. Finishing the renames that are
// left would put the packed EXTENDED.DAT under .DIR files whose pointers were never renumbered.
TEST_F(PackerTest, AGivenUpPackLeftPartWayIsGivenUpByTheNextRun) {
  const auto before = bbs_.Files();
  const fs::path utils = Data("UTILS.DIR");
  PosixHost posix;
  FaultHost host(posix);
  host.SetEnv("DOS_DRIVE_C", bbs_.c().string());
  host.SetEnv("DOS_DRIVE_D", bbs_.d().string());
  int journal_writes = 0;
  host.SetHook([&](HostOp op, int, const std::string& path) {
    if (op != HostOp::kWrite || !path.ends_with("BBSPACK.JNL") || ++journal_writes != 2) return;
    std::string bytes = ReadFile(utils);
    bytes += Bytes(MakeEntry("UPLOAD.ZIP").bytes());
    WriteFile(utils, bytes);
  });
  for (const char* left : {"EXTENDED.DAT.PACKING", "BBSPACK.JNL"}) {
    host.AddRule(
        {.op = HostOp::kRemove, .nth = 1, .err = EIO, .from_then_on = true, .path_contains = left});
  }
  const InProcessResult run = RunInProcess(RunPacker, host, {"--remove-duplicates", "1-5", kData});
  ASSERT_EQ(journal_writes, 2);
  EXPECT_EQ(run.exit_code, 1) << run.console;
  const std::string upload_kept = ReadFile(utils);

  ProcessResult next = bbs_.Run("shelver", {"--online", "4", kData});
  ASSERT_EQ(next.exit_code, 0) << next.console;
  auto files = bbs_.Files();
  for (const auto& [path, bytes] : before) {
    if (path.ends_with("UTILS.DIR")) continue;
    EXPECT_TRUE(files[path] == bytes) << path << " changed\n" << next.console;
  }
  EXPECT_EQ(ReadFile(utils), upload_kept);
  ExpectNoLeftovers();
}

// A .DIR file in a download folder that is not there during the run (a disk not mounted, a CD
// out of its drive) still names records of EXTENDED.DAT: once the folder is back, each of its
// entries shows its own lines, whatever the pack did meanwhile.
TEST_F(PackerTest, ADirFileInAFolderNotThereKeepsItsLines) {
  const fs::path newup = bbs_.c() / "BBS" / "FILES" / "NEWUP";
  auto records = ReadRecords<ExtendedRecord>(Data("EXTENDED.DAT"));
  ExtendedRecord lines;
  lines.set_line(0, "Only the New Uploads entry names these lines");
  records.push_back(lines);
  WriteRecords(Data("EXTENDED.DAT"), records);
  FileEntryRecord entry = MakeEntry("NEWFILE.ZIP");
  entry.set_extended(static_cast<std::int32_t>(records.size() - 1));
  WriteRecords(newup / "NEWUP.DIR", std::vector<FileEntryRecord>{entry});
  const auto shown = ShownEntries(newup / "NEWUP.DIR", Data("EXTENDED.DAT"));
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_NE(shown[0].lines.find("Only the New Uploads"), std::string::npos);

  const fs::path away = bbs_.beside("NEWUP.unmounted");
  fs::rename(newup, away);
  const ProcessResult run = Pack({"--remove-duplicates"});
  fs::rename(away, newup);
  const auto now = ShownEntries(newup / "NEWUP.DIR", Data("EXTENDED.DAT"));
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].lines, shown[0].lines) << run.console;
  EXPECT_NE(PlainText(run.console).find("NEWUP\\ is not there"), std::string::npos) << run.console;
  ExpectNoLeftovers();
}

}  // namespace
}  // namespace bbs::testing
