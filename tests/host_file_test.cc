#include "common/host/host_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"

namespace bbs::testing {
namespace {

// The handles the host was asked to close, in order.
class ClosingHost final : public HostWrapper {
 public:
  explicit ClosingHost(Host& inner) : HostWrapper(inner) {}
  int Close(int handle) override {
    closed.push_back(handle);
    return inner().Close(handle);
  }
  std::vector<int> closed;
};

class HostFileTest : public ::testing::Test {
 protected:
  HostFileTest() { WriteFile(Path(), "some bytes"); }
  std::string Path() const { return (dir_.path() / "F.DAT").string(); }

  TempDir dir_;
  PosixHost real_;
  FaultHost faults_{real_};
  ClosingHost host_{faults_};
};

// However its owner lets it go, a file's handle is closed, once, and no other handle is.
TEST_F(HostFileTest, AFileIsClosedOnceWhicheverWayItGoes) {
  struct Case {
    const char* label;
    std::function<void(std::optional<HostFile>& file)> let_go;
  };
  const std::vector<Case> cases = {
      {"its scope ends", [](std::optional<HostFile>& file) { file.reset(); }},
      {"a failure is thrown through it",
       [](std::optional<HostFile>& file) {
         EXPECT_THROW(
             {
               HostFile owned = std::move(*file);
               throw std::runtime_error("the run ends");
             },
             std::runtime_error);
       }},
      {"closed, then its scope ends",
       [](std::optional<HostFile>& file) {
         EXPECT_EQ(file->Close(), 0);
         EXPECT_FALSE(file->is_open());
         EXPECT_EQ(file->Close(), 0);  // nothing more to close
         file.reset();
       }},
      {"moved to a new owner",
       [](std::optional<HostFile>& file) {
         HostFile owner(std::move(*file));
         EXPECT_FALSE(file->is_open());
         file.reset();  // the moved-from one closes nothing
         EXPECT_TRUE(owner.is_open());
       }},
      {"moved over",
       [this](std::optional<HostFile>& file) {
         HostFile other(host_, Path(), OpenMode::kReadOnly);
         const int other_handle = other.handle();
         other = std::move(*file);  // other's own file is closed at once
         ASSERT_EQ(host_.closed.size(), 1u);
         EXPECT_EQ(host_.closed[0], other_handle);
         host_.closed.clear();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    host_.closed.clear();
    std::optional<HostFile> file(std::in_place, host_, Path(), OpenMode::kReadOnly);
    ASSERT_EQ(file->error(), 0);
    ASSERT_TRUE(file->is_open());
    const int handle = file->handle();
    c.let_go(file);
    file.reset();
    EXPECT_EQ(host_.closed, std::vector<int>{handle});
  }
}

// The host's calls go to the file's handle, and a close's failure is told once: the handle is
// gone, so nothing is closed again.
TEST_F(HostFileTest, ItsCallsAreTheHostsAndAFailedCloseIsNotRepeated) {
  faults_.AddRule({.op = HostOp::kClose, .nth = 1, .err = EIO, .path_contains = ""});
  {
    HostFile file(host_, Path(), OpenMode::kReadWrite);
    ASSERT_EQ(file.error(), 0);
    std::uint64_t size = 0;
    EXPECT_EQ(file.Size(size), 0);
    EXPECT_EQ(size, 10u);
    std::string bytes(4, '\0');
    std::size_t count = 0;
    EXPECT_EQ(file.Read(5, std::as_writable_bytes(std::span(bytes)), count), 0);
    EXPECT_EQ(bytes.substr(0, count), "byte");
    const std::string more = "MORE";
    EXPECT_EQ(file.Write(10, std::as_bytes(std::span(more)), count), 0);
    EXPECT_EQ(file.Truncate(12), 0);
    EXPECT_EQ(file.Close(), EIO);
    EXPECT_FALSE(file.is_open());
  }
  EXPECT_EQ(host_.closed.size(), 1u);
  EXPECT_EQ(faults_.calls(HostOp::kClose), 1);
  EXPECT_EQ(ReadFile(dir_.path() / "F.DAT"), "some bytesMO");
}

// A file that did not open holds no handle and closes nothing; the host's errno says why.
TEST_F(HostFileTest, AFileThatDidNotOpenClosesNothing) {
  {
    HostFile missing(host_, (dir_.path() / "NONE.DAT").string(), OpenMode::kReadOnly);
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_FALSE(missing.is_open());
    EXPECT_EQ(missing.handle(), -1);
    HostFile none;
    EXPECT_FALSE(none.is_open());
    EXPECT_EQ(none.Close(), 0);
  }
  EXPECT_TRUE(host_.closed.empty());
}

}  // namespace
}  // namespace bbs::testing
