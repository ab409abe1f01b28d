#include "common/format/record_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/io_expect.h"

namespace bbs::testing {
namespace {

constexpr std::size_t kSize = 10;  // a small record keeps the expected bytes readable

std::string Record(char fill) { return std::string(kSize, fill); }

std::span<const std::byte> AsBytes(const std::string& text) {
  return std::as_bytes(std::span(text));
}

std::string ReadRecord(RecordFile& file) {
  std::vector<std::byte> image(file.record_size());
  file.Read(image);
  return Bytes(image);
}

class RecordFileTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return (dir_.path() / name).string(); }

  TempDir dir_;
  PosixHost real_;
  FaultHost host_{real_};
  DosFileSystem files_{host_};
};

TEST_F(RecordFileTest, CountIgnoresAPartialTailAndTheReadOfItFailsWith100) {
  WriteFile(dir_.path() / "T.DAT", Record('a') + Record('b') + "tail!");
  RecordFile file(files_, kSize);
  file.OpenExisting(PathOf("T.DAT"));
  EXPECT_EQ(file.Count(), 2);
  EXPECT_EQ(file.Position(), 0);
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(ReadRecord(file), Record('a'));
  EXPECT_EQ(file.Position(), 1);
  EXPECT_EQ(ReadRecord(file), Record('b'));
  EXPECT_EQ(file.Position(), 2);
  // The byte offset has not reached the length yet: five bytes are left.
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(FailureNumber([&] { ReadRecord(file); }), 100);
  EXPECT_EQ(file.Position(), 2);
  file.Close();
  EXPECT_EQ(ReadFile(dir_.path() / "T.DAT"), Record('a') + Record('b') + "tail!");
}

TEST_F(RecordFileTest, SeekReadAndWriteMoveThePositionByOneRecord) {
  WriteFile(dir_.path() / "T.DAT", Record('a') + Record('b') + Record('c'));
  RecordFile file(files_, kSize);
  file.OpenExisting(PathOf("T.DAT"));
  file.Seek(1);
  EXPECT_EQ(ReadRecord(file), Record('b'));
  file.Seek(1);
  file.Write(AsBytes(Record('B')));
  EXPECT_EQ(file.Position(), 2);
  EXPECT_EQ(ReadRecord(file), Record('c'));
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ(FailureNumber([&] { ReadRecord(file); }), 100);
  // At the end a write appends.
  file.Write(AsBytes(Record('d')));
  EXPECT_EQ(file.Count(), 4);
  EXPECT_EQ(file.Position(), 4);
  EXPECT_TRUE(file.AtEnd());
  // Seek may go to the count, not past it.
  file.Seek(4);
  EXPECT_EQ(FailureNumber([&] { file.Seek(5); }), 100);
  EXPECT_EQ(FailureNumber([&] { file.Seek(-1); }), 100);
  file.Seek(0);
  EXPECT_EQ(ReadRecord(file), Record('a'));
  file.Close();
  EXPECT_EQ(ReadFile(dir_.path() / "T.DAT"), Record('a') + Record('B') + Record('c') + Record('d'));
}

// A .DIR file found after all where none was seen is opened as it is, never emptied.
TEST_F(RecordFileTest, OpenOrCreateKeepsAnExistingFileAndMakesAMissingOne) {
  WriteFile(dir_.path() / "T.DAT", Record('a') + Record('b'));
  RecordFile file(files_, kSize);
  file.OpenOrCreate(PathOf("t.dat"));  // the file that is there, in another case
  EXPECT_EQ(file.Count(), 2);
  EXPECT_EQ(ReadRecord(file), Record('a'));
  file.Close();
  EXPECT_EQ(ReadFile(dir_.path() / "T.DAT"), Record('a') + Record('b'));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "t.dat"));

  RecordFile made(files_, kSize);
  made.OpenOrCreate(PathOf("NEW.DAT"));
  EXPECT_EQ(made.Count(), 0);
  EXPECT_TRUE(made.AtEnd());
  EXPECT_EQ(FailureNumber([&] { ReadRecord(made); }), 100);
  made.Write(AsBytes(Record('z')));
  made.Close();
  EXPECT_EQ(ReadFile(dir_.path() / "NEW.DAT"), Record('z'));
}

TEST_F(RecordFileTest, AnEmptyFileIsAtEndAtOnce) {
  WriteFile(dir_.path() / "E.DAT", "");
  RecordFile file(files_, kSize);
  file.OpenExisting(PathOf("E.DAT"));
  EXPECT_EQ(file.Count(), 0);
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ(FailureNumber([&] { ReadRecord(file); }), 100);
}

TEST_F(RecordFileTest, OpeningFailsWithTheDosNumber) {
  std::filesystem::create_directories(dir_.path() / "A.DIR");
  struct Case {
    std::string path;
    int number;
  } cases[] = {
      {PathOf("MISSING.DAT"), 2},
      {PathOf("NODIR/T.DAT"), 3},
      {PathOf("A.DIR"), 5},  // a directory where a file was wanted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RecordFile file(files_, kSize);
    EXPECT_EQ(FailureNumber([&] { file.OpenExisting(c.path); }), c.number);
    EXPECT_FALSE(file.is_open());
  }
  RecordFile created(files_, kSize);
  EXPECT_EQ(FailureNumber([&] { created.OpenOrCreate(PathOf("NODIR/T.DAT")); }), 3);
}

// A record file is opened for reading and writing, so a read-only one does not open.
TEST_F(RecordFileTest, AReadOnlyFileDoesNotOpen) {
  WriteFile(dir_.path() / "RO.DAT", Record('a'));
  BBS_MAKE_READ_ONLY_OR_SKIP(dir_.path() / "RO.DAT");
  RecordFile file(files_, kSize);
  EXPECT_EQ(FailureNumber([&] { file.OpenExisting(PathOf("ro.dat")); }), 5);
  EXPECT_EQ(FailureNumber([&] { file.OpenOrCreate(PathOf("RO.DAT")); }), 5);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(ReadFile(dir_.path() / "RO.DAT"), Record('a'));
}

// Each names the file, and what was asked of it, for the line before the failure report.
TEST_F(RecordFileTest, HostFailuresBecomeDosNumbers) {
  WriteFile(dir_.path() / "T.DAT", Record('a') + Record('b'));
  struct Case {
    HostOp op;
    int err;
    int number;
    const char* operation;
  } cases[] = {
      {HostOp::kOpen, EMFILE, 4, "open"},     {HostOp::kOpen, EACCES, 5, "open"},
      {HostOp::kSize, EIO, 162, "open"},      {HostOp::kRead, EIO, 162, "read"},
      {HostOp::kWrite, ENOSPC, 101, "write"}, {HostOp::kWrite, EDQUOT, 101, "write"},
      {HostOp::kWrite, EFBIG, 101, "write"},  {HostOp::kWrite, EROFS, 5, "write"},
      {HostOp::kClose, EIO, 162, "close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    SCOPED_TRACE(c.err);
    PosixHost real;
    FaultHost host(real);
    host.AddRule({.op = c.op, .nth = 1, .err = c.err, .path_contains = ""});
    DosFileSystem files(host);
    auto file = std::make_unique<RecordFile>(files, kSize);
    IoFailure failure = FailureOf([&] {
      file->OpenExisting(PathOf("T.DAT"));
      // Read every record, then rewrite them all, then close. (Reads after the writes would be
      // answered from the file's block without asking the host; the writes reach the host at
      // the latest when the file is closed.)
      while (!file->AtEnd()) ReadRecord(*file);
      for (std::int64_t r = 0; r < file->Count(); ++r) {
        file->Seek(r);
        file->Write(AsBytes(Record(static_cast<char>('a' + r))));
      }
      file->Close();
    });
    EXPECT_EQ(failure.number, c.number);
    ASSERT_NE(failure.file, nullptr);
    EXPECT_EQ(failure.file->operation, c.operation);
    EXPECT_EQ(failure.file->dos_path, PathOf("T.DAT"));
    EXPECT_EQ(failure.file->host_error, c.err);
    EXPECT_EQ(host.failures(), 1);
    // Once the file is let go, it was closed once, however it failed (a failed close counts:
    // its handle is gone); one that never opened, not at all.
    file.reset();
    EXPECT_EQ(host.calls(HostOp::kClose), c.op == HostOp::kOpen ? 0 : 1);
    EXPECT_EQ(ReadFile(dir_.path() / "T.DAT"), Record('a') + Record('b'));
  }
}

// What the program asks of a file that is not open (or is open already) fails with the number
// DOS gives, and the failure says what was asked: a write or a close is not a read.
TEST_F(RecordFileTest, AFileNotOpenFailsAsWhatWasAskedOfIt) {
  WriteFile(dir_.path() / "T.DAT", Record('a'));
  const std::string record = Record('x');
  struct Case {
    const char* operation;
    int number;
    std::function<void(RecordFile&)> ask;
    bool opened_first = false;
  };
  const std::vector<Case> cases = {
      {"read", 6, [](RecordFile& file) { ReadRecord(file); }},
      {"read", 6, [](RecordFile& file) { file.Seek(0); }},
      {"write", 6, [&](RecordFile& file) { file.Write(AsBytes(record)); }},
      {"write", 6, [&](RecordFile& file) { file.WriteRecords(AsBytes(record)); }},
      {"close", 6, [](RecordFile& file) { file.Close(); }},
      {"open", 5, [&](RecordFile& file) { file.OpenReadOnly(PathOf("T.DAT")); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    RecordFile file(files_, kSize);
    if (c.opened_first) file.OpenExisting(PathOf("T.DAT"));
    IoFailure failure = FailureOf([&] { c.ask(file); });
    EXPECT_EQ(failure.number, c.number);
    ASSERT_NE(failure.file, nullptr);
    EXPECT_EQ(failure.file->operation, c.operation);
    EXPECT_EQ(failure.file->host_error, 0);  // the program's own check: words for the number
  }
  // Closed once more is not closed again.
  RecordFile file(files_, kSize);
  file.OpenExisting(PathOf("T.DAT"));
  file.Close();
  EXPECT_EQ(FailureOf([&] { file.Close(); }).file->operation, "close");
  EXPECT_EQ(host_.calls(HostOp::kClose), 2);  // the "open" case's file and this one
}

TEST_F(RecordFileTest, ATornAppendIsCutOffAndEarlierRecordsStayWhole) {
  WriteFile(dir_.path() / "T.DAT", Record('a') + Record('b'));
  host_.AddRule(
      {.op = HostOp::kWrite, .nth = 1, .err = ENOSPC, .path_contains = "", .short_write = 4});
  RecordFile file(files_, kSize);
  file.OpenExisting(PathOf("T.DAT"));
  file.Seek(file.Count());
  // A write goes out at the latest when the file is closed; its failure is reported then.
  EXPECT_EQ(FailureNumber([&] {
              file.Write(AsBytes(Record('c')));
              file.Close();
            }),
            101);
  EXPECT_EQ(ReadFile(dir_.path() / "T.DAT"), Record('a') + Record('b'));
}

TEST_F(RecordFileTest, ATornWriteOverAPartialTailLeavesTheFileItsOldLength) {
  WriteFile(dir_.path() / "T.DAT", Record('a') + "tail");
  host_.AddRule(
      {.op = HostOp::kWrite, .nth = 1, .err = ENOSPC, .path_contains = "", .short_write = 7});
  RecordFile file(files_, kSize);
  file.OpenExisting(PathOf("T.DAT"));
  file.Seek(1);
  EXPECT_EQ(FailureNumber([&] {
              file.Write(AsBytes(Record('c')));
              file.Close();
            }),
            101);
  std::string after = ReadFile(dir_.path() / "T.DAT");
  EXPECT_EQ(after.size(), kSize + 4);
  EXPECT_EQ(after.substr(0, kSize), Record('a'));
}

TEST_F(RecordFileTest, ManyAppendsAndRewritesLandWhereTheyBelong) {
  RecordFile file(files_, kSize);
  file.OpenOrCreate(PathOf("BIG.DAT"));
  std::string expected;
  for (int r = 0; r < 3000; ++r) {
    std::string record = Pattern(kSize, static_cast<unsigned>(r));
    file.Write(AsBytes(record));
    expected += record;
  }
  EXPECT_EQ(file.Count(), 3000);
  // Rewrite every third record in place, reading each one before.
  file.Seek(0);
  for (std::int64_t r = 0; r < file.Count(); r += 3) {
    file.Seek(r);
    EXPECT_EQ(ReadRecord(file), expected.substr(static_cast<std::size_t>(r) * kSize, kSize));
    file.Seek(r);
    file.Write(AsBytes(Record('#')));
    expected.replace(static_cast<std::size_t>(r) * kSize, kSize, Record('#'));
  }
  file.Seek(2999);
  EXPECT_EQ(ReadRecord(file), expected.substr(2999 * kSize));
  EXPECT_TRUE(file.AtEnd());
  file.Close();
  EXPECT_EQ(ReadFile(dir_.path() / "BIG.DAT"), expected);
}

TEST_F(RecordFileTest, ARecordFileReadsThroughTheDriveAndCaseMapping) {
  std::filesystem::create_directories(dir_.path() / "Bbs" / "Data");
  WriteFile(dir_.path() / "Bbs" / "Data" / "Fbases.dat", Record('x'));
  host_.SetEnv("DOS_DRIVE_C", dir_.str());
  RecordFile file(files_, kSize);
  file.OpenExisting("c:\\BBS\\DATA\\FBASES.DAT");
  EXPECT_EQ(ReadRecord(file), Record('x'));
}

}  // namespace
}  // namespace bbs::testing
