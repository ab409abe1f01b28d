/*
 * Checks that a DosResult holds either success, with or without a value, or an error number with
 * the file it concerns, and that the failure survives being handed on. Missing() supplies the
 * failed file, and Counted() turns a result without a value into one with a value. The later tests
 * give failures to FailIo, which must throw them as an IoFailure, and put look-ups through Finds
 * and FindsNoFile, which must both answer false for a failed one.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/host/dos_file_system.h"
#include "common/host/failure.h"

namespace bbs::testing {
namespace {

FailedFile Missing() { return {"open", "C:\\BBS\\DATA\\USERS.DAT", "/bbs/data/USERS.DAT", 2}; }

// A step that finds a value, built on one that finds none: its failure is the first step's.
DosResult<int> Counted(DosResult<> first) {
  // Converts between result types: the number and file move into a DosResult<int> that has no
  // value, so 42 is not reached.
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

  // The braces make a DosResult<> that is done, so Counted goes on to its value.
  const DosResult<int> counted = Counted({});
  EXPECT_FALSE(counted.failed());
  EXPECT_EQ(counted.value(), 42);
}

TEST(DosResultTest, FailIoEndsTheRunWithTheFailureAndItsFile) {
  // The number is independent of the file's host error: kErrAccessDenied travels beside
  // Missing()'s 2, and both must arrive unchanged.
  DosResult<int> failed = DosResult<>(kErrAccessDenied, Missing());
  try {
    FailIo(std::move(failed), std::source_location::current());
    FAIL() << "FailIo returned";
  } catch (const IoFailure& failure) {
    EXPECT_EQ(failure.number, kErrAccessDenied);
    // An ASSERT, because the lines after it dereference the pointer.
    ASSERT_NE(failure.file, nullptr);
    EXPECT_EQ(failure.file->dos_path, "C:\\BBS\\DATA\\USERS.DAT");
    EXPECT_EQ(failure.file->host_error, 2);
  }
}

// An existence check answers what it found, or its look-up's failure: a failed one finds no
// kind at all, so that neither "present" nor "missing" is taken for it unless a caller says so.
TEST(DosResultTest, ACheckFindsOneKindAndAFailedLookUpFindsNone) {
  const std::vector<Existence> kinds = {Existence::kPresent, Existence::kDirectoryMissing,
                                        Existence::kFileMissing, Existence::kNotRegular,
                                        Existence::kRefused};
  for (const Existence kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    const DosResult<Found> found = Found{kind, 7, Refusal::kNone};
    // Of the five kinds, just the one found may answer true.
    for (const Existence other : kinds) EXPECT_EQ(Finds(found, other), other == kind);
    // A missing directory and a refused file do not count as "no file"; only these two kinds do.
    EXPECT_EQ(FindsNoFile(found),
              kind == Existence::kFileMissing || kind == Existence::kNotRegular);
  }
  // The size needs more than 32 bits: cut to 32 it would read back as 705,032,709.
  const DosResult<Found> refused = Found{Existence::kRefused, 5'000'000'005, Refusal::kTooLarge};
  EXPECT_EQ(refused.value().size, 5'000'000'005u);
  EXPECT_EQ(refused.value().refusal, Refusal::kTooLarge);

  DosResult<Found> failed(kErrAccessDenied, {"open", "C:\\FILES\\A.ZIP", "/files/A.ZIP", 13});
  for (const Existence kind : kinds) EXPECT_FALSE(Finds(failed, kind));
  EXPECT_FALSE(FindsNoFile(failed));
  try {
    FailIo(std::move(failed), std::source_location::current());
    FAIL() << "FailIo returned";
  } catch (const IoFailure& failure) {
    EXPECT_EQ(failure.number, kErrAccessDenied);
    ASSERT_NE(failure.file, nullptr);
    EXPECT_EQ(failure.file->operation, "open");
    EXPECT_EQ(failure.file->dos_path, "C:\\FILES\\A.ZIP");
    EXPECT_EQ(failure.file->host_path, "/files/A.ZIP");
    EXPECT_EQ(failure.file->host_error, 13);
  }
}

}  // namespace
}  // namespace bbs::testing
