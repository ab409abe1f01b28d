// SHELVER against a host that fails: every kind of host call is made to fail at call 1, 2, 3, ...
// until the run gets through, and after each run the files on disk are checked. Whatever fails,
// the run ends with the failure report and its number, and no record already on disk is
// damaged: each is as it was or toggled whole, bases are done in order, and an ACS is only
// written for a base whose entries were all toggled.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "shelver/shelver.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/reports.h"

namespace bbs::testing {
namespace {

constexpr std::size_t kEntry = file_entry::kSize;
constexpr std::size_t kBase = file_base::kSize;
constexpr std::string_view kAcs = "NEWACS";
constexpr int kBases = 4;

// Four bases: an ordinary one, one whose .DIR is missing, one with a partial record at the end
// of its .DIR, and one whose .DIR lives in its download path.
struct Installation {
  explicit Installation(const TempDir& root) : data(root.Make("DATA")), files(root.Make("FILES")) {
    std::vector<FileBaseRecord> bases;
    const char* dir_names[kBases] = {"ONE", "TWO", "THREE", "FOUR"};
    for (int b = 0; b < kBases; ++b) {
      std::string image = Pattern(kBase, static_cast<unsigned>(b * 5));
      FileBaseRecord base = FileBaseRecord::Decode(std::as_bytes(std::span(image)));
      base.set_name("Base " + std::to_string(b + 1));
      base.set_dir_name(dir_names[b]);
      base.set_download_path(files.string() + "/");
      base.set_flags(b == 3 ? 0x04 : 0x00);
      base.set_acs("old");
      bases.push_back(base);
    }
    WriteRecords(data / "FBASES.DAT", bases);
    WriteFile(DirPath(1), Entries(1, 6));
    WriteFile(DirPath(3), Entries(3, 4) + Pattern(77, 1));
    WriteFile(DirPath(4), Entries(4, 5));
  }

  static std::string Entries(int base, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += Pattern(kEntry, static_cast<unsigned>(base * 40 + i));
    return bytes;
  }

  std::filesystem::path DirPath(int base) const {
    static const char* names[kBases] = {"ONE.DIR", "TWO.DIR", "THREE.DIR", "FOUR.DIR"};
    return (base == 4 ? files : data) / names[base - 1];
  }

  std::string ReadDir(int base) const {
    return std::filesystem::exists(DirPath(base)) ? ReadFile(DirPath(base)) : std::string();
  }

  std::filesystem::path data;
  std::filesystem::path files;
};

// How many leading whole records of `after` are `before`'s toggled, when every later byte is as
// it was; -1 when the file is damaged in any other way.
int ToggledPrefix(const std::string& before, const std::string& after) {
  if (after.size() != before.size()) return -1;
  std::size_t records = before.size() / kEntry;
  std::size_t toggled = 0;
  while (toggled < records) {
    std::size_t at = toggled * kEntry;
    std::string expected = before.substr(at, kEntry);
    expected[135] = static_cast<char>(expected[135] ^ 2);
    if (after.compare(at, kEntry, expected) != 0) break;
    ++toggled;
  }
  std::size_t rest = toggled * kEntry;
  if (after.compare(rest, std::string::npos, before, rest) != 0) return -1;
  return static_cast<int>(toggled);
}

struct Variant {
  const char* name;
  HostOp op;
  int err;
  int short_write;
  int number;  // the failure number the report must show; 0: depends on the call
};

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

class ShelverFaultTest : public ::testing::TestWithParam<Variant> {};

TEST_P(ShelverFaultTest, NoFailureDamagesARecord) {
  const Variant& variant = GetParam();
  bool completed = false;
  for (int nth = 1; nth <= 300 && !completed; ++nth) {
    SCOPED_TRACE(::testing::Message() << variant.name << ", call " << nth);
    TempDir root;
    Installation bbs(root);
    std::string fbases_before = ReadFile(bbs.data / "FBASES.DAT");
    std::string dirs_before[kBases + 1];
    for (int b = 1; b <= kBases; ++b) dirs_before[b] = bbs.ReadDir(b);

    PosixHost real;
    FaultHost host(real);
    host.AddRule({.op = variant.op,
                  .nth = nth,
                  .err = variant.err,
                  .from_then_on = false,
                  .path_contains = root.str(),
                  .short_write = variant.short_write});
    InProcessResult run = RunInProcess(
        RunShelver, host, {"1-" + std::to_string(kBases), bbs.data.string(), std::string(kAcs)});
    completed = host.failures() == 0;
    // Closing or removing the journal, or releasing the lock, at the end of a run whose work
    // is done: the run may pass over it.
    bool housekeeping = host.failed_paths().size() == 1 &&
                        (host.failed_paths()[0].ends_with("BBSTOOLS.JNL") ||
                         host.failed_paths()[0].ends_with(FaultHost::kLockSuffix));

    if (completed) {
      EXPECT_EQ(run.exit_code, 0) << run.console;
    }
    if (run.exit_code == 0) {
      // A failed look-up may only make a check answer "other", and the run goes on.
      EXPECT_TRUE(completed || variant.number == 0 || housekeeping);
      EXPECT_EQ(run.standard_output, "");
    } else if (run.exit_code == 1) {
      // A failed directory read or look-up can make a check answer "not found": a stop.
      EXPECT_EQ(variant.number, 0);
      EXPECT_EQ(run.standard_output, "");
    } else {
      ASSERT_EQ(ReportedFailure(run.standard_output), run.exit_code)
          << run.standard_output << run.console;
      if (variant.number != 0) {
        EXPECT_EQ(run.exit_code, variant.number);
      }
    }

    // FBASES.DAT: the first bases carry the new ACS, the others are as they were. The ACS is
    // a base's last step, so it tells which bases were done.
    std::string fbases = ReadFile(bbs.data / "FBASES.DAT");
    ASSERT_EQ(fbases.size(), fbases_before.size());
    int whole = 0;
    for (int b = 1; b <= kBases; ++b) {
      SCOPED_TRACE(b);
      std::string before = fbases_before.substr(static_cast<std::size_t>(b - 1) * kBase, kBase);
      std::string after = fbases.substr(static_cast<std::size_t>(b - 1) * kBase, kBase);
      std::string with_acs = before;
      with_acs[file_base::kAcsOffset] = static_cast<char>(kAcs.size());
      with_acs.replace(file_base::kAcsOffset + 1, kAcs.size(), kAcs);
      if (after == with_acs && whole == b - 1) {
        ++whole;
      } else {
        EXPECT_EQ(after, before) << "a damaged base record, or an ACS out of order";
      }
    }
    // Bases done have every entry toggled; the one in hand was put back, and it and the later
    // ones are untouched.
    for (int b = 1; b <= kBases; ++b) {
      SCOPED_TRACE(b);
      int toggled = ToggledPrefix(dirs_before[b], bbs.ReadDir(b));
      ASSERT_GE(toggled, 0) << "a damaged .DIR file";
      int records = static_cast<int>(dirs_before[b].size() / kEntry);
      if (b <= whole) {
        EXPECT_EQ(toggled, records);
      } else {
        EXPECT_EQ(bbs.ReadDir(b), dirs_before[b]);
      }
    }
    if (whole >= 2) {
      EXPECT_TRUE(std::filesystem::exists(bbs.DirPath(2)));
    }
    if (whole < 2) {
      EXPECT_FALSE(std::filesystem::exists(bbs.DirPath(2)));
    }
    EXPECT_FALSE(std::filesystem::exists(bbs.data / "BBSTOOLS.JNL") && !housekeeping);
    if (run.exit_code == 0) {
      EXPECT_EQ(whole, kBases);
      EXPECT_EQ(ToggledPrefix(dirs_before[3], bbs.ReadDir(3)), 4);
      EXPECT_EQ(bbs.ReadDir(3).substr(4 * kEntry), Pattern(77, 1));
      EXPECT_TRUE(std::filesystem::exists(bbs.DirPath(2)));
      EXPECT_FALSE(std::filesystem::exists(bbs.data / "FOUR.DIR"));
    }
  }
  EXPECT_TRUE(completed) << "the run never got through";
}

INSTANTIATE_TEST_SUITE_P(
    EveryHostCall, ShelverFaultTest,
    ::testing::Values(Variant{"open, too many files", HostOp::kOpen, EMFILE, -1, 4},
                      Variant{"open, access denied", HostOp::kOpen, EACCES, -1, 5},
                      Variant{"read, I/O error", HostOp::kRead, EIO, -1, 162},
                      Variant{"write, disk full", HostOp::kWrite, ENOSPC, -1, 101},
                      Variant{"write, disk full after 140 bytes", HostOp::kWrite, ENOSPC, 140, 101},
                      Variant{"write, disk full after 60 bytes", HostOp::kWrite, ENOSPC, 60, 101},
                      Variant{"write, file too large", HostOp::kWrite, EFBIG, -1, 101},
                      Variant{"write, read-only file system", HostOp::kWrite, EROFS, -1, 5},
                      Variant{"size, I/O error", HostOp::kSize, EIO, -1, 162},
                      Variant{"close, I/O error", HostOp::kClose, EIO, -1, 162},
                      Variant{"directory read, I/O error", HostOp::kList, EIO, -1, 0},
                      Variant{"directory read, access denied", HostOp::kList, EACCES, -1, 0},
                      Variant{"look-up, I/O error", HostOp::kStat, EIO, -1, 0}),
    [](const ::testing::TestParamInfo<Variant>& param) {
      std::string name;
      for (const char* c = param.param.name; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name;
    });

// The disk fills up while base 3's entries are written back: bases 1 and 2 stay done with
// their ACS written, base 3's records stay whole (the torn write stopped before any status
// byte), and base 4 is not touched.
TEST(ShelverFaultTest, ADiskFullHalfwayKeepsTheBasesAlreadyDone) {
  TempDir root;
  Installation bbs(root);
  std::string fbases_before = ReadFile(bbs.data / "FBASES.DAT");
  std::string three_before = bbs.ReadDir(3);
  std::string four_before = bbs.ReadDir(4);
  PosixHost real;
  FaultHost host(real);
  host.AddRule({.op = HostOp::kWrite,
                .nth = 1,
                .err = ENOSPC,
                .from_then_on = true,
                .path_contains = "THREE.DIR",
                .short_write = 100});
  InProcessResult run = RunInProcess(RunShelver, host, {"1-4", bbs.data.string(), "NEWACS"});
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_TRUE(run.standard_output.starts_with("Runtime error 101 at ")) << run.standard_output;
  EXPECT_EQ(WithoutEndLines(run.console),
            "SHELVER v1.01 : Toggles the offline status of files in Renegade file bases - "
            "Quillbrook Ltd.\n"
            "  Freeware for Renegade sysops, from the Quillbrook Ltd. toolbox\n"
            "\n"
            "Area 1: Base 1 Processing... Done.\n"
            "Area 2: Base 2 Processing... Done.\n"
            "Area 3: Base 3 Processing... \n"
            "Could not write " +
                (bbs.data / "THREE.DIR").string() + ": No space left on device\n");
  EXPECT_EQ(bbs.ReadDir(3), three_before);
  EXPECT_EQ(bbs.ReadDir(4), four_before);
  std::string fbases = ReadFile(bbs.data / "FBASES.DAT");
  EXPECT_EQ(fbases.substr(2 * kBase), fbases_before.substr(2 * kBase));
  for (std::size_t b = 0; b < 2; ++b) {
    EXPECT_EQ(
        FileBaseRecord::Decode(std::as_bytes(std::span(fbases.data() + b * kBase, kBase))).acs(),
        "NEWACS");
  }
}

}  // namespace
}  // namespace bbs::testing
