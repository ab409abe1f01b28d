// A power cut at any moment of PACKER's run: every state the disk may hold after any of its
// changes (every subset of the changes not yet synced, torn writes), each put through the next
// run of another tool, leaves the installation as before the run or as after it, and once the
// run has said it is done, as after it.
//
// A state is replayed on a fresh copy of the installation by real calls (a file renamed keeps
// its inode, as the disk keeps it), and the journal of the recorded run is given the identities
// of the copy's files, which a reboot keeps and a copy does not.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/host/host.h"
#include "common/journal/pack_journal.h"
#include "packer/packer.h"
#include "shelver/shelver.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/consistency.h"
#include "tests/support/crash_host.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/process_run.h"
#include "tests/support/sample_bbs.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;
using Keep = CrashHost::Keep;

constexpr const char* kData = "C:\\BBS\\DATA";
constexpr std::uint64_t kPage = 4096;

PackIdentity IdentityOf(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void PutAt(const fs::path& path, std::uint64_t offset, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The first `calls` changes, each as keep says, made to the files under root; the inode each
// file made got, by its name.
void Replay(const fs::path& root, const std::vector<CrashHost::Change>& changes,
            const std::vector<Keep>& keep, std::size_t calls,
            std::map<std::string, PackIdentity>& made) {
  for (std::size_t j = 0; j < calls; ++j) {
    const CrashHost::Change& change = changes[j];
    if (keep[j] == Keep::kLost) continue;
    const fs::path path = root / change.path;
    switch (change.kind) {
      case CrashHost::Change::Kind::kCreate:
        if (!fs::exists(path)) {
          WriteFile(path, "");
          made[path.filename().string()] = IdentityOf(path);
        }
        break;
      case CrashHost::Change::Kind::kRemove:
        fs::remove(path);
        break;
      case CrashHost::Change::Kind::kRename:
        if (fs::exists(root / change.data)) fs::rename(root / change.data, path);
        break;
      case CrashHost::Change::Kind::kTruncate:
        if (fs::exists(path)) fs::resize_file(path, change.offset);
        break;
      case CrashHost::Change::Kind::kWrite: {
        if (!fs::exists(path)) break;
        const std::uint64_t end = change.offset + change.data.size();
        if (keep[j] == Keep::kZeros) {
          if (fs::file_size(path) < end) fs::resize_file(path, end);
          break;
        }
        if (keep[j] == Keep::kWhole) {
          PutAt(path, change.offset, change.data);
          break;
        }
        // Half of the pages it touched, the first or the last.
        const std::uint64_t first = change.offset / kPage, last = (end - 1) / kPage;
        const std::uint64_t split = first + (last - first + 2) / 2;
        for (std::uint64_t page = first; page <= last; ++page) {
          if ((keep[j] == Keep::kFirstPages) != (page < split)) continue;
          const std::uint64_t from = std::max(page * kPage, change.offset);
          const std::uint64_t to = std::min((page + 1) * kPage, end);
          PutAt(path, from, std::string_view(change.data).substr(from - change.offset, to - from));
        }
        break;
      }
      case CrashHost::Change::Kind::kSync:
      case CrashHost::Change::Kind::kSyncFolder:
        break;
    }
  }
}

// The journal under root, when its first block is whole, given the copy's identities: FBASES.DAT's
// and each original's as the copy holds them, each new file's as the replay made it.
void GiveJournalTheCopysIdentities(const fs::path& root,
                                   const std::map<std::string, PackIdentity>& originals,
                                   const std::map<std::string, PackIdentity>& made) {
  const fs::path journal = root / "c/BBS/DATA" / std::string(kPackJournalName);
  if (!fs::exists(journal)) return;
  const std::string bytes = ReadFile(journal);
  ParsedPackJournal parsed = ParsePackJournal(bytes);
  if (parsed.state == ParsedPackJournal::State::kTorn) return;
  const std::size_t intent_size = EncodePackIntent(parsed.fbases, parsed.files).size();
  const PackIdentity fbases = IdentityOf(root / "c/BBS/DATA/FBASES.DAT");
  for (PackFile& file : parsed.files) {
    if (auto it = originals.find(file.name); it != originals.end()) file.original = it->second;
    if (auto it = made.find(file.name + std::string(kPackNewSuffix)); it != made.end()) {
      file.replacement.device = it->second.device;
      file.replacement.inode = it->second.inode;
    }
  }
  const std::string intent = EncodePackIntent(fbases, parsed.files);
  std::string patched = intent;
  if (parsed.state == ParsedPackJournal::State::kCommitted) {
    patched += EncodePackCommit(parsed.files, intent);
  } else {
    patched += bytes.substr(intent_size);
  }
  PutAt(journal, 0, patched);
}

TEST(PackerCrashTest, EveryStateAPowerCutLeavesIsBeforeOrAfterOnceSettled) {
  SampleBbs bbs;
  ASSERT_TRUE(bbs.ok());
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(bbs.Run("romfiler", {"1", "10", kData}).exit_code, 0);
  }
  TempDir work;
  auto fresh = [&](const fs::path& root) {
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(bbs.c(), root / "c", fs::copy_options::recursive);
    fs::copy(bbs.d(), root / "d", fs::copy_options::recursive);
  };
  const fs::path recorded = work.path() / "recorded";
  fresh(recorded);
  const DiskState before = ReadDiskState(recorded);
  PosixHost real;
  FaultHost faults(real);
  faults.SetEnv("DOS_DRIVE_C", (recorded / "c").string());
  faults.SetEnv("DOS_DRIVE_D", (recorded / "d").string());
  CrashHost host(faults, recorded, before);
  MemoryConsole console;
  MemoryOutput output;
  Platform platform{host, console, output, nullptr};
  ASSERT_EQ(RunPacker(platform, {"--remove-duplicates", "--sort=name", "1-5", kData}), 0)
      << console.text;
  const DiskState after = ReadDiskState(recorded);
  ASSERT_NE(after.files, before.files);
  const std::vector<CrashHost::Change>& changes = host.changes();

  const fs::path state_root = work.path() / "state";
  int tried = 0, as_before = 0, as_after = 0;
  for (std::size_t calls = 0; calls <= changes.size(); ++calls) {
    for (const std::vector<Keep>& keep : host.CrashChoices(calls)) {
      ++tried;
      fresh(state_root);
      std::map<std::string, PackIdentity> originals, made;
      for (const auto& entry : fs::recursive_directory_iterator(state_root)) {
        if (entry.is_regular_file()) {
          originals[entry.path().filename().string()] = IdentityOf(entry.path());
        }
      }
      Replay(state_root, changes, keep, calls, made);
      GiveJournalTheCopysIdentities(state_root, originals, made);
      FaultHost next(real);
      next.SetEnv("DOS_DRIVE_C", (state_root / "c").string());
      next.SetEnv("DOS_DRIVE_D", (state_root / "d").string());
      const InProcessResult settled = RunInProcess(RunShelver, next, {"--online", "4", kData});
      ASSERT_EQ(settled.exit_code, 0) << settled.console;
      const DiskState state = ReadDiskState(state_root);
      if (state.files == before.files) {
        ++as_before;
        EXPECT_LT(calls, changes.size()) << "the run said it was done";
      } else if (state.files == after.files) {
        ++as_after;
      } else {
        ADD_FAILURE() << "a power cut after change " << calls << " of " << changes.size()
                      << " left neither the files before nor those after\n"
                      << settled.console;
      }
    }
  }
  EXPECT_GT(as_before, 0);
  EXPECT_GT(as_after, 0);
  std::printf("[ crash    ] packer: %zu changes, %d states tried, %d before, %d after\n",
              changes.size(), tried, as_before, as_after);
}

}  // namespace
}  // namespace bbs::testing
