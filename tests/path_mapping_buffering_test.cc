// The path mapper remembers where each directory part of a path leads (path_mapping.h); these
// tests hold it to what walking the path afresh every time gives, when the program's own
// creations and erasures change how a path resolves.

#include <gtest/gtest.h>

#include <string>

#include "common/host/dos_file_system.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/found.h"

namespace bbs::testing {
namespace {

TEST(PathMappingBufferingTest, ErasingAFileThatHidADirectoryUncoversItAtOnce) {
  TempDir root;
  auto area = root.Make("area");
  WriteFile(area / "A.ZIP", "zip");
  WriteFile(root.path() / "AREA", "a file spelled exactly as the path has it");
  PosixHost real;
  FaultHost host(real);
  DosFileSystem files(host);
  const std::string through = root.str() + "/AREA/A.ZIP";
  // The exact spelling wins: the path leads through a file.
  EXPECT_EQ(What(files.Check(through)), Existence::kDirectoryMissing);
  EXPECT_EQ(What(files.Check(root.str() + "/area/A.ZIP")), Existence::kPresent);

  // Once the file is erased, "AREA" finds the directory "area".
  ASSERT_EQ(files.Erase(root.str() + "/AREA").number(), 0);
  EXPECT_EQ(What(files.Check(through)), Existence::kPresent);
}

TEST(PathMappingBufferingTest, EveryWayOfWritingADirectoryFindsTheSameFiles) {
  TempDir root;
  auto data = root.Make("BBS/Data");
  WriteFile(data / "FBASES.DAT", std::string(237, 'f'));
  PosixHost real;
  FaultHost host(real);
  host.SetEnv("DOS_DRIVE_C", root.str());
  DosFileSystem files(host);
  for (const char* path :
       {"C:\\BBS\\DATA\\fbases.dat", "c:/bbs/data/FBASES.DAT", "C:\\BBS\\.\\DATA\\\\FBASES.DAT",
        "C:\\BBS\\DATA\\..\\Data\\Fbases.dat"}) {
    SCOPED_TRACE(path);
    DosResult<Found> answer = files.Check(path);
    EXPECT_EQ(What(answer), Existence::kPresent);
    EXPECT_EQ(answer.value().size, 237u);
  }
  EXPECT_EQ(What(files.Check("C:\\BBS\\DATA\\USERS.DAT")), Existence::kFileMissing);
  EXPECT_EQ(What(files.Check("C:\\BBS\\NONE\\USERS.DAT")), Existence::kDirectoryMissing);
  EXPECT_EQ(What(files.Check("D:\\BBS\\DATA\\FBASES.DAT")), Existence::kDirectoryMissing);
}

}  // namespace
}  // namespace bbs::testing
