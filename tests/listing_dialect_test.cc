// ROMFILER and ECHOFILER with --listing=indented and with the default format, run as a user runs
// them (the real programs under a pseudo-terminal) on the same listing: the entries, extended
// descriptions and console each format gives.

#include <gtest/gtest.h>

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

// The example and the edge cases that matter, in one listing: continuation lines before
// the first entry, size-date-time and date-time-size orders, pipes, tabs, a description that is
// only a date, an entry line with no description and no continuation, a missing file with
// continuation lines, more than four continuation lines, a long description, blank lines.
constexpr std::string_view kListing =
    "    a continuation line before any entry\r\n"
    "2ALL.ZIP  12/15/2010 06:34 PM  11258 Bytes\r\n"
    "                                 2all v1.00\r\n"
    "                                 The premise behind this program is simple,\r\n"
    "                                 everyone has their favorite archiving program\r\n"
    "FOO.ZIP   Foo, a program for bars\r\n"
    "                               | with a pipe before each continuation line\r\n"
    "\r\n"
    "DATED.ZIP 01-02-99\r\n"
    "\t\tOnly a date on the entry line\r\n"
    "\t|\ta tab after the pipe\r\n"
    "BARE.ZIP\r\n"
    "MISSING.ZIP  12345  A file that is not there\r\n"
    "             | its continuation line is ignored\r\n"
    "PCB.ZIP   1234  12-15-10  PCBoard order, 1995 edition\r\n"
    "LONG.ZIP  0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!\r\n"
    "  one\r\n"
    "  two\r\n"
    "   \r\n"
    "  three\r\n"
    "  four\r\n"
    "  five\r\n";

constexpr std::string_view kLong =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!";

class ListingDialectTest : public OneBaseImportTest {
 protected:
  void SetUp() override {
    OneBaseImportTest::SetUp();
    for (const char* name :
         {"2ALL.ZIP", "FOO.ZIP", "DATED.ZIP", "BARE.ZIP", "PCB.ZIP", "LONG.ZIP"}) {
      WriteFile(files_ / name, std::string(300, 'x'));
    }
    WriteFile(files_ / "FILES.BBS", kListing);
  }

  // The entries both importers make of the indented listing before its long description,
  // which each stores its own way.
  static std::vector<Want> FirstEntries() {
    return {
        {"2ALL    .ZIP",
         "2all v1.00",
         {" The premise behind this program is simple,",
          " everyone has their favorite archiving program"}},
        {"FOO     .ZIP", "Foo, a program for bars", {" with a pipe before each continuation line"}},
        {"DATED   .ZIP", "Only a date on the entry line", {" \ta tab after the pipe"}},
        {"BARE    .ZIP", "", {}},
        {"PCB     .ZIP", "PCBoard order, 1995 edition", {}},
    };
  }

  std::string first_dir_;
};

TEST_F(ListingDialectTest, RomfilerReadsTheIndentedDialect) {
  ProcessResult run = Run("romfiler", {"--listing=indented"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  std::vector<Want> want = FirstEntries();
  want.push_back(
      {"LONG    .ZIP", std::string(kLong.substr(0, 60)), {" one", " two", " three", " four"}});
  ExpectEntries(want);
  // The missing file is reported once, at its entry line; nothing else is.
  std::string plain = PlainText(run.console);
  EXPECT_NE(plain.find("File not found - C:\\FILES\\MISSING.ZIP\n"
                       "  -- File not imported into Rengade  "),
            std::string::npos)
      << plain;
  std::size_t count = 0;
  for (std::size_t at = plain.find("File not found"); at != std::string::npos;
       at = plain.find("File not found", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << plain;
  EXPECT_TRUE(fs::exists(files_ / "FILES.BBS"));
}

TEST_F(ListingDialectTest, EchofilerReadsTheIndentedDialect) {
  ProcessResult run = Run("echofiler", {"--listing=indented"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  std::vector<Want> want = FirstEntries();
  // The rest of the description after 54 characters comes first.
  want.push_back({"LONG    .ZIP",
                  std::string(kLong.substr(0, 54)),
                  {std::string(kLong.substr(54)), " one", " two", " three"}});
  ExpectEntries(want);
  std::string plain = PlainText(run.console);
  EXPECT_EQ(plain.find("MISSING"), std::string::npos) << plain;
  EXPECT_NE(plain.find("    PCB.ZIP     "), std::string::npos) << plain;
  EXPECT_FALSE(fs::exists(files_ / "FILES.BBS"));
}

// The default format (given or not) reads the same listing as it always did: every indented
// line is an entry line that names no file, and the descriptions hold dates and sizes.
TEST_F(ListingDialectTest, TheDefaultFormatIsUnchanged) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--listing=renegade"}}) {
    SCOPED_TRACE(options.empty() ? "no option" : options[0]);
    WriteFile(data_ / "EXTENDED.DAT", "");
    fs::remove(data_ / "FILES.DIR");
    ProcessResult run = Run("romfiler", options);
    ASSERT_EQ(run.exit_code, 0) << run.console;
    auto entries = ReadRecords<FileEntryRecord>(data_ / "FILES.DIR");
    ASSERT_EQ(entries.size(), 5u);  // BARE.ZIP, holding no blank, names no file
    EXPECT_EQ(entries[0].description(), "15/2010 06:34 PM  11258 Bytes");  // from column 14
    EXPECT_EQ(entries[2].description(), "02-99");
    std::string plain = PlainText(run.console);
    std::size_t count = 0;
    for (std::size_t at = plain.find("File not found - "); at != std::string::npos;
         at = plain.find("File not found - ", at + 1)) {
      ++count;
    }
    // The 14 indented lines (the blank-only one too), BARE.ZIP and MISSING.ZIP.
    EXPECT_EQ(count, 16u) << plain;
    if (options.empty()) {
      // Kept to compare: the same run with the option given writes the same bytes.
      first_dir_ = ReadFile(data_ / "FILES.DIR");
    } else {
      EXPECT_EQ(ReadFile(data_ / "FILES.DIR"), first_dir_);
    }
  }
}

// A listing written on the host ends its lines with a line feed alone: read in either format by
// either program, it gives exactly the entries and extended descriptions of the same listing
// with CR LF, not one entry holding the whole file.
TEST_F(ListingDialectTest, LineFeedsAloneEndLinesInBothFormats) {
  constexpr std::string_view kOwnFormat =
      "2ALL.ZIP     2all v1.00\r\n"
      " > The premise behind this program is simple,\r\n"
      " > everyone has their favorite archiving program\r\n"
      "FOO.ZIP      Foo, a program for bars\r\n"
      "MISSING.ZIP  A file that is not there\r\n"
      " > its continuation line is ignored\r\n"
      "PCB.ZIP      PCBoard\r\n";
  // Every field of every entry and ExtendedRecord but the date stamp.
  auto imported = [this] {
    std::vector<std::string> shown;
    for (const FileEntryRecord& entry : ReadRecords<FileEntryRecord>(data_ / "FILES.DIR")) {
      shown.push_back(entry.file_name() + "|" + entry.description() + "|" +
                      std::to_string(entry.blocks()) + "|" + std::to_string(entry.extended()));
    }
    for (const ExtendedRecord& record : ReadRecords<ExtendedRecord>(data_ / "EXTENDED.DAT")) {
      for (std::size_t line = 0; line < extended::kLineCount; ++line) {
        shown.push_back(record.line(line));
      }
    }
    return shown;
  };
  for (const char* program : {"romfiler", "echofiler"}) {
    for (bool indented : {false, true}) {
      SCOPED_TRACE(std::string(program) + (indented ? " --listing=indented" : ""));
      std::vector<std::string> options;
      if (indented) options.push_back("--listing=indented");
      std::string listing(indented ? kListing : kOwnFormat);
      std::vector<std::string> runs[2];
      for (std::vector<std::string>& run : runs) {
        WriteFile(data_ / "EXTENDED.DAT", "");
        fs::remove(data_ / "FILES.DIR");
        WriteFile(files_ / "FILES.BBS", listing);
        ProcessResult result = Run(program, options);
        ASSERT_EQ(result.exit_code, 0) << result.console;
        EXPECT_EQ(fs::exists(files_ / "FILES.BBS"), std::string_view(program) == "romfiler");
        run = imported();
        // The second run reads the listing with its CR LF pairs made line feeds alone.
        for (std::size_t at = listing.find("\r\n"); at != std::string::npos;
             at = listing.find("\r\n", at)) {
          listing.erase(at, 1);
        }
      }
      EXPECT_GE(runs[0].size(), 3u);  // three files at least
      EXPECT_EQ(runs[1], runs[0]);
    }
  }
}

// An indented listing read in the default format names no file on most of its lines: the run
// says once, after the base, which --listing= reads it. A listing in the program's own format
// gets no such line, its files missing or not, and neither does one read as indented.
TEST_F(ListingDialectTest, AListingThatLooksIndentedIsNamedOnceAfterItsBase) {
  constexpr std::string_view kHint =
      "Most lines of this listing name no file: it looks like an indented listing,\n"
      "which --listing=indented reads.\n";
  const std::string own_format =
      "2ALL.ZIP     2all v1.00\r\n"
      " > The premise behind this program is simple,\r\n"
      " > everyone has their favorite archiving program\r\n"
      " > and one more line\r\n"
      "GONE1.ZIP    missing\r\n"
      "GONE2.ZIP    missing\r\n"
      "GONE3.ZIP    missing\r\n";
  struct Case {
    const char* program;
    std::vector<std::string> options;
    std::string listing;
    bool hint;
  };
  const std::vector<Case> cases = {
      {"romfiler", {}, std::string(kListing), true},
      {"echofiler", {}, std::string(kListing), true},
      {"romfiler", {"--listing=renegade"}, std::string(kListing), true},
      {"romfiler", {"--listing=indented"}, std::string(kListing), false},
      {"echofiler", {"--listing=indented"}, std::string(kListing), false},
      {"romfiler", {}, own_format, false},
      {"echofiler", {}, own_format, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + (c.options.empty() ? "" : c.options[0]) +
                 (c.listing == kListing ? " indented listing" : " own format"));
    WriteFile(data_ / "EXTENDED.DAT", "");
    fs::remove(data_ / "FILES.DIR");
    WriteFile(files_ / "FILES.BBS", c.listing);
    ProcessResult run = Run(c.program, c.options);
    ASSERT_EQ(run.exit_code, 0) << run.console;
    std::string plain = PlainText(run.console);
    const std::size_t at = plain.find(kHint);
    if (!c.hint) {
      EXPECT_EQ(at, std::string::npos) << plain;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << plain;
    EXPECT_EQ(plain.find(kHint, at + 1), std::string::npos) << plain;  // once
    // After the base: ROMFILER's " Done." and ECHOFILER's last progress line come before it,
    // and nothing but the end of the run after it.
    const std::string before = plain.substr(0, at);
    const std::string last_line = before.substr(before.rfind('\n', before.size() - 2) + 1);
    EXPECT_TRUE(std::string_view(c.program) == "romfiler" ? last_line.ends_with(" Done.\n")
                                                          : last_line.starts_with("    2ALL.ZIP"))
        << plain;
    EXPECT_EQ(plain.find("Area", at), std::string::npos) << plain;
  }
}

TEST_F(ListingDialectTest, AnUnknownFormatIsAUsageError) {
  for (const char* program : {"romfiler", "echofiler"}) {
    SCOPED_TRACE(program);
    auto before = Snapshot(tmp_.path());
    ProcessResult run = Run(program, {"--listing=pcboard"});
    EXPECT_EQ(run.exit_code, 1);
    const std::string choices = std::string_view(program) == "romfiler"
                                    ? "--listing=indented or --listing=descript"
                                    : "--listing=indented, --listing=descript or --listing=tic";
    EXPECT_EQ(PlainText(run.console),
              std::string(program) +
                  ": unknown listing format \"pcboard\"; use --listing=renegade (the default), " +
                  choices + "\n");
    // Written before the run: the base list is rewritten by Run itself, nothing else changes.
    auto after = Snapshot(tmp_.path());
    after.erase("BBS/DATA/FBASES.DAT");
    before.erase("BBS/DATA/FBASES.DAT");
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace bbs::testing
