// DryRunHost through the Host interface, over the real host in a temporary folder: the run sees
// its own changes, the disk never does.

#include "common/host/dry_run_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"

namespace bbs::testing {
namespace {

std::string ReadAll(Host& host, int handle) {
  std::uint64_t size = 0;
  EXPECT_EQ(host.FileSize(handle, size), 0);
  std::string bytes(size, '\0');
  std::size_t count = 0;
  EXPECT_EQ(host.Read(handle, 0, std::as_writable_bytes(std::span(bytes)), count), 0);
  EXPECT_EQ(count, size);
  return bytes;
}

int WriteText(Host& host, int handle, std::uint64_t offset, const std::string& text) {
  std::size_t count = 0;
  return host.Write(handle, offset, std::as_bytes(std::span(text)), count);
}

std::vector<std::string> Names(Host& host, const std::string& dir) {
  std::vector<std::string> names;
  EXPECT_EQ(host.ForEachName(dir, [&names](std::string_view name) { names.emplace_back(name); }),
            0);
  std::sort(names.begin(), names.end());
  return names;
}

class DryRunHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A file of several pages, so that reads and writes cross page boundaries.
    big_ = Pattern(40000, 3);
    WriteFile(tmp_.path() / "BIG.DAT", big_);
    WriteFile(tmp_.path() / "SMALL.DAT", "small");
    before_ = Snapshot(tmp_.path());
  }
  void TearDown() override { EXPECT_EQ(Snapshot(tmp_.path()), before_) << "the disk changed"; }
  std::string Path(const std::string& name) const { return (tmp_.path() / name).string(); }

  TempDir tmp_;
  PosixHost real_;
  std::string big_;
  std::map<std::string, std::string> before_;
};

TEST_F(DryRunHostTest, ReadsSeeWritesAcrossPagesAndTheDiskDoesNot) {
  DryRunHost dry(real_);
  int handle = -1;
  ASSERT_EQ(dry.Open(Path("BIG.DAT"), OpenMode::kReadWrite, handle), 0);
  std::string expected = big_;
  // Inside a page, across a page boundary, and past the end.
  for (auto [offset, text] : std::vector<std::pair<std::size_t, std::string>>{
           {10, "abc"}, {16380, "0123456789"}, {39995, "tail-past-the-end"}}) {
    ASSERT_EQ(WriteText(dry, handle, offset, text), 0);
    expected.resize(std::max(expected.size(), offset + text.size()));
    expected.replace(offset, text.size(), text);
  }
  EXPECT_EQ(ReadAll(dry, handle), expected);
  // A read straddling written and unwritten bytes, in a second handle.
  int other = -1;
  ASSERT_EQ(dry.Open(Path("BIG.DAT"), OpenMode::kReadOnly, other), 0);
  std::string part(100, '\0');
  std::size_t count = 0;
  ASSERT_EQ(dry.Read(other, 16340, std::as_writable_bytes(std::span(part)), count), 0);
  EXPECT_EQ(part, expected.substr(16340, 100));
  HostFileInfo info;
  ASSERT_EQ(dry.Stat(Path("BIG.DAT"), info), 0);
  EXPECT_EQ(info.size, expected.size());
  EXPECT_EQ(dry.Close(other), 0);
  EXPECT_EQ(dry.Close(handle), 0);

  std::vector<DryRunChange> changes = dry.Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].path, Path("BIG.DAT"));
  EXPECT_EQ(changes[0].old_length, 40000u);
  EXPECT_EQ(changes[0].new_length, expected.size());
  EXPECT_EQ(changes[0].bytes_written, 30u);
  EXPECT_TRUE(dry.Wrote(Path("BIG.DAT"), 16385, 1));
  EXPECT_FALSE(dry.Wrote(Path("BIG.DAT"), 13, 100));
  // Records of 100 bytes: 0 and 163 and 164 changed; the one past the old end does not count.
  EXPECT_EQ(dry.DifferingRecords(Path("BIG.DAT"), 100), 3u);
}

// SHELVER's pattern: blocks read and written back with one byte in each record changed, then a
// block rewritten with other bytes throughout; every byte reads back as written.
TEST_F(DryRunHostTest, BlocksWrittenBackWithFewOrManyChanges) {
  DryRunHost dry(real_);
  int handle = -1;
  ASSERT_EQ(dry.Open(Path("BIG.DAT"), OpenMode::kReadWrite, handle), 0);
  std::string expected = big_;
  for (std::size_t at = 0; at < expected.size(); at += 146) expected[at] ^= 0x01;
  for (std::size_t block = 0; block < expected.size(); block += 146 * 50) {
    std::string part = expected.substr(block, 146 * 50);
    ASSERT_EQ(WriteText(dry, handle, block, part), 0);
  }
  EXPECT_EQ(ReadAll(dry, handle), expected);
  EXPECT_EQ(dry.DifferingRecords(Path("BIG.DAT"), 146), expected.size() / 146);
  std::string other = Pattern(20000, 99);
  ASSERT_EQ(WriteText(dry, handle, 5000, other), 0);
  expected.replace(5000, other.size(), other);
  EXPECT_EQ(ReadAll(dry, handle), expected);
  ASSERT_EQ(dry.Truncate(handle, 30001), 0);
  EXPECT_EQ(ReadAll(dry, handle), expected.substr(0, 30001));
  EXPECT_EQ(dry.Close(handle), 0);
}

TEST_F(DryRunHostTest, TruncateThenGrowGivesZeros) {
  DryRunHost dry(real_);
  int handle = -1;
  ASSERT_EQ(dry.Open(Path("BIG.DAT"), OpenMode::kReadWrite, handle), 0);
  ASSERT_EQ(WriteText(dry, handle, 20000, "written"), 0);
  ASSERT_EQ(dry.Truncate(handle, 20003), 0);
  ASSERT_EQ(dry.Truncate(handle, 30000), 0);
  std::string expected = big_.substr(0, 20000) + "wri" + std::string(9997, '\0');
  EXPECT_EQ(ReadAll(dry, handle), expected);
  ASSERT_EQ(dry.Truncate(handle, 5), 0);
  EXPECT_EQ(ReadAll(dry, handle), big_.substr(0, 5));
  EXPECT_EQ(dry.Close(handle), 0);
}

// What is cut off or removed was not written: an append put back leaves no change, and a file
// made again in place of a removed one has only its own writes.
TEST_F(DryRunHostTest, WhatIsCutOffOrRemovedCountsAsNotWritten) {
  DryRunHost dry(real_);
  int handle = -1;
  ASSERT_EQ(dry.Open(Path("BIG.DAT"), OpenMode::kReadWrite, handle), 0);
  ASSERT_EQ(WriteText(dry, handle, 39990, "straddles the old end"), 0);
  ASSERT_EQ(WriteText(dry, handle, 45000, "appended"), 0);
  ASSERT_EQ(dry.Truncate(handle, 40000), 0);
  std::vector<DryRunChange> changes = dry.Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].bytes_written, 10u);
  EXPECT_FALSE(dry.Wrote(Path("BIG.DAT"), 40000, 10000));
  EXPECT_EQ(ReadAll(dry, handle), big_.substr(0, 39990) + "straddles ");
  EXPECT_EQ(dry.Close(handle), 0);
  {
    // An append cut off again, as a base put back: no change at all.
    DryRunHost put_back(real_);
    ASSERT_EQ(put_back.Open(Path("BIG.DAT"), OpenMode::kReadWrite, handle), 0);
    ASSERT_EQ(WriteText(put_back, handle, 40000, "appended"), 0);
    ASSERT_EQ(put_back.Truncate(handle, 40000), 0);
    EXPECT_EQ(put_back.Close(handle), 0);
    EXPECT_TRUE(put_back.Changes().empty());
  }

  ASSERT_EQ(dry.Open(Path("SMALL.DAT"), OpenMode::kReadWrite, handle), 0);
  ASSERT_EQ(WriteText(dry, handle, 0, "SMALL"), 0);
  EXPECT_EQ(dry.Close(handle), 0);
  ASSERT_EQ(dry.Remove(Path("SMALL.DAT")), 0);
  ASSERT_EQ(dry.Open(Path("SMALL.DAT"), OpenMode::kCreate, handle), 0);
  ASSERT_EQ(WriteText(dry, handle, 3, "ll"), 0);
  EXPECT_EQ(dry.Close(handle), 0);
  EXPECT_FALSE(dry.Wrote(Path("SMALL.DAT"), 0, 3));
  EXPECT_TRUE(dry.Wrote(Path("SMALL.DAT"), 3, 2));
}

TEST_F(DryRunHostTest, CreateRemoveAndListAsTheRunSeesThem) {
  DryRunHost dry(real_);
  const std::string dir = tmp_.str();
  int handle = -1;
  ASSERT_EQ(dry.Open(Path("NEW.DIR"), OpenMode::kCreate, handle), 0);
  ASSERT_EQ(WriteText(dry, handle, 0, "entry"), 0);
  EXPECT_EQ(dry.Close(handle), 0);
  ASSERT_EQ(dry.Remove(Path("SMALL.DAT")), 0);
  EXPECT_EQ(dry.Remove(Path("SMALL.DAT")), ENOENT);
  EXPECT_EQ(dry.Open(Path("SMALL.DAT"), OpenMode::kReadOnly, handle), ENOENT);
  HostFileInfo info;
  EXPECT_EQ(dry.Stat(Path("SMALL.DAT"), info), ENOENT);
  EXPECT_EQ(Names(dry, dir + "/"), (std::vector<std::string>{"BIG.DAT", "NEW.DIR"}));
  // Made again after its removal, it starts empty.
  ASSERT_EQ(dry.Open(Path("SMALL.DAT"), OpenMode::kCreate, handle), 0);
  EXPECT_EQ(ReadAll(dry, handle), "");
  EXPECT_EQ(dry.Close(handle), 0);
  ASSERT_EQ(dry.Remove(Path("SMALL.DAT")), 0);
  // A file made and removed again (a journal) is no change.
  ASSERT_EQ(dry.Open(Path("BBSTOOLS.JNL"), OpenMode::kCreateTruncate, handle), 0);
  EXPECT_EQ(dry.Close(handle), 0);
  ASSERT_EQ(dry.Remove(Path("BBSTOOLS.JNL")), 0);
  // Create-truncate empties a file on disk for the run only.
  ASSERT_EQ(dry.Open(Path("BIG.DAT"), OpenMode::kCreateTruncate, handle), 0);
  EXPECT_EQ(ReadAll(dry, handle), "");
  EXPECT_EQ(dry.Close(handle), 0);
  // No directory-relative lookups: callers go by full path.
  EXPECT_EQ(dry.OpenDirectory(dir, handle), ENOSYS);
  // What is not a regular file answers as on the real host, and is never made a file.
  ASSERT_EQ(::mkfifo(Path("PIPE").c_str(), 0600), 0);
  before_ = Snapshot(tmp_.path());
  for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kReadWrite, OpenMode::kCreate}) {
    int real_handle = -1;
    EXPECT_EQ(dry.Open(Path("PIPE"), mode, handle), real_.Open(Path("PIPE"), mode, real_handle));
  }
  EXPECT_EQ(dry.Open(dir, OpenMode::kReadOnly, handle), EISDIR);
  // A file in a folder that does not exist cannot be made.
  EXPECT_EQ(dry.Open(Path("NOWHERE/X.DIR"), OpenMode::kCreate, handle), ENOENT);

  std::vector<DryRunChange> changes = dry.Changes();
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].path, Path("BIG.DAT"));
  EXPECT_TRUE(changes[0].exists);
  EXPECT_EQ(changes[0].new_length, 0u);
  EXPECT_EQ(changes[1].path, Path("NEW.DIR"));
  EXPECT_FALSE(changes[1].existed);
  EXPECT_EQ(changes[1].new_length, 5u);
  EXPECT_EQ(changes[2].path, Path("SMALL.DAT"));
  EXPECT_TRUE(changes[2].existed);
  EXPECT_FALSE(changes[2].exists);
}

TEST_F(DryRunHostTest, TheLockIsTakenForReal) {
  DryRunHost dry(real_);
  int handle = -1;
  ASSERT_EQ(dry.TryLock(Path("SMALL.DAT"), handle), 0);
  int other = -1;
  EXPECT_EQ(real_.TryLock(Path("SMALL.DAT"), other), EWOULDBLOCK);
  EXPECT_EQ(dry.Close(handle), 0);
  ASSERT_EQ(real_.TryLock(Path("SMALL.DAT"), other), 0);
  real_.Close(other);
}

}  // namespace
}  // namespace bbs::testing
