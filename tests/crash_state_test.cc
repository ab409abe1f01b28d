// What a power cut may leave, for each program: a run on a small installation (ExtendedRecords,
// a .DIR file the run makes, a base whose .DIR file lives in its download folder, listings that
// ECHOFILER erases, an ACS that SHELVER sets) is recorded through the host seam, change by
// change and sync by sync. After every change, each state the disk may then hold (crash_host.h)
// is written back and the next run started on it, which puts back what the journal names; every
// base must then be as before the run or as after it. The same runs count their syncs.

#include <gtest/gtest.h>

#include <cerrno>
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

// What syncs cost: per base one journal sync (one more when the base makes its .DIR file, which
// the journal must precede) and one per file it writes, the .DIR file and EXTENDED.DAT or
// FBASES.DAT; a folder sync per file made or erased, and per run the journal's folder when it is
// made and removed. A base that changes nothing costs no sync and no write.
TEST_P(CrashStateTest, SyncsAreBoundedPerChangedBaseAndNoneForAnUnchangedOne) {
  const WholeRunTool& tool = *GetParam();
  TempDir dir;
  Installation installation = BuildInstallation(dir.path(), CrashShape());
  const DiskState before = ReadDiskState(installation.root);
  auto run = [&](FaultHost& host) {
    host.SetDate({1996, 10, 7});
    host.SetEnv("DOS_DRIVE_C", installation.drive_variable());
    InProcessResult result = RunInProcess(tool.run, host, tool.arguments(installation.data_path));
    EXPECT_EQ(result.exit_code, 0) << result.console << result.standard_output;
  };
  PosixHost real;
  FaultHost host(real);
  run(host);
  const DiskState after = ReadDiskState(installation.root);
  int changed = 0, made = 0, erased = 0;
  for (const auto& [file, bytes] : after.files) {
    if (!file.ends_with(".DIR")) continue;
    auto was = before.files.find(file);
    if (was == before.files.end()) ++made;
    if (was == before.files.end() || was->second != bytes) ++changed;
  }
  for (const auto& [file, bytes] : before.files) {
    if (file.ends_with("FILES.BBS") && !after.files.contains(file)) ++erased;
  }
  const int syncs = host.calls(HostOp::kSync), folder_syncs = host.calls(HostOp::kSyncDirectory);
  std::printf(
      "[ syncs    ] %s: %d bases changed (%d .DIR files made, %d listings erased): %d "
      "syncs, %d folder syncs\n",
      tool.name, changed, made, erased, syncs, folder_syncs);
  EXPECT_GT(changed, 0);
  EXPECT_LE(syncs, 3 * changed + made);
  EXPECT_LE(folder_syncs, made + erased + 2);

  // ECHOFILER again finds nothing to import (its listings are gone): nothing written or synced.
  if (std::string(tool.name) != "echofiler") return;
  FaultHost again(real);
  run(again);
  EXPECT_EQ(ReadDiskState(installation.root).files, after.files);
  EXPECT_EQ(again.calls(HostOp::kWrite), 0);
  EXPECT_EQ(again.calls(HostOp::kSync), 0);
  EXPECT_EQ(again.calls(HostOp::kSyncDirectory), 0);
}

// A file system that cannot sync (EINVAL, ENOTSUP: some network shares and FUSE file systems)
// is said once, and the run does its work as on any other.
TEST_P(CrashStateTest, AFileSystemThatCannotSyncIsSaidOnceAndTheRunGoesOn) {
  const WholeRunTool& tool = *GetParam();
  DiskState clean;
  for (bool refusing : {false, true}) {
    TempDir dir;
    Installation installation = BuildInstallation(dir.path(), CrashShape());
    PosixHost real;
    FaultHost host(real);
    host.SetDate({1996, 10, 7});
    host.SetEnv("DOS_DRIVE_C", installation.drive_variable());
    if (refusing) {
      host.AddRule({.op = HostOp::kSync,
                    .nth = 1,
                    .err = EINVAL,
                    .from_then_on = true,
                    .path_contains = "",
                    .short_write = -1});
      host.AddRule({.op = HostOp::kSyncDirectory,
                    .nth = 1,
                    .err = ENOTSUP,
                    .from_then_on = true,
                    .path_contains = "",
                    .short_write = -1});
    }
    InProcessResult run = RunInProcess(tool.run, host, tool.arguments(installation.data_path));
    EXPECT_EQ(run.exit_code, 0) << run.console << run.standard_output;
    DiskState state = ReadDiskState(installation.root);
    const std::string said = "cannot be synced (";
    const std::size_t at = run.console.find(said);
    if (!refusing) {
      clean = state;
      EXPECT_EQ(at, std::string::npos) << run.console;
      continue;
    }
    EXPECT_EQ(state.files, clean.files);
    ASSERT_NE(at, std::string::npos) << run.console;
    EXPECT_EQ(run.console.find(said, at + 1), std::string::npos) << "said twice:\n" << run.console;
    EXPECT_NE(run.console.find("BBSTOOLS.JNL cannot be synced (invalid argument): after a power "
                               "cut, a base this run changes may be left half changed."),
              std::string::npos)
        << run.console;
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, CrashStateTest,
                         ::testing::Values(&kShelverRun, &kRomfilerRun, &kEchofilerRun),
                         [](const ::testing::TestParamInfo<const WholeRunTool*>& tool) {
                           return std::string(tool.param->name);
                         });

}  // namespace
}  // namespace bbs::testing
