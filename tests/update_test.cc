// --update, run as a user runs it: a base whose entries are delivered again (a file grown or
// shrunk, one the same, a description with more further lines or fewer, a name listed twice)
// gets each entry updated in place, every byte the BBS keeps about it as it was; and with a
// TIC's Replaces, the entries of the files it replaces that are gone are taken offline.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/records.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/expected_entries.h"
#include "tests/support/process_run.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kOffline = file_entry::kStatusOffline;
constexpr std::uint8_t kOtherStatusBit = 0x01;  // kept: not the importers' to change
constexpr std::uint16_t kDownloadsLike = 0xBEEF;

std::uint32_t SizeOf(const FileEntryRecord& entry) {
  return std::uint32_t{entry.blocks()} * 128 + entry.size_remainder();
}

// An entry as the BBS left it: its own uploader and date, a status, the field the importers do
// not interpret (which a BBS may use, as for downloads) set.
FileEntryRecord Held(std::string_view name, std::string_view description, std::uint32_t size,
                     std::int32_t extended, std::uint8_t status = 0) {
  FileEntryRecord entry = MakeEntry(name, status);
  entry.set_description(description);
  entry.set_blocks(static_cast<std::uint16_t>(size / 128));
  entry.set_size_remainder(static_cast<std::uint8_t>(size % 128));
  entry.set_uploader_number(7);
  entry.set_uploader_name("An Uploader");
  entry.set_upload_date("03/04/95");
  entry.set_day_number(1234);
  entry.set_downloads(kDownloadsLike);
  entry.set_extended(extended);
  return entry;
}

ExtendedRecord Lines(const std::vector<std::string>& lines) {
  ExtendedRecord record;
  for (std::size_t i = 0; i < lines.size(); ++i) record.set_line(i, lines[i]);
  return record;
}

class UpdateTest : public OneBaseImportTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string program() const { return GetParam(); }
  bool echo() const { return program() == "echofiler"; }

  // The base before the run: five entries, two with extended descriptions.
  void WriteBase() {
    WriteRecords(data_ / "FILES.DIR",
                 std::vector<FileEntryRecord>{
                     Held("BIGGER  .ZIP", "Old bigger", 4096, -1, kOffline | kOtherStatusBit),
                     Held("SMALLER .ZIP", "Old smaller", 9000, -1),
                     Held("SAME    .ZIP", "The same", 300, -1),
                     Held("LONGER  .ZIP", "Longer now", 500, 0),
                     Held("SHORTER .ZIP", "Shorter now", 600, 1),
                     Held("KEPT    .ZIP", "Not listed", 700, -1),
                 });
    WriteRecords(data_ / "EXTENDED.DAT",
                 std::vector<ExtendedRecord>{Lines({"one line"}), Lines({"two", "lines"})});
    WriteFile(files_ / "BIGGER.ZIP", Pattern(9000));
    WriteFile(files_ / "SMALLER.ZIP", Pattern(4096));
    WriteFile(files_ / "SAME.ZIP", Pattern(300));
    WriteFile(files_ / "LONGER.ZIP", Pattern(500));
    WriteFile(files_ / "SHORTER.ZIP", Pattern(600));
    WriteFile(files_ / "TWICE.ZIP", Pattern(800));
    WriteFile(files_ / "KEPT.ZIP", Pattern(700));
  }

  // What a run may change: the base's files and its listing.
  std::vector<std::string> BaseFiles() const {
    return {ReadFile(data_ / "FILES.DIR"), ReadFile(data_ / "EXTENDED.DAT"),
            ReadFile(files_ / "FILES.BBS")};
  }

  // The listing: each program's way of giving further lines (ROMFILER's " >" lines, ECHOFILER's
  // description past 54 characters).
  void WriteListing() {
    std::string longer, same_ext;
    if (echo()) {
      longer = "LONGER.ZIP   " + std::string(54, 'L') + "first further line, now longer\r\n";
    } else {
      longer = "LONGER.ZIP   Longer now\r\n >first further line\r\n >second further line\r\n";
    }
    // Each description from the 14th character.
    WriteFile(files_ / "FILES.BBS",
              "BIGGER.ZIP   New bigger\r\n"
              "SMALLER.ZIP  New smaller\r\n"
              "SAME.ZIP     The same\r\n" +
                  longer +
                  "shorter.zip  Shorter now\r\n"
                  "TWICE.ZIP    First line for it\r\n"
                  "TWICE.ZIP    Last line for it\r\n");
  }
};

TEST_P(UpdateTest, EntriesOfFilesDeliveredAgainAreUpdatedInPlace) {
  WriteBase();
  WriteListing();
  const std::vector<FileEntryRecord> before = ReadRecords<FileEntryRecord>(data_ / "FILES.DIR");
  ProcessResult run = Run(program(), {"--update", "--summary"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  const std::string plain = PlainText(run.console);
  EXPECT_NE(plain.find("4 updated"), std::string::npos) << plain;
  EXPECT_NE(plain.find("1 added"), std::string::npos) << plain;

  const auto entries = ReadRecords<FileEntryRecord>(data_ / "FILES.DIR");
  const auto extended = ReadRecords<ExtendedRecord>(data_ / "EXTENDED.DAT");
  ASSERT_EQ(entries.size(), 7u);
  // The two records the base had stay, unreferenced or not; new ones only after them.
  ASSERT_GE(extended.size(), 3u);
  EXPECT_EQ(extended[0].line(0), "one line");
  EXPECT_EQ(extended[1].line(1), "lines");

  struct Updated {
    std::size_t record;
    std::uint32_t size;
    std::string description;
  };
  const std::string longer_description = echo() ? std::string(54, 'L') : "Longer now";
  for (const Updated& want : std::vector<Updated>{{0, 9000, "New bigger"},
                                                  {1, 4096, "New smaller"},
                                                  {3, 500, longer_description},
                                                  {4, 600, "Shorter now"}}) {
    SCOPED_TRACE(want.description);
    const FileEntryRecord& entry = entries[want.record];
    EXPECT_EQ(entry.file_name(), before[want.record].file_name());
    EXPECT_EQ(SizeOf(entry), want.size);
    EXPECT_EQ(entry.description(), want.description);
    EXPECT_NE(entry.upload_date(), "03/04/95");  // the run's
    // What the BBS keeps about the entry stays.
    EXPECT_EQ(entry.uploader_number(), 7);
    EXPECT_EQ(entry.uploader_name(), "An Uploader");
    EXPECT_EQ(entry.downloads(), kDownloadsLike);
    EXPECT_EQ(entry.status() & kOffline, 0);
  }
  EXPECT_EQ(entries[0].status() & kOtherStatusBit, kOtherStatusBit);
  // An entry already as the listing says is not written at all: its date stays too.
  EXPECT_EQ(Bytes(entries[2].bytes()), Bytes(before[2].bytes()));
  EXPECT_EQ(Bytes(entries[5].bytes()), Bytes(before[5].bytes()));
  // The longer description's further lines in a new record; the shorter one's none.
  ASSERT_GE(entries[3].extended(), 2);
  ASSERT_LT(static_cast<std::size_t>(entries[3].extended()), extended.size());
  const ExtendedRecord& longer = extended[static_cast<std::size_t>(entries[3].extended())];
  if (echo()) {
    EXPECT_EQ(longer.line(0), "first further line, now longer");
  } else {
    EXPECT_EQ(longer.line(0), " first further line");
    EXPECT_EQ(longer.line(1), " second further line");
  }
  EXPECT_EQ(entries[4].extended(), file_entry::kNoExtended);
  // A name listed twice: one entry, from its last line.
  EXPECT_EQ(entries[6].file_name(), "TWICE   .ZIP");
  EXPECT_EQ(entries[6].description(), "Last line for it");
  EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));

  // The same delivery once more changes nothing.
  WriteListing();
  const std::string dir_after = ReadFile(data_ / "FILES.DIR");
  const std::string extended_after = ReadFile(data_ / "EXTENDED.DAT");
  run = Run(program(), {"--update"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  EXPECT_EQ(ReadFile(data_ / "FILES.DIR"), dir_after);
  EXPECT_EQ(ReadFile(data_ / "EXTENDED.DAT"), extended_after);
}

TEST_P(UpdateTest, TheDryRunSaysWhatItWouldUpdateAndChangesNothing) {
  WriteBase();
  WriteListing();
  const std::vector<std::string> before = BaseFiles();
  ProcessResult run = Run(program(), {"--update", "--dry-run"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  EXPECT_TRUE(BaseFiles() == before);
  const std::string plain = PlainText(run.console);
  EXPECT_NE(plain.find("added 1 entry to FILES.DIR"), std::string::npos) << plain;
  EXPECT_NE(plain.find("updated 4 entries in FILES.DIR"), std::string::npos) << plain;
}

TEST_P(UpdateTest, WithSkipExistingItIsRefusedBeforeAnythingIsRead) {
  WriteBase();
  WriteListing();
  const std::vector<std::string> before = BaseFiles();
  ProcessResult run = Run(program(), {"--update", "--skip-existing"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.console.find("--update and --skip-existing cannot be given together"),
            std::string::npos)
      << run.console;
  EXPECT_TRUE(BaseFiles() == before);
  EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));
}

// A run killed after it rewrote the first entry, the BBS then writing to the base: the next run
// puts back what the killed run wrote only when every entry it rewrote holds its bytes or the
// old ones and the records it appended are as it wrote them. The base as before the run, or,
// when the BBS counted a download of the rewritten entry or added an upload since, the base as it
// is with one line that says so.
TEST_P(UpdateTest, AKilledRunsRewritesArePutBackUnlessTheBbsWroteTheBaseSince) {
  enum class Since { kNothing, kDownloadCounted, kUploadAdded };
  for (const Since since : {Since::kNothing, Since::kDownloadCounted, Since::kUploadAdded}) {
    SCOPED_TRACE(since == Since::kNothing           ? "nothing written since"
                 : since == Since::kDownloadCounted ? "the BBS wrote the entry since"
                                                    : "the BBS added an upload since");
    WriteBase();
    WriteListing();
    const std::vector<std::string> before = BaseFiles();
    // The first write to FILES.DIR appends its new entry; the next ones rewrite entries.
    ProcessOptions options;
    options.env["DOS_DRIVE_C"] = tmp_.str();
    options.hold_at = "write 3 FILES.DIR";
    options.on_hold = [](int, int pid) {
      EXPECT_EQ(::kill(pid, SIGKILL), 0);
      return false;
    };
    WriteRecords(data_ / "FBASES.DAT",
                 std::vector<FileBaseRecord>{MakeBase("Files", "FILES", "C:\\FILES\\",
                                                      echo() ? 0 : file_base::kFlagCdRom)});
    ProcessResult killed =
        RunProcess(HeldProgramPath(program()), {"--update", "1", "0", "C:\\BBS\\DATA"}, options);
    ASSERT_TRUE(killed.held);
    ASSERT_EQ(killed.signal, SIGKILL);
    auto entries = ReadRecords<FileEntryRecord>(data_ / "FILES.DIR");
    ASSERT_EQ(entries.size(), 7u);
    ASSERT_EQ(entries[0].description(), "New bigger");  // rewritten before the kill
    ASSERT_EQ(entries[1].description(), "Old smaller");
    if (since == Since::kDownloadCounted) entries[0].set_downloads(kDownloadsLike + 1);
    if (since == Since::kUploadAdded) entries.push_back(Held("UPLOAD  .ZIP", "An upload", 10, -1));
    if (since != Since::kNothing) WriteRecords(data_ / "FILES.DIR", entries);
    const std::string dir_then = ReadFile(data_ / "FILES.DIR");

    // The next run stops at its range, once it has put back what it could.
    ProcessOptions next;
    next.env["DOS_DRIVE_C"] = tmp_.str();
    ProcessResult recovery =
        RunProcess(ProgramPath(program()), {"1", "0", "C:\\BBS\\DATA", "9"}, next);
    EXPECT_EQ(recovery.exit_code, 1) << recovery.console;
    const std::string plain = PlainText(recovery.console);
    if (since != Since::kNothing) {
      EXPECT_NE(plain.find(" changed since a run was stopped in file base 1;"), std::string::npos)
          << plain;
      EXPECT_TRUE(ReadFile(data_ / "FILES.DIR") == dir_then);
    } else {
      EXPECT_NE(plain.find("Put back file base 1"), std::string::npos) << plain;
      EXPECT_TRUE(BaseFiles() == before);
    }
    EXPECT_FALSE(fs::exists(data_ / "BBSTOOLS.JNL"));
  }
}

INSTANTIATE_TEST_SUITE_P(BothImporters, UpdateTest, ::testing::Values("romfiler", "echofiler"),
                         [](const auto& param_info) { return std::string(param_info.param); });

// A TIC's Replaces, with --update: the entries whose names a pattern matches and whose files are
// gone are taken offline, one line each; the delivered file's own entry, one whose file is still
// there and one matched by no pattern stay online; without --update nothing is taken offline.
class ReplacesTest : public OneBaseImportTest {
 protected:
  void WriteDelivery() {
    WriteRecords(data_ / "FILES.DIR", std::vector<FileEntryRecord>{
                                          Held("NODEDIFF.A05", "Last week's", 4096, -1),
                                          Held("NODEDIFF.A12", "Still here", 4096, -1),
                                          Held("FSXINFO .ZIP", "The infopack", 125210, -1),
                                          Held("OLDINFO .ZIP", "An old infopack", 1000, -1),
                                          Held("OTHER   .ZIP", "Matched by nothing", 1000, -1),
                                      });
    WriteRecords(data_ / "EXTENDED.DAT", std::vector<ExtendedRecord>{});
    WriteFile(files_ / "NODEDIFF.A12", Pattern(4096));
    const std::string infopack = Pattern(126000);
    WriteFile(files_ / "FSXINFO.ZIP", infopack);
    WriteFile(files_ / "FSXINFO.TIC",
              "Area FSX_INFO\r\nFile fsxinfo.zip\r\nDesc Weekly infopack\r\n"
              "Replaces nodediff.a*\r\nReplaces OLD?NFO.ZIP\r\n"
              "Replaces FSXINFO.ZIP\r\nSize 126000\r\nCrc " +
                  CrcOf(infopack) + "\r\n");
  }
};

TEST_F(ReplacesTest, TakesOfflineTheEntriesOfReplacedFilesThatAreGone) {
  WriteDelivery();
  ProcessResult run = Run("echofiler", {"--listing=tic", "--update"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  const std::string plain = PlainText(run.console);
  for (const char* name : {"NODEDIFF.A05", "OLDINFO.ZIP"}) {
    EXPECT_NE(plain.find(std::string("    ") + name +
                         " taken offline: FSXINFO.TIC replaces it, and its file is gone.\n"),
              std::string::npos)
        << plain;
  }
  const auto entries = ReadRecords<FileEntryRecord>(data_ / "FILES.DIR");
  ASSERT_EQ(entries.size(), 5u);
  const std::vector<bool> offline = {true, false, false, true, false};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].file_name());
    EXPECT_EQ((entries[i].status() & kOffline) != 0, offline[i]);
  }
  // The delivered file's own entry is updated, not added again.
  EXPECT_EQ(SizeOf(entries[2]), 126000u);
  EXPECT_EQ(entries[2].description(), "Weekly infopack");
  EXPECT_FALSE(fs::exists(files_ / "FSXINFO.TIC"));
}

TEST_F(ReplacesTest, WithoutUpdateItIsNotActedOn) {
  WriteDelivery();
  ProcessResult run = Run("echofiler", {"--listing=tic"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  EXPECT_EQ(PlainText(run.console).find("taken offline"), std::string::npos);
  const auto entries = ReadRecords<FileEntryRecord>(data_ / "FILES.DIR");
  ASSERT_EQ(entries.size(), 6u);  // the infopack added a second time, as ever
  for (const FileEntryRecord& entry : entries) EXPECT_EQ(entry.status() & kOffline, 0);
}

// Two TICs naming one file (the same delivery from two uplinks, or sent again): with --update one
// entry, from the TIC read last, and both TICs erased.
TEST_F(ReplacesTest, TwoTicsForOneFileGiveOneEntry) {
  WriteRecords(data_ / "FILES.DIR", std::vector<FileEntryRecord>{});
  WriteRecords(data_ / "EXTENDED.DAT", std::vector<ExtendedRecord>{});
  const std::string file = Pattern(5000);
  WriteFile(files_ / "NODEDIFF.A12", file);
  for (const char* tic : {"UPLINK1.TIC", "UPLINK2.TIC"}) {
    WriteFile(files_ / tic, std::string("File NODEDIFF.A12\r\nDesc From ") + tic +
                                "\r\nSize 5000\r\nCrc " + CrcOf(file) + "\r\n");
  }
  ProcessResult run = Run("echofiler", {"--listing=tic", "--update"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  const auto entries = ReadRecords<FileEntryRecord>(data_ / "FILES.DIR");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].description(), "From UPLINK2.TIC");
  EXPECT_FALSE(fs::exists(files_ / "UPLINK1.TIC"));
  EXPECT_FALSE(fs::exists(files_ / "UPLINK2.TIC"));
}

}  // namespace
}  // namespace bbs::testing
