#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/host/failure.h"

namespace bbs::testing {
namespace {

FailedFile Missing() { return {"open", "C:\\BBS\\DATA\\USERS.DAT", "/bbs/data/USERS.DAT", 2}; }

// A step that finds a value, built on one that finds none: its failure is the first step's.
DosResult<int> Counted(DosResult<> first) {
  if (first.failed()) return first;
  return 42;
}

TEST(DosResultTest, DoneCarriesNoFailureAndTheValueFound) {
  const DosResult<> done;
  EXPECT_FALSE(done.failed());
  EXPECT_EQ(done.number(), 0);
  EXPECT_TRUE(done == 0);
  EXPECT_TRUE(done.file().operation.empty());
  EXPECT_TRUE(done.file().dos_path.empty());

  DosResult<std::string> found = std::string("/bbs/data/BBSTOOLS.JNL");
  EXPECT_FALSE(found.failed());
  EXPECT_EQ(found.value(), "/bbs/data/BBSTOOLS.JNL");
  std::string taken = std::move(found.value());  // the value can be moved out
  EXPECT_EQ(taken, "/bbs/data/BBSTOOLS.JNL");
}

TEST(DosResultTest, AFailureCarriesItsNumberAndFileThroughTheStepsBuiltOnIt) {
  const DosResult<> failed(kErrFileNotFound, Missing());
  EXPECT_TRUE(failed.failed());
  EXPECT_TRUE(failed != 0);
  EXPECT_TRUE(failed == kErrFileNotFound);

  const DosResult<int> carried = Counted(failed);
  EXPECT_TRUE(carried.failed());
  EXPECT_EQ(carried.number(), kErrFileNotFound);
  EXPECT_EQ(carried.file().operation, "open");
  EXPECT_EQ(carried.file().dos_path, "C:\\BBS\\DATA\\USERS.DAT");
  EXPECT_EQ(carried.file().host_path, "/bbs/data/USERS.DAT");
  EXPECT_EQ(carried.file().host_error, 2);

  const DosResult<int> counted = Counted({});
  EXPECT_FALSE(counted.failed());
  EXPECT_EQ(counted.value(), 42);
}

TEST(DosResultTest, FailIoEndsTheRunWithTheFailureAndItsFile) {
  DosResult<int> failed = DosResult<>(kErrAccessDenied, Missing());
  try {
    FailIo(std::move(failed), std::source_location::current());
    FAIL() << "FailIo returned";
  } catch (const IoFailure& failure) {
    EXPECT_EQ(failure.number, kErrAccessDenied);
    ASSERT_NE(failure.file, nullptr);
    EXPECT_EQ(failure.file->dos_path, "C:\\BBS\\DATA\\USERS.DAT");
    EXPECT_EQ(failure.file->host_error, 2);
  }
}

}  // namespace
}  // namespace bbs::testing
