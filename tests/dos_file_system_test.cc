#include "common/host/dos_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/format/record_file.h"
#include "common/host/host_file.h"
#include "common/util/ascii.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/found.h"
#include "tests/support/io_expect.h"

namespace bbs::testing {
namespace {

class DosFileSystemTest : public ::testing::Test {
 protected:
  DosFileSystemTest() {
    data_ = root_.Make("BBS/DATA");
    WriteFile(data_ / "FBASES.DAT", std::string(237, 'f'));
    host_.UnsetEnv("DOS_DRIVE_C");
    host_.UnsetEnv("DOS_DRIVE_D");
  }

  // A DOS path inside the temporary folder, with backslashes.
  std::string Dos(const std::string& relative) const {
    std::string path = root_.str() + "\\" + relative;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }

  DosResult<Found> Check(const std::string& path) { return files_.Check(path); }

  TempDir root_;
  std::filesystem::path data_;
  PosixHost real_;
  FaultHost host_{real_};
  DosFileSystem files_{host_};
};

TEST_F(DosFileSystemTest, BackslashesAndSlashesBothSeparate) {
  for (const std::string& path :
       {Dos("BBS\\DATA\\FBASES.DAT"), root_.str() + "/BBS/DATA/FBASES.DAT",
        root_.str() + "\\BBS/DATA\\\\FBASES.DAT", root_.str() + "/./BBS/DATA/FBASES.DAT"}) {
    SCOPED_TRACE(path);
    DosResult<Found> found = Check(path);
    EXPECT_EQ(What(found), Existence::kPresent);
    EXPECT_EQ(found.value().size, 237u);
  }
}

TEST_F(DosFileSystemTest, DriveLettersAreHostFoldersFromTheEnvironment) {
  host_.SetEnv("DOS_DRIVE_C", root_.str());
  host_.SetEnv("DOS_DRIVE_D", root_.str() + "/BBS/");
  EXPECT_EQ(What(Check("C:\\BBS\\DATA\\FBASES.DAT")), Existence::kPresent);
  EXPECT_EQ(What(Check("c:/bbs/data/fbases.dat")), Existence::kPresent);
  EXPECT_EQ(What(Check("D:\\DATA\\FBASES.DAT")), Existence::kPresent);
  EXPECT_EQ(What(Check("D:DATA\\FBASES.DAT")), Existence::kPresent);
  EXPECT_EQ(What(Check("C:\\BBS\\DATA\\USERS.DAT")), Existence::kFileMissing);
  EXPECT_EQ(What(Check("C:\\BBS\\NONE\\USERS.DAT")), Existence::kDirectoryMissing);
  // A drive without a variable does not exist: error 3 on every path on it.
  EXPECT_EQ(What(Check("E:\\FBASES.DAT")), Existence::kDirectoryMissing);
  EXPECT_EQ(What(Check("E:\\")), Existence::kDirectoryMissing);
  HostFile file;
  EXPECT_EQ(files_.Open("E:\\FBASES.DAT", OpenMode::kReadOnly, file).number(), 3);
  EXPECT_EQ(files_.Open("E:\\FBASES.DAT", OpenMode::kCreateTruncate, file).number(), 3);
  host_.SetEnv("DOS_DRIVE_E", "");
  EXPECT_EQ(What(Check("E:\\FBASES.DAT")), Existence::kDirectoryMissing);
}

// A failing call answers with the file it failed on: what was asked, the DOS path as named, the
// host path when a folder there holds it, and the host's errno. Each answer keeps its own file
// however many calls follow it.
TEST_F(DosFileSystemTest, AFailureCarriesTheFileItFailedOn) {
  const std::string data = (root_.path() / "BBS" / "DATA").string();
  HostFile file;
  std::string host_path;
  // A lock the host refuses; the file is there.
  host_.AddRule({.op = HostOp::kOpen, .nth = 1, .err = EACCES, .path_contains = "FBASES"});
  // A sync the disk fails.
  WriteFile(data_ / "EXTENDED.DAT", "x");
  HostFile extended(host_, data + "/EXTENDED.DAT", OpenMode::kReadWrite);
  ASSERT_TRUE(extended.is_open());
  host_.AddRule({.op = HostOp::kSync, .nth = 1, .err = EIO, .path_contains = "EXTENDED"});
  struct Case {
    const char* label;
    DosResult<> answer;
    int number;
    const char* operation;
    std::string dos_path;
    std::string host_path;
    int host_error;
  };
  const std::vector<Case> cases = {
      {"a file the host refuses",
       files_.Open(Dos("BBS\\DATA\\fbases.dat"), OpenMode::kReadOnly, file), 5, "open",
       Dos("BBS\\DATA\\fbases.dat"), data + "/FBASES.DAT", EACCES},
      {"a missing file", files_.Open(Dos("BBS\\DATA\\USERS.DAT"), OpenMode::kReadWrite, file), 2,
       "open", Dos("BBS\\DATA\\USERS.DAT"), data + "/USERS.DAT", ENOENT},
      {"a missing folder", files_.Open(Dos("BBS\\GONE\\X.DIR"), OpenMode::kCreate, file), 3, "open",
       Dos("BBS\\GONE\\X.DIR"), "", ENOENT},
      {"an erase", files_.Erase(Dos("BBS\\DATA\\FILES.BBS")), 2, "erase",
       Dos("BBS\\DATA\\FILES.BBS"), data + "/FILES.BBS", ENOENT},
      {"a lock", files_.TryLock(Dos("BBS\\DATA\\NONE.DAT"), file), 2, "lock",
       Dos("BBS\\DATA\\NONE.DAT"), data + "/NONE.DAT", ENOENT},
      {"a drive not mapped", files_.HostPathOf("E:\\BBS\\BBSTOOLS.JNL"), 3, "open",
       "E:\\BBS\\BBSTOOLS.JNL", "", ENOENT},
      {"a sync", files_.Sync(extended, Dos("BBS\\DATA\\EXTENDED.DAT"), data + "/EXTENDED.DAT"), 162,
       "sync", Dos("BBS\\DATA\\EXTENDED.DAT"), data + "/EXTENDED.DAT", EIO},
      {"an entry's file missing", files_.OpenToRead(Dos("BBS\\DATA\\GAME.ZIP"), file), 2, "open",
       Dos("BBS\\DATA\\GAME.ZIP"), data + "/GAME.ZIP", ENOENT},
      {"a folder missing", files_.ForEachName(Dos("BBS\\GONE\\"), [](std::string_view) {}), 3,
       "read", Dos("BBS\\GONE\\"), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(c.answer.failed());
    EXPECT_EQ(c.answer.number(), c.number);
    EXPECT_EQ(c.answer.file().operation, c.operation);
    EXPECT_EQ(c.answer.file().dos_path, c.dos_path);
    EXPECT_EQ(c.answer.file().host_path, c.host_path);
    EXPECT_EQ(c.answer.file().host_error, c.host_error);
  }
  EXPECT_FALSE(file.is_open());

  // Done: no failure, and the file open.
  DosResult<> opened = files_.Open(Dos("BBS\\DATA\\FBASES.DAT"), OpenMode::kReadOnly, file);
  EXPECT_FALSE(opened.failed());
  EXPECT_TRUE(opened == 0);  // as its number
  EXPECT_TRUE(file.is_open());
}

// A relative path's failure names the file by an absolute host path, for the sysop to find.
TEST_F(DosFileSystemTest, AFailureOnARelativePathNamesTheAbsoluteHostPath) {
  char* saved = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(root_.str().c_str()), 0);
  HostFile file;
  DosResult<> missing = files_.Open("BBS\\DATA\\USERS.DAT", OpenMode::kReadOnly, file);
  EXPECT_EQ(::chdir(saved), 0);
  std::free(saved);
  EXPECT_EQ(missing.number(), 2);
  EXPECT_EQ(missing.file().dos_path, "BBS\\DATA\\USERS.DAT");
  EXPECT_EQ(std::filesystem::path(missing.file().host_path).lexically_normal(),
            root_.path() / "BBS" / "DATA" / "USERS.DAT");
}

TEST_F(DosFileSystemTest, RelativePathsStartInTheCurrentDirectory) {
  char* saved = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(root_.str().c_str()), 0);
  EXPECT_EQ(What(Check("BBS\\DATA\\FBASES.DAT")), Existence::kPresent);
  int lists = host_.calls(HostOp::kList);
  // "." is the same directory: no second index of it.
  EXPECT_EQ(What(Check(".\\bbs\\data\\fbases.dat")), Existence::kPresent);
  EXPECT_EQ(What(Check(".\\.\\BBS\\.\\DATA\\USERS.DAT")), Existence::kFileMissing);
  EXPECT_EQ(host_.calls(HostOp::kList), lists);
  EXPECT_EQ(What(Check("BBS\\DATA\\..\\DATA\\FBASES.DAT")), Existence::kPresent);
  EXPECT_EQ(::chdir(saved), 0);
  std::free(saved);
}

TEST_F(DosFileSystemTest, NamesMatchWithoutCaseExactFirstElseFirstInByteOrder) {
  auto dir = root_.Make("CASE");
  WriteFile(dir / "files.bbs", "1");
  WriteFile(dir / "Files.bbs", "22");
  WriteFile(dir / "FILES.bbs", "333");
  WriteFile(dir / "only.TXT", "4444");
  struct Case {
    const char* name;
    std::uint32_t size;
  } cases[] = {
      {"files.bbs", 1},  // exact
      {"Files.bbs", 2},  // exact
      {"FILES.bbs", 3},  // exact
      {"FILES.BBS", 3},  // "FILES.bbs" < "Files.bbs" < "files.bbs" in byte order
      {"fILES.BBS", 3}, {"ONLY.txt", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DosResult<Found> found = Check(Dos(std::string("case\\") + c.name));
    EXPECT_EQ(What(found), Existence::kPresent);
    EXPECT_EQ(found.value().size, c.size);
  }
}

TEST_F(DosFileSystemTest, OnlyOrdinaryFilesAndLinksToThemCount) {
  auto dir = root_.Make("KINDS");
  WriteFile(dir / "REAL.ZIP", "12345");
  std::filesystem::create_directories(dir / "SUBDIR.ZIP");
  std::filesystem::create_symlink(dir / "REAL.ZIP", dir / "LINK.ZIP");
  std::filesystem::create_symlink(dir / "SUBDIR.ZIP", dir / "DIRLINK.ZIP");
  std::filesystem::create_symlink(dir / "GONE.ZIP", dir / "DANGLING.ZIP");
  struct Case {
    const char* name;
    Existence answer;
  } cases[] = {
      {"REAL.ZIP", Existence::kPresent},
      {"link.zip", Existence::kPresent},
      {"SUBDIR.ZIP", Existence::kNotRegular},
      {"DIRLINK.ZIP", Existence::kNotRegular},
      {"DANGLING.ZIP", Existence::kFileMissing},
      {"NONE.ZIP", Existence::kFileMissing},
      {"REAL.ZIP\\INSIDE.ZIP", Existence::kDirectoryMissing},  // a file is not a directory
      {"NODIR\\REAL.ZIP", Existence::kDirectoryMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DosResult<Found> found = Check(Dos(std::string("KINDS\\") + c.name));
    EXPECT_EQ(What(found), c.answer);
    if (c.answer == Existence::kPresent) {
      EXPECT_EQ(found.value().size, 5u);
    }
  }
  // A directory is not opened as a file.
  HostFile file;
  EXPECT_EQ(files_.Open(Dos("KINDS\\SUBDIR.ZIP"), OpenMode::kReadOnly, file).number(), 5);
}

TEST_F(DosFileSystemTest, AListedNameIsAPlainNameInsideItsDirectory) {
  auto dir = root_.Make("AREA/SUB");
  WriteFile(root_.path() / "AREA" / "SECRET.ZIP", "s");
  WriteFile(dir / "GOOD.ZIP", "g");
  WriteFile(dir / "*", "star");  // a host name may hold a wildcard; it is still not a pattern
  // Host names that are no DOS names: there, but never found by a listing.
  for (const char* name : {"VERYLONGNAME.ZIP", "GOOD.ZIPX", ".HIDDEN", "GOOD.TAR.GZ"}) {
    WriteFile(dir / name, "long");
  }
  std::string download = Dos("AREA\\SUB\\");
  EXPECT_EQ(What(files_.CheckListed(download, "good.zip")), Existence::kPresent);
  EXPECT_EQ(What(Check(download + "VERYLONGNAME.ZIP")), Existence::kPresent);
  for (const char* name : {"..\\SECRET.ZIP", "../SECRET.ZIP", "SUB\\GOOD.ZIP", "C:GOOD.ZIP", "*",
                           "*.*", "GOOD.?IP", "?", ".", "..", "", "VERYLONGNAME.ZIP",
                           "verylongname.zip", "GOOD.ZIPX", ".HIDDEN", "GOOD.TAR.GZ"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(What(files_.CheckListed(download, name)), Existence::kFileMissing);
  }
  EXPECT_EQ(What(files_.CheckListed(download, std::string("GOOD.ZIP\0X", 10))),
            Existence::kFileMissing);
  // Wildcards in a path handed to Check are plain characters too.
  EXPECT_EQ(What(Check(download + "G*.ZIP")), Existence::kFileMissing);
  EXPECT_EQ(What(Check(download + "*")), Existence::kPresent);
}

TEST_F(DosFileSystemTest, EachDirectoryIsReadOnce) {
  auto dir = root_.Make("MANY");
  for (int i = 0; i < 200; ++i) WriteFile(dir / ("F" + std::to_string(i) + ".ZIP"), "x");
  ASSERT_EQ(What(Check(Dos("MANY\\F0.ZIP"))), Existence::kPresent);
  int lists = host_.calls(HostOp::kList);
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    Existence expected = i < 200 ? Existence::kPresent : Existence::kFileMissing;
    EXPECT_EQ(What(Check(Dos("many\\f" + std::to_string(i) + ".zip"))), expected);
  }
  EXPECT_EQ(host_.calls(HostOp::kList), lists);
  // A sibling directory costs one more read, of itself only.
  EXPECT_EQ(What(Check(Dos("BBS\\DATA\\FBASES.DAT"))), Existence::kPresent);
  EXPECT_EQ(What(Check(Dos("BBS\\DATA\\USERS.DAT"))), Existence::kFileMissing);
  EXPECT_LE(host_.calls(HostOp::kList), lists + 2);  // BBS and BBS/DATA
}

TEST_F(DosFileSystemTest, CreatingAndErasingKeepTheIndexUpToDate) {
  auto dir = root_.Make("AREA");
  WriteFile(dir / "old.dir", "old");
  ASSERT_EQ(What(Check(Dos("AREA\\GENERAL.DIR"))), Existence::kFileMissing);
  int lists = host_.calls(HostOp::kList);

  // A created file gets the spelling the program used...
  HostFile file;
  ASSERT_EQ(files_.Open(Dos("AREA\\GENERAL.DIR"), OpenMode::kCreateTruncate, file).number(), 0);
  file.Close();
  EXPECT_TRUE(std::filesystem::exists(dir / "GENERAL.DIR"));
  EXPECT_EQ(What(Check(Dos("AREA\\general.dir"))), Existence::kPresent);
  // ...unless a file of that name in another case is there: then that one is used.
  ASSERT_EQ(files_.Open(Dos("AREA\\OLD.DIR"), OpenMode::kCreateTruncate, file).number(), 0);
  file.Close();
  EXPECT_FALSE(std::filesystem::exists(dir / "OLD.DIR"));
  EXPECT_EQ(ReadFile(dir / "old.dir"), "");

  EXPECT_EQ(files_.Erase(Dos("AREA\\GENERAL.DIR")).number(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "GENERAL.DIR"));
  EXPECT_EQ(What(Check(Dos("AREA\\GENERAL.DIR"))), Existence::kFileMissing);
  EXPECT_EQ(files_.Erase(Dos("AREA\\GENERAL.DIR")).number(), 2);
  EXPECT_EQ(host_.calls(HostOp::kList), lists);
}

TEST_F(DosFileSystemTest, ErasingOneSpellingUncoversTheNext) {
  auto dir = root_.Make("TWO");
  WriteFile(dir / "FILES.BBS", "1");
  WriteFile(dir / "files.bbs", "22");
  EXPECT_EQ(files_.Erase(Dos("TWO\\Files.Bbs")).number(), 0);  // the first in byte order
  EXPECT_FALSE(std::filesystem::exists(dir / "FILES.BBS"));
  DosResult<Found> left = Check(Dos("TWO\\Files.Bbs"));
  EXPECT_EQ(What(left), Existence::kPresent);
  EXPECT_EQ(left.value().size, 2u);
  EXPECT_EQ(files_.Erase(Dos("TWO\\FILES.BBS")).number(), 0);
  EXPECT_EQ(What(Check(Dos("TWO\\files.bbs"))), Existence::kFileMissing);
}

TEST_F(DosFileSystemTest, LongPathsAreNeverCut) {
  // More than 300 characters below the temporary folder.
  std::string relative;
  for (int i = 0; i < 6; ++i) {
    relative.append(50, static_cast<char>('a' + i));
    relative += '/';
  }
  auto dir = root_.Make(relative);
  WriteFile(dir / "LONGNAME.DIR", std::string(146, 'e'));
  std::string path = Dos(relative + "LONGNAME.DIR");
  ASSERT_GT(path.size(), 300u);
  // What the first 79 characters would name must not be what is found.
  EXPECT_NE(What(Check(path.substr(0, 79))), Existence::kPresent);
  DosResult<Found> found = Check(path);
  EXPECT_EQ(What(found), Existence::kPresent);
  EXPECT_EQ(found.value().size, 146u);
  RecordFile file(files_, 146);
  file.OpenExisting(path);
  EXPECT_EQ(file.Count(), 1);
  file.Close();
  RecordFile created(files_, 146);
  created.OpenOrCreate(Dos(relative + "NEW.DIR"));
  created.Close();
  EXPECT_TRUE(std::filesystem::exists(dir / "NEW.DIR"));
}

TEST_F(DosFileSystemTest, SizesAreAskedOfTheDirectoryHeldOpenOrElseByFullPath) {
  for (bool can_hold : {true, false}) {
    SCOPED_TRACE(can_hold);
    PosixHost real;
    FaultHost host(real);
    if (!can_hold)
      host.AddRule(
          {.op = HostOp::kOpenDirectory, .nth = 1, .err = EMFILE, .path_contains = "SIZES2"});
    host.AddRule({.op = HostOp::kStat, .nth = 1, .err = EIO, .path_contains = "SIZES/F3.ZIP"});
    DosFileSystem files(host);
    auto dir = root_.Make(can_hold ? "SIZES" : "SIZES2");
    std::string dos = can_hold ? "SIZES\\" : "SIZES2\\";
    for (int i = 0; i < 5; ++i)
      WriteFile(dir / ("F" + std::to_string(i) + ".ZIP"), std::string(i, 'x'));
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      DosResult<Found> found = files.Check(Dos(dos + "f" + std::to_string(i) + ".zip"));
      // A failing look at one name is still the failure of that name's path, with its file.
      if (can_hold && i == 3) {
        ASSERT_TRUE(found.failed());
        EXPECT_EQ(found.number(), DosErrorFromErrno(EIO));
        EXPECT_EQ(found.file().operation, "open");
        EXPECT_EQ(found.file().dos_path, Dos(dos + "f3.zip"));
        EXPECT_EQ(found.file().host_path, (dir / "F3.ZIP").string());
        EXPECT_EQ(found.file().host_error, EIO);
        continue;
      }
      EXPECT_EQ(What(found), Existence::kPresent);
      EXPECT_EQ(found.value().size, static_cast<std::uint32_t>(i));
    }
    // The size is looked up afresh each time, never kept.
    WriteFile(dir / "F1.ZIP", std::string(77, 'y'));
    EXPECT_EQ(files.Check(Dos(dos + "F1.ZIP")).value().size, 77u);
    // A name that is no longer a file is missing; a subdirectory is there but no file.
    std::filesystem::remove(dir / "F2.ZIP");
    EXPECT_EQ(What(files.Check(Dos(dos + "F2.ZIP"))), Existence::kFileMissing);
    EXPECT_EQ(What(files.Check(Dos(dos + "."))), Existence::kNotRegular);
    EXPECT_EQ(host.calls(HostOp::kOpenDirectory), 1);  // once for the directory, tried or held
  }
}

// A run over many bases asks about files in many directories: the directory held open for the
// questions is one at a time, so no number of directories uses up the process's descriptors.
TEST_F(DosFileSystemTest, SizesInManyDirectoriesHoldOneDirectoryOpen) {
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  constexpr int kDirectories = 60;
  for (int d = 0; d < kDirectories; ++d) {
    WriteFile(root_.Make("MANY/D" + std::to_string(d)) / "F.ZIP", std::string(d, 'z'));
  }
  // Room for what is open now and a few more, well short of one per directory.
  int open_now = 0;
  for (int fd = 0; fd < 1024; ++fd) open_now += ::fcntl(fd, F_GETFD) != -1;
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(open_now + 20);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  for (int d = 0; d < kDirectories; ++d) {
    DosResult<Found> found = files_.Check(Dos("MANY\\D" + std::to_string(d) + "\\F.ZIP"));
    EXPECT_EQ(What(found), Existence::kPresent) << d;
    EXPECT_EQ(found.value().size, static_cast<std::uint32_t>(d));
  }
  HostFile file;
  int opened = files_.Open(Dos("MANY\\D0\\F.ZIP"), OpenMode::kReadOnly, file).number();
  file.Close();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(opened == 0);  // as its number
}

TEST_F(DosFileSystemTest, ManySpellingsCreatedAndErasedAgreeWithAModel) {
  // Enough names for the index to grow several times, and spellings of one name in many cases.
  auto dir = root_.Make("MODEL");
  std::map<std::string, std::set<std::string>> model;  // folded name -> spellings on disk
  auto spell = [](int i, int variant) {
    std::string name = "n" + std::to_string(i % 37) + ".zip";
    for (std::size_t c = 0; c < name.size(); ++c) {
      if ((variant >> c) & 1) name[c] = static_cast<char>(std::toupper(name[c]));
    }
    return name;
  };
  for (int i = 0; i < 60; ++i) {
    std::string name = spell(i, i * 7);
    WriteFile(dir / name, "x");
    model[FoldCase(name)].insert(name);
  }
  ASSERT_EQ(What(Check(Dos("MODEL\\N0.ZIP"))), Existence::kPresent);  // the index is read here
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    std::string name = spell(step * 13, step * 5 + 3);
    std::set<std::string>& spellings = model[FoldCase(name)];
    std::string expected = spellings.empty()            ? name
                           : spellings.count(name) != 0 ? name
                                                        : *spellings.begin();
    std::string host_path;
    if (step % 3 == 2 && !spellings.empty()) {
      ASSERT_EQ(files_.Erase(Dos("MODEL\\" + name)).number(), 0);
      spellings.erase(expected);
    } else {
      HostFile file;
      ASSERT_EQ(files_.Open(Dos("MODEL\\" + name), OpenMode::kCreate, file, &host_path).number(),
                0);
      file.Close();
      EXPECT_EQ(std::filesystem::path(host_path).filename().string(), expected);
      spellings.insert(expected);
    }
    // Every name of the model's, spelled in one more way, finds what the model says.
    std::string probe = spell(step * 11, step);
    const std::set<std::string>& on_disk = model[FoldCase(probe)];
    EXPECT_EQ(What(Check(Dos("MODEL\\" + probe))),
              on_disk.empty() ? Existence::kFileMissing : Existence::kPresent);
  }
  std::size_t files_on_disk = 0;
  for (const auto& [folded, spellings] : model) files_on_disk += spellings.size();
  EXPECT_EQ(static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                   std::filesystem::directory_iterator())),
            files_on_disk);
}

// A host that holds no folders open, as the dry run's: erases go by the path.
class NoFolderHandles final : public HostWrapper {
 public:
  using HostWrapper::HostWrapper;
  int OpenDirectory(const std::string&, int&) override { return ENOSYS; }
};

// A file the run read is erased only while its name is still that file, looked at without
// following a link: in the folder held since it was read, or by its path on a host that holds
// none. What is in its place since stays.
TEST_F(DosFileSystemTest, AFileReadIsErasedOnlyWhileItsNameIsStillThatFile) {
  namespace fs = std::filesystem;
  enum class Since { kNothing, kAnotherFile, kALinkToIt, kGone, kFolderSwapped };
  struct Case {
    Since since;
    bool erased;    // the file read is gone
    bool replaced;  // the answer says another is there
    DosError failure;
  };
  const std::vector<Case> cases = {
      {Since::kNothing, true, false, 0},       {Since::kAnotherFile, false, true, 0},
      {Since::kALinkToIt, false, true, 0},     {Since::kGone, true, false, kErrFileNotFound},
      {Since::kFolderSwapped, true, false, 0},  // held; by the path: the other file is replaced
  };
  for (bool hold : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(hold) + " " + std::to_string(static_cast<int>(c.since)));
      fs::remove_all(root_.path() / "IN");
      fs::remove_all(root_.path() / "MOVED");
      const fs::path folder = root_.Make("IN");
      WriteFile(folder / "FILES.BBS", "read");
      NoFolderHandles without(real_);
      DosFileSystem files(hold ? static_cast<Host&>(real_) : without);
      const std::string dos = Dos("IN\\FILES.BBS");
      PinnedFolder held;
      files.PinFolderOf(dos, held);
      EXPECT_EQ(held.is_pinned(), hold);
      HostFileInfo identity;
      {
        HostFile file;
        ASSERT_FALSE(files.Open(dos, OpenMode::kReadOnly, file).failed());
        ASSERT_EQ(file.Identify(identity), 0);
      }
      fs::path read = folder / "FILES.BBS";  // where the file read is now
      switch (c.since) {
        case Since::kNothing:
          break;
        case Since::kAnotherFile:
          WriteFile(folder / "NEW.TMP", "another");
          fs::rename(folder / "NEW.TMP", folder / "FILES.BBS");
          break;
        case Since::kALinkToIt:
          fs::rename(folder / "FILES.BBS", folder / "KEPT.BBS");
          fs::create_symlink("KEPT.BBS", folder / "FILES.BBS");
          read = folder / "KEPT.BBS";
          break;
        case Since::kGone:
          fs::remove(folder / "FILES.BBS");
          break;
        case Since::kFolderSwapped:
          fs::rename(folder, root_.path() / "MOVED");
          root_.Make("IN");
          WriteFile(folder / "FILES.BBS", "another");
          read = root_.path() / "MOVED" / "FILES.BBS";
          break;
      }
      DosResult<DosFileSystem::Erased> answer = files.EraseIfStill(dos, identity, held);
      const bool swapped_by_path = c.since == Since::kFolderSwapped && !hold;
      EXPECT_EQ(answer.number(), c.failure);
      if (c.failure != 0) {
        EXPECT_EQ(answer.file().operation, "erase");
      } else {
        EXPECT_EQ(answer.value() == DosFileSystem::Erased::kReplaced,
                  c.replaced || swapped_by_path);
      }
      EXPECT_EQ(!fs::exists(fs::symlink_status(read)), c.erased && !swapped_by_path);
      if (c.since == Since::kAnotherFile || c.since == Since::kFolderSwapped) {
        EXPECT_EQ(ReadFile(folder / "FILES.BBS"), "another");
      }
      if (c.since == Since::kALinkToIt) {
        EXPECT_TRUE(fs::is_symlink(folder / "FILES.BBS"));
      }
    }
  }
}

TEST_F(DosFileSystemTest, ALookUpRefusedInAnUnreadableDirectoryIsTheCheckFailing) {
  host_.AddRule({.op = HostOp::kList,
                 .nth = 1,
                 .err = EACCES,
                 .from_then_on = true,
                 .path_contains = "DATA"});
  host_.AddRule({.op = HostOp::kStat, .nth = 1, .err = EACCES, .path_contains = "DATA"});
  const DosResult<Found> refused = Check(Dos("BBS\\DATA\\FBASES.DAT"));
  ASSERT_TRUE(refused.failed());
  EXPECT_EQ(refused.number(), kErrAccessDenied);
  EXPECT_EQ(refused.file().dos_path, Dos("BBS\\DATA\\FBASES.DAT"));
  EXPECT_EQ(refused.file().host_error, EACCES);
  // The name is then used as given.
  EXPECT_EQ(What(Check(Dos("BBS\\DATA\\FBASES.DAT"))), Existence::kPresent);
  EXPECT_EQ(What(Check(Dos("BBS\\DATA\\fbases.dat"))), Existence::kFileMissing);
}

TEST(PlainFileNameTest, RefusesSeparatorsWildcardsAndDots) {
  EXPECT_TRUE(IsPlainFileName("A.ZIP"));
  EXPECT_TRUE(IsPlainFileName(".HIDDEN"));
  EXPECT_TRUE(IsPlainFileName("..."));
  for (const char* name : {"", ".", "..", "A\\B", "A/B", "C:", "*", "?"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsPlainFileName(name));
  }
}

TEST(DosFileNameTest, IsEightCharactersAndThreeAfterOneDot) {
  for (const char* name :
       {"A", "README", "README.", "A.Z", "A.ZIP", "NODEDIFF.A05", "12345678.123", "newfile.zip"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsDosFileName(name));
  }
  for (const char* name :
       {"VERYLONGNAME", "VERYLONGNAME.ZIP", "123456789.ZIP", "A.ZIPX", "12345678.1234", "A.B.C",
        "A..B", ".ZIP", ".HIDDEN", "...", ".", "..", "", "A\\B.ZIP", "*.ZIP", "A:B", "A\tB"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsDosFileName(name));
  }
}

// The characters DOS allows in a name: letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~; no
// blank, no control character, no byte of 128 or more, none of " * + , . / : ; < = > ? [ \ ] |
// (but the one dot before the extension).
TEST(DosFileNameTest, HoldsOnlyTheCharactersDosAllows) {
  struct Case {
    std::string name;
    bool dos;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"AZaz09.Zz9", true, "letters in either case and digits"},
      {"!#$%&'().-@^", true, "the marks DOS allows"},
      {"_`{}~.!#$", true, "the rest of them, and in the extension"},
      {"A+B.ZIP", false, "a plus"},
      {"A;B.ZIP", false, "a semicolon"},
      {"A[1].ZIP", false, "brackets"},
      {"A\"B.ZIP", false, "a double quote"},
      {"A|B.ZIP", false, "a bar"},
      {"A,B.ZIP", false, "a comma"},
      {"A=B.ZIP", false, "an equals sign"},
      {"A<B>.ZIP", false, "angle brackets"},
      {"A B.ZIP", false, "a blank"},
      {"A.Z B", false, "a blank in the extension"},
      {"CAF\xC3\x89.ZIP", false, "the host's UTF-8 CAFE with an acute accent"},
      {"caf\x82.zip", false, "code page 437's e with an acute accent"},
      {"A.\xFF", false, "byte 255 in the extension"},
      {"A\x7F.ZIP", false, "DEL"},
      {std::string("A\0.ZIP", 6), false, "NUL"},
      {"A\x1B.ZIP", false, "ESC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsDosFileName(c.name), c.dos);
  }
  // Every byte alone as a name, and as an extension: the rule is the same in both places.
  const std::string_view allowed = "!#$%&'()-@^_`{}~";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool want = (byte < 128 && std::isalnum(byte) != 0) || allowed.find(c) != allowed.npos;
    SCOPED_TRACE(byte);
    EXPECT_EQ(IsDosNameCharacter(c), want);
    EXPECT_EQ(IsDosFileName(std::string(1, c)), want && c != '.');
    EXPECT_EQ(IsDosFileName("A." + std::string(1, c)), want);
  }
}

// A DOS device's name opens the device, with any extension, in any letter case: no file of the
// BBS's can have one. A name that only starts like one is a file's. A name as DOS stores it may
// hold bytes 128-255 (IsStoredDosFileName), and the devices' names are not such names either.
TEST(DosFileNameTest, DeviceNamesAreNoFileNames) {
  struct Case {
    const char* name;
    bool file;
  };
  const std::vector<Case> cases = {
      {"CON", false},      {"con.zip", false},  {"Prn.Arj", false},   {"AUX.TXT", false},
      {"NUL", false},      {"nul.", false},     {"COM1", false},      {"com9.zip", false},
      {"LPT1.TXT", false}, {"Lpt9", false},     {"CLOCK$", false},    {"clock$.zip", false},
      {"COM0.ZIP", true},  {"COM10.ZIP", true}, {"LPT.ZIP", true},    {"CONX.ZIP", true},
      {"ACON.ZIP", true},  {"NULL", true},      {"CLOCK.ZIP", true},  {"CLOCK$$", true},
      {"ZIP.CON", true},   {"AUXI.TXT", true},  {"$CLOCK.ZIP", true}, {"COMA", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDosFileName(c.name), c.file);
    EXPECT_EQ(IsStoredDosFileName(c.name), c.file);
    EXPECT_EQ(IsDosDeviceName(c.name), !c.file);
  }
  for (const char* stored : {"CAF\x90.TXT", "\x80\xFF", "A.\xE9"}) {
    SCOPED_TRACE(stored);
    EXPECT_FALSE(IsDosFileName(stored));
    EXPECT_TRUE(IsStoredDosFileName(stored));
  }
  for (const char* never : {"CAF\x90 .TXT", "\x90\x90\x90\x90\x90\x90\x90\x90\x90", "A\x1B\x90"}) {
    EXPECT_FALSE(IsStoredDosFileName(never));
  }
}

}  // namespace
}  // namespace bbs::testing
