// What a power cut may leave, for each program: a run on a small installation (ExtendedRecords,
// a .DIR file the run makes, a base whose .DIR file lives in its download folder, listings that
// ECHOFILER erases, an ACS that SHELVER sets) is recorded through the host seam, change by
// change and sync by sync. After every change, each state the disk may then hold (crash_host.h)
// is written back and the next run started on it, which puts back what the journal names; every
// base must then be as before the run or as after it. The same runs count their syncs.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shelver/shelver.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/consistency.h"
#include "tests/support/crash_host.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/sample_installation.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

// Four bases (two CD-ROM, two echo; base 2 without a .DIR file, base 4's in its folder), with
// entries enough that SHELVER's writes span pages.
InstallationShape CrashShape() {
  InstallationShape shape;
  shape.listed_files = 5;
  shape.continuations = 2;
  shape.entries_before = 40;  // 5,840 bytes: two pages
  return shape;
}

// The files under root made to be state, and nothing else. A file there in both keeps its
// inode (rewritten in place), as after a reboot: the journal knows its files by it.
void WriteDiskState(const fs::path& root, const DiskState& state) {
  std::vector<fs::path> gone;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    if (!state.files.contains(entry.path().lexically_relative(root).string())) {
      gone.push_back(entry.path());
    }
  }
  for (const fs::path& file : gone) fs::remove(file);
  for (const auto& [relative, bytes] : state.files) WriteFile(root / relative, bytes);
}

class CrashStateTest : public ::testing::TestWithParam<const WholeRunTool*> {};

TEST_P(CrashStateTest, EveryStateAPowerCutLeavesIsPutRightByTheNextRun) {
  const WholeRunTool& tool = *GetParam();
  TempDir dir;
  Installation installation = BuildInstallation(dir.path(), CrashShape());
  PosixHost real;
  FaultHost faults(real);
  faults.SetEnv("DOS_DRIVE_C", installation.drive_variable());
  CrashHost host(faults, installation.root, ReadDiskState(installation.root));
  const DiskState before = ReadDiskState(installation.root);
  faults.SetDate({1996, 10, 7});
  InProcessResult clean = RunInProcess(tool.run, host, tool.arguments(installation.data_path));
  ASSERT_EQ(clean.exit_code, 0) << clean.console << clean.standard_output;
  const DiskState after = ReadDiskState(installation.root);
  ASSERT_NE(before.files, after.files);

  if (std::getenv("BBS_CRASH_TRACE") != nullptr) {
    const char* kinds[] = {"create", "remove", "write", "truncate", "sync", "sync folder"};
    for (const CrashHost::Change& change : host.changes()) {
      std::printf("  %s %s %llu %zu\n", kinds[static_cast<int>(change.kind)], change.path.c_str(),
                  static_cast<unsigned long long>(change.offset), change.data.size());
    }
  }
  int tried = 0, whole = 0;
  for (std::size_t calls = 0; calls <= host.changes().size(); ++calls) {
    for (const DiskState& state : host.CrashStates(calls)) {
      ++tried;
      WriteDiskState(installation.root, state);
      FaultHost next(real);
      next.SetEnv("DOS_DRIVE_C", installation.drive_variable());
      InProcessResult recovery = RunInProcess(RunShelver, next, {"1-9999", installation.data_path});
      const DiskState recovered = ReadDiskState(installation.root);
      std::vector<std::string> problems = CheckAllOrNothing(before, recovered, after);
      if (recovery.console.find(" changed since ") != std::string::npos) {
        problems.push_back("put back refused: " + recovery.console);
      }
      if (problems.empty()) {
        ++whole;
        continue;
      }
      ADD_FAILURE() << tool.name << ": a power cut after change " << calls << " of "
                    << host.changes().size() << "\n"
                    << Describe(problems) << recovery.console;
    }
  }
  std::printf("[ crash    ] %s: %zu changes, %d states tried, %d all or nothing\n", tool.name,
              host.changes().size(), tried, whole);
}

INSTANTIATE_TEST_SUITE_P(Tools, CrashStateTest,
                         ::testing::Values(&kShelverRun, &kRomfilerRun, &kEchofilerRun),
                         [](const ::testing::TestParamInfo<const WholeRunTool*>& tool) {
                           return std::string(tool.param->name);
                         });

}  // namespace
}  // namespace bbs::testing
