// An entry's file through the DOS file system's own interface: what CheckListed answers of
// links, of the installation's own files and of a file too large, and that the file
// OpenToRead opens is the very file judged, whatever is put at its name in between.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/host/dos_file_system.h"
#include "common/host/host_file.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/found.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

// A host that runs a change of the disk just before the next open of a file of one name: the
// moment between the check of an entry's file and its open, made certain.
class ChangeBeforeOpenHost : public HostWrapper {
 public:
  explicit ChangeBeforeOpenHost(Host& inner) : HostWrapper(inner) {}
  void ChangeBefore(std::string name, std::function<void()> change) {
    ending_ = "/" + std::move(name);
    change_ = std::move(change);
  }
  int Open(const std::string& path, OpenMode mode, int& handle) override {
    if (change_ && path.ends_with(ending_)) std::exchange(change_, nullptr)();
    return HostWrapper::Open(path, mode, handle);
  }

 private:
  std::string ending_;
  std::function<void()> change_;
};

class EntryCheckTest : public ::testing::Test {
 protected:
  EntryCheckTest() {
    folder_ = tmp_.Make("FILES");
    WriteFile(folder_ / "REAL.ZIP", "real");
    WriteFile(tmp_.path() / "OWN.DAT", "own");
    files_.SetOwnFiles([this](DosFileSystem& files) {
      ++collected_;
      files.AddOwnFile((tmp_.path() / "OWN.DAT").string());
    });
  }
  std::string Download() const { return folder_.string() + "/"; }
  // What OpenToRead reads of the folder's file name, or why it opened nothing.
  std::string Read(const std::string& name) {
    HostFile file;
    if (DosError err = files_.OpenToRead(Download() + name, file).number(); err != 0) {
      return "error " + std::to_string(err);
    }
    std::string bytes(16, '\0');
    std::size_t count = 0;
    file.Read(0, std::as_writable_bytes(std::span(bytes)), count);
    bytes.resize(count);
    return bytes;
  }

  TempDir tmp_;
  fs::path folder_;
  PosixHost real_;
  ChangeBeforeOpenHost host_{real_};
  DosFileSystem files_{host_};
  int collected_ = 0;
};

TEST_F(EntryCheckTest, EachFileIsJudgedByWhereItLeadsAndWhichFileItIs) {
  fs::create_directories(folder_ / "SUB");
  WriteFile(folder_ / "SUB" / "DEEP.ZIP", "deep");
  fs::create_symlink("REAL.ZIP", folder_ / "IN.ZIP");
  fs::create_symlink("SUB/DEEP.ZIP", folder_ / "DEEP.ZIP");
  fs::create_symlink("../OWN.DAT", folder_ / "OUT.ZIP");
  fs::create_symlink(folder_.string() + "2/X.ZIP", folder_ / "NEAR.ZIP");  // FILES2 is not FILES
  WriteFile(folder_.string() + "2/X.ZIP", "x");
  fs::create_hard_link(tmp_.path() / "OWN.DAT", folder_ / "HARD.ZIP");
  fs::create_symlink("HARD.ZIP", folder_ / "TOHARD.ZIP");  // inside, but to an own file
  fs::create_symlink("SUB", folder_ / "DIR.ZIP");
  fs::create_symlink("GONE.ZIP", folder_ / "DANGLE.ZIP");
  fs::create_symlink("LOOP.ZIP", folder_ / "LOOP.ZIP");
  struct Case {
    const char* name;
    Existence answer;
    Refusal refusal;
    std::uint64_t size;
    std::string read;  // what OpenToRead gives
  };
  const std::string not_found = "error 2";
  const std::vector<Case> cases = {
      {"REAL.ZIP", Existence::kPresent, Refusal::kNone, 4, "real"},
      {"IN.ZIP", Existence::kPresent, Refusal::kNone, 4, "real"},
      {"DEEP.ZIP", Existence::kPresent, Refusal::kNone, 4, "deep"},
      {"OUT.ZIP", Existence::kRefused, Refusal::kLinkOutside, 3, not_found},
      {"NEAR.ZIP", Existence::kRefused, Refusal::kLinkOutside, 1, not_found},
      {"HARD.ZIP", Existence::kRefused, Refusal::kOwnFile, 3, not_found},
      {"TOHARD.ZIP", Existence::kRefused, Refusal::kOwnFile, 3, not_found},
      {"DIR.ZIP", Existence::kNotRegular, Refusal::kNone, 0, not_found},
      {"DANGLE.ZIP", Existence::kFileMissing, Refusal::kNone, 0, not_found},
      {"LOOP.ZIP", Existence::kFileMissing, Refusal::kNone, 0, not_found},
      {"NONE.ZIP", Existence::kFileMissing, Refusal::kNone, 0, not_found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DosResult<Found> found = files_.CheckListed(Download(), c.name);
    EXPECT_EQ(What(found), c.answer);
    EXPECT_EQ(found.value().refusal, c.refusal);
    if (c.answer == Existence::kPresent || c.answer == Existence::kRefused) {
      EXPECT_EQ(found.value().size, c.size);
    }
    EXPECT_EQ(Read(c.name), c.read);
  }
  // The installation's files were asked for once, at the first check.
  EXPECT_EQ(collected_, 1);
}

TEST_F(EntryCheckTest, AFileTooLargeForAnEntryIsRefusedWithItsWholeSize) {
  for (const std::uint64_t size :
       {std::uint64_t{0xFFFFFFFF}, std::uint64_t{1} << 32, std::uint64_t{5'000'000'005}}) {
    SCOPED_TRACE(size);
    const int fd = ::open((folder_ / "BIG.ISO").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: nothing written
    ::close(fd);
    const DosResult<Found> found = files_.CheckListed(Download(), "BIG.ISO");
    EXPECT_EQ(found.value().size, size);
    EXPECT_EQ(What(found), size <= kLargestEntryFile ? Existence::kPresent : Existence::kRefused);
  }
}

// Whatever is put at the file's name, or at a link's target, after the check is not what is read.
TEST_F(EntryCheckTest, TheFileOpenedIsTheFileJudged) {
  WriteFile(tmp_.path() / "SECRET", "secret");
  fs::create_symlink("REAL.ZIP", folder_ / "IN.ZIP");
  // The open goes to REAL.ZIP in each case, a link's being its target; the change puts another
  // file there, by a name of its own or by a link.
  const fs::path real = folder_ / "REAL.ZIP";
  const fs::path secret = tmp_.path() / "SECRET";
  auto hard_link = [&] {
    fs::remove(real);
    fs::create_hard_link(secret, real);
  };
  auto symlink = [&] {
    fs::remove(real);
    fs::create_symlink(secret, real);
  };
  struct Case {
    const char* name;  // what is read
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"REAL.ZIP", hard_link}, {"REAL.ZIP", symlink}, {"IN.ZIP", hard_link}, {"IN.ZIP", symlink}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(real);
    WriteFile(real, "real");
    host_.ChangeBefore("REAL.ZIP", c.change);
    const std::string read = Read(c.name);
    EXPECT_TRUE(read.starts_with("error ")) << read;
  }
  // Without a change, the same opens read the file.
  fs::remove(real);
  WriteFile(real, "real");
  EXPECT_EQ(Read("REAL.ZIP"), "real");
  EXPECT_EQ(Read("IN.ZIP"), "real");
}

}  // namespace
}  // namespace bbs::testing
