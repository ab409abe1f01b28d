// A journal obeys only the installation it is found in: a journal planted or forged by someone
// who may write one folder of it, with zero, foreign or borrowed identities and a link where a
// file of the base should be, writes nothing outside the installation's own files; a file
// swapped in after the check is never written; a journal is read no further than its base's
// files reach; and a TIC is erased only while it is still the file the run read, of a base that
// still holds the run's records.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "common/format/tic_file.h"
#include "common/host/host.h"
#include "common/journal/journal_format.h"
#include "common/util/ascii.h"
#include "importers/echofiler.h"
#include "shelver/shelver.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/consistency.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/journals.h"
#include "tests/support/process_run.h"
#include "tests/support/sample_installation.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecord = file_entry::kSize;

// An installation of one base (GAMES.DIR in the data folder, two entries) and, outside it, a
// file no journal may touch.
class JournalTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.Make("DATA");
    files_ = tmp_.Make("FILES");
    victim_ = tmp_.Make("OUTSIDE") / "VICTIM.DAT";
    games_ = MakeBase("Games", "GAMES", files_.string() + "/");
    WriteRecords(data_ / "USERS.DAT", std::vector{MakeUser(""), MakeUser("Sysop")});
    WriteRecords(data_ / "FBASES.DAT", std::vector{games_});
    WriteRecords(data_ / "GAMES.DIR", std::vector{MakeEntry("A.ZIP"), MakeEntry("B.ZIP")});
    WriteRecords(data_ / "EXTENDED.DAT", std::vector{ExtendedRecord()});
    dir_before_ = ReadFile(data_ / "GAMES.DIR");
    extended_before_ = ReadFile(data_ / "EXTENDED.DAT");
    WriteFile(victim_, Pattern(4 * kRecord, 9));
  }

  // The killed run's journal of base 1 after it appended two entries and an extended record,
  // which the files then hold; its identities those of this installation's files.
  std::string KilledAppending() {
    const std::string dir_after = dir_before_ + Pattern(2 * kRecord, 3);
    const std::string extended_after = extended_before_ + Pattern(extended::kSize, 4);
    WriteFile(data_ / "GAMES.DIR", dir_after);
    WriteFile(data_ / "EXTENDED.DAT", extended_after);
    return WithIdentities(AppendingJournal(1, games_,
                                           {{FileRole::kBaseDir, dir_before_, dir_after},
                                            {FileRole::kExtended, extended_before_, extended_after,
                                             extended::kSize}}),
                          data_ / "FBASES.DAT", {data_ / "GAMES.DIR", data_ / "EXTENDED.DAT"});
  }

  InProcessResult Shelver(Host& host) {
    return RunInProcess(RunShelver, host, {"9", data_.string()});
  }

  TempDir tmp_;
  fs::path data_, files_, victim_;
  FileBaseRecord games_;
  std::string dir_before_, extended_before_;
  PosixHost host_;
};

// Forged journals of base 1, built from public code and the victim's bytes as an attacker
// would (its pages' digests, a 60-byte tail of the attacker's, its offline bits toggled back),
// and naming FBASES.DAT and the .DIR file by zero, foreign or borrowed identities; GAMES.DIR
// is the installation's own file, or a link to the victim. Nothing outside the installation is
// written, nothing of the installation changes, and a journal that does not name this
// installation's FBASES.DAT, or names a file it did not create by no identity, is reported as
// not obeyed.
TEST_F(JournalTrustTest, AForgedJournalWritesNothingOutsideTheInstallation) {
  enum class Kind { kAppending, kCreated, kToggling };
  enum class Said { kNotObeyed, kChangedSince, kNothing };
  struct Identities {
    const char* name;
    bool own_fbases;  // else zero, or the victim's when foreign_fbases
    bool foreign_fbases;
    bool victim_dir;  // the .DIR file named by the victim's identity (else zero)
  };
  const Identities kIdentities[] = {
      {"all zero", false, false, false},
      {"FBASES.DAT another file's", false, true, true},
      {"FBASES.DAT's own, the .DIR file's zero", true, false, false},
      {"FBASES.DAT's own, the .DIR file the victim's", true, false, true},
  };
  for (Kind kind : {Kind::kAppending, Kind::kCreated, Kind::kToggling}) {
    for (const Identities& ids : kIdentities) {
      for (bool link : {false, true}) {
        SCOPED_TRACE(std::string(kind == Kind::kAppending ? "appending"
                                 : kind == Kind::kCreated ? "appending, created"
                                                          : "toggling") +
                     ", " + ids.name + (link ? ", GAMES.DIR a link to the victim" : ""));
        fs::remove_all(tmp_.path());
        SetUp();
        const std::string victim = ReadFile(victim_);
        std::string journal;
        if (kind == Kind::kToggling) {
          journal = StatusJournal(1, games_, Toggled(victim, 4), 4, 8);
        } else {
          // Cut back to 352 bytes, the attacker's tail written at 292: or, created, emptied.
          const std::string before = victim.substr(0, 2 * kRecord) + std::string(60, 'E');
          journal = AppendingJournal(1, games_,
                                     {{FileRole::kBaseDir, kind == Kind::kCreated ? "" : before,
                                       victim, kRecord, kind == Kind::kCreated}});
        }
        const fs::path fbases_named = ids.own_fbases       ? data_ / "FBASES.DAT"
                                      : ids.foreign_fbases ? victim_
                                                           : fs::path();
        journal = WithIdentities(journal, fbases_named, {ids.victim_dir ? victim_ : fs::path()});
        if (link) {
          fs::remove(data_ / "GAMES.DIR");
          fs::create_symlink(victim_, data_ / "GAMES.DIR");
        }
        WriteFile(data_ / "BBSTOOLS.JNL", journal);
        const DiskState before = ReadDiskState(tmp_.path());

        const InProcessResult run = Shelver(host_);
        const std::string plain = PlainText(run.console);
        EXPECT_EQ(run.exit_code, 1) << plain;
        EXPECT_EQ(ReadFile(victim_), victim);
        DiskState after = ReadDiskState(tmp_.path());
        EXPECT_FALSE(after.files.contains("DATA/BBSTOOLS.JNL"));
        after.files["DATA/BBSTOOLS.JNL"] = journal;
        EXPECT_EQ(after.files, before.files);
        EXPECT_EQ(fs::is_symlink(data_ / "GAMES.DIR"), link);

        // A created file the journal does not name is taken only when empty; a link is no file.
        Said said = Said::kChangedSince;
        if (!ids.own_fbases || (kind != Kind::kCreated && !ids.victim_dir)) {
          said = Said::kNotObeyed;
        } else if (link || !ids.victim_dir) {
          said = Said::kNothing;
        }
        const std::string not_obeyed = (data_ / "BBSTOOLS.JNL").string() +
                                       " names file base 1 as it is not in this installation; "
                                       "it was not obeyed.\n";
        EXPECT_EQ(plain.find(not_obeyed) != std::string::npos, said == Said::kNotObeyed) << plain;
        EXPECT_EQ(plain.find("GAMES.DIR changed since a run was stopped in file base 1") !=
                      std::string::npos,
                  said == Said::kChangedSince)
            << plain;
        EXPECT_EQ(plain.find("Put back"), std::string::npos) << plain;
      }
    }
  }
}

// A file swapped in at GAMES.DIR's name while put-back checks the file there (at the check's
// first read of it, made certain by the host's hook) is never written: the change goes to the
// file that was checked, the killed run's, which the swap took out of the installation.
TEST_F(JournalTrustTest, AFileSwappedInAfterTheCheckIsNeverWritten) {
  struct Case {
    const char* name;
    std::function<std::string()> journal;  // also leaves the files as the killed run did
  };
  const std::vector<Case> cases = {
      {"appending", [this] { return KilledAppending(); }},
      {"toggling",
       [this] {
         WriteFile(data_ / "GAMES.DIR", Toggled(dir_before_, 2));
         return WithIdentities(StatusJournal(1, games_, dir_before_, 2, 8), data_ / "FBASES.DAT",
                               {data_ / "GAMES.DIR"});
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(tmp_.path());
    SetUp();
    WriteFile(data_ / "BBSTOOLS.JNL", test.journal());
    const std::string swapped = Pattern(3 * kRecord, 7);
    WriteFile(data_ / "SWAP.DIR", swapped);
    FaultHost host(host_);
    bool swapped_in = false;
    host.SetHook([&](HostOp op, int, const std::string& path) {
      if (op != HostOp::kRead || swapped_in || !path.ends_with("GAMES.DIR")) return;
      fs::rename(data_ / "SWAP.DIR", data_ / "GAMES.DIR");
      swapped_in = true;
    });
    const InProcessResult run = Shelver(host);
    ASSERT_TRUE(swapped_in) << run.console;
    EXPECT_NE(run.console.find("Put back file base 1"), std::string::npos) << run.console;
    EXPECT_EQ(ReadFile(data_ / "GAMES.DIR"), swapped);
    EXPECT_EQ(ReadFile(data_ / "FBASES.DAT"), Bytes(games_.bytes()));
  }
}

// A journal is read within bounds proportional to its base's files: announcements past one
// that announces nothing, past a run's last (less than a full hold), or past what the files
// hold, are never read, however many a planted journal holds. Counted by the journal's reads
// (two for an announcement): each journal here holds thousands.
TEST_F(JournalTrustTest, AJournalIsReadNoFurtherThanItsFilesReach) {
  const std::string killed = KilledAppending();
  JournalHeader header;
  std::size_t header_size = 0;
  ASSERT_TRUE(DecodeJournalHeader(killed, header, header_size));
  const std::string head = killed.substr(0, header_size);
  const std::string announced = killed.substr(header_size);
  const std::vector<std::uint64_t> froms = {dir_before_.size(), extended_before_.size()};
  const std::uint32_t nonce = header.nonce;
  auto repeated = [](const std::function<std::string(std::uint64_t)>& one, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += one(static_cast<std::uint64_t>(i));
    return out;
  };
  struct Case {
    const char* name;
    std::string journal;
    const char* line;  // what the run says of it
  };
  const std::vector<Case> cases = {
      {"announcing nothing, 100000 times",
       head + repeated(
                  [&](std::uint64_t) {
                    return EncodeJournalWrites({{{froms[0], {}}, {froms[1], {}}}}, nonce);
                  },
                  100000),
       "GAMES.DIR changed since"},
      {"a byte each after the run's last",
       head + announced +
           repeated(
               [&](std::uint64_t i) {
                 const std::uint64_t start = froms[0] + 2 * kRecord + i;
                 return EncodeJournalWrites({{{start + 1, {i}}, {froms[1] + extended::kSize, {}}}},
                                            nonce);
               },
               100000),
       "Put back file base 1"},
      {"full holds past the files' ends",
       head + repeated(
                  [&](std::uint64_t i) {
                    const std::uint64_t start = froms[0] + i * kJournalAnnouncementBytes;
                    const std::uint64_t end = start + kJournalAnnouncementBytes;
                    return EncodeJournalWrites(
                        {{{end, std::vector<std::uint64_t>(JournalPageCount(start, end), i)},
                          {froms[1], {}}}},
                        nonce);
                  },
                  2000),
       "GAMES.DIR changed since"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    KilledAppending();
    WriteFile(data_ / "BBSTOOLS.JNL", test.journal);
    FaultHost host(host_);
    int journal_reads = 0;
    host.SetHook([&](HostOp op, int, const std::string& path) {
      journal_reads += op == HostOp::kRead && path.ends_with("BBSTOOLS.JNL");
    });
    const InProcessResult run = Shelver(host);
    EXPECT_NE(run.console.find(test.line), std::string::npos) << run.console;
    EXPECT_LE(journal_reads, 10);
    EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));
  }
}

// ---- TIC erasures a killed run left to finish.

// ECHOFILER reading base 4's TIC files (its .DIR file in its download folder), killed at its
// first erasure of one: its records are on disk, and its journal lists the TICs it erases. What the
// next run erases depends on what the folder and the base hold then.
class TicErasureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& item : fs::directory_iterator(root_.path())) fs::remove_all(item.path());
    tics_.clear();
    BuildInstallation(root_.path(), {.tic_listings = true});
    data_ = root_.path() / "DATA";
    folder_ = root_.path() / "FILES" / "B4";
    backup_ = ReadDiskState(root_.path());
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      PosixHost real;
      FaultHost host(real);
      host.SetDate({1996, 10, 7});
      host.SetEnv("DOS_DRIVE_C", root_.str());
      host.SetHook([](HostOp op, int, const std::string& path) {
        if (op == HostOp::kRemove && FoldCase(path).ends_with(".tic")) ::_exit(0);
      });
      RunInProcess(RunEchofiler, host, {"--listing=tic", "1", "1", data_.string(), "4"});
      ::_exit(1);  // no TIC was erased
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The TICs that gave entries: those whose file is there.
    for (const auto& item : fs::directory_iterator(folder_)) {
      if (FoldCase(item.path().extension().string()) == ".tic" &&
          fs::exists(folder_ / ParseTicFile(ReadFile(item.path())).file)) {
        tics_.push_back(item.path().filename().string());
      }
    }
    std::sort(tics_.begin(), tics_.end());
    ASSERT_GE(tics_.size(), 2u);
    dir_ = ReadFile(folder_ / "BASE4.DIR");
    ASSERT_GT(dir_.size(), backup_.files.at("FILES/B4/BASE4.DIR").size());
  }

  InProcessResult Next() {
    PosixHost real;
    FaultHost host(real);
    host.SetEnv("DOS_DRIVE_C", root_.str());
    return RunInProcess(RunShelver, host, {"9999", data_.string()});
  }

  TempDir root_;
  fs::path data_, folder_;
  DiskState backup_;               // the installation before the run
  std::vector<std::string> tics_;  // that gave entries
  std::string dir_;                // BASE4.DIR as the killed run left it
};

// A later delivery reuses a TIC's name for another file (a new file, or the same one written
// over): that TIC is left, with a line naming it, and the others are erased; the base's
// entries stay.
TEST_F(TicErasureTest, ATicReusedForAnotherFileIsLeft) {
  const std::string reused = tics_[1];
  const std::string line = reused + " in " + folder_.string() +
                           " was left: it is not the TIC file a run that did not finish imported "
                           "in file base 4.\n";
  for (bool same_inode : {false, true}) {
    SCOPED_TRACE(same_inode ? "written over" : "a new file");
    if (!same_inode) fs::remove(folder_ / reused);
    WriteFile(folder_ / reused, "Area ECHO\r\nFile OTHER.ZIP\r\n");
    const InProcessResult run = Next();
    EXPECT_NE(PlainText(run.console).find(line), std::string::npos) << run.console;
    EXPECT_EQ(ReadFile(folder_ / reused), "Area ECHO\r\nFile OTHER.ZIP\r\n");
    for (const std::string& tic : tics_) {
      EXPECT_EQ(fs::exists(folder_ / tic), tic == reused) << tic;
    }
    EXPECT_EQ(ReadFile(folder_ / "BASE4.DIR"), dir_);
    EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));
    if (same_inode) break;
    SetUp();
  }
}

// The sysop restores BASE4.DIR and EXTENDED.DAT from the backup before the next run (written
// over in place, or put in place as new files): the entries the TICs gave are gone, and every
// TIC is left for a later run to enter again, with one line.
TEST_F(TicErasureTest, ABaseRestoredFromABackupErasesNoTic) {
  const std::string line =
      "The TIC files a run that did not finish imported in file base 4 were "
      "left in " +
      folder_.string() + ": the base changed since, and may not hold their entries.\n";
  for (bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "restored in place" : "restored as new files");
    for (const char* file : {"FILES/B4/BASE4.DIR", "DATA/EXTENDED.DAT"}) {
      const fs::path path = root_.path() / file;
      if (!in_place) fs::remove(path);
      WriteFile(path, backup_.files.at(file));
    }
    const InProcessResult run = Next();
    EXPECT_NE(PlainText(run.console).find(line), std::string::npos) << run.console;
    for (const std::string& tic : tics_) EXPECT_TRUE(fs::exists(folder_ / tic)) << tic;
    EXPECT_EQ(ReadFile(folder_ / "BASE4.DIR"), backup_.files.at("FILES/B4/BASE4.DIR"));
    EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));
    if (!in_place) break;
    SetUp();
  }
}

}  // namespace
}  // namespace bbs::testing
