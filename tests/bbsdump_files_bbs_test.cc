// bbsdump --files-bbs end to end: a base imported by the real ROMFILER or ECHOFILER, written
// out as a listing by the real bbsdump, and imported again into a fresh installation gives the
// same entries; FBASES.DAT's bases as one list for callers, --since, and damaged input.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

// Runs one of the built programs without a terminal and waits for its result. The locale is fixed
// to UTF-8, so what is expected does not depend on the machine's own settings.
ProcessResult Start(const std::string& program, const std::vector<std::string>& arguments) {
  ProcessOptions options;
  options.terminal = false;
  options.env.emplace("LC_ALL", "C.UTF-8");
  return RunProcess(ProgramPath(program), arguments, options);
}

// What an import keeps of a listed file.
struct Kept {
  // Only what a listing can carry is compared. Size, date, uploader and the number of the extended
  // record are left out, so two imports can be equal even where those differ.
  std::string name;
  std::string description;
  std::vector<std::string> extended;  // none: no ExtendedRecord
  bool operator==(const Kept&) const = default;
};

// Lets a failed comparison print the entries themselves, parted by bars, instead of their raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Kept& kept) {
  out << "{" << kept.name << " | " << kept.description;
  for (const std::string& line : kept.extended) out << " | " << line;
  return out << "}";
}

// Reads a .DIR file and follows each entry's pointer into EXTENDED.DAT, keeping the order of the
// entries. Since the order is part of the comparison, two imports that hold the same files in
// another order are not equal.
std::vector<Kept> KeptIn(const fs::path& dir, const fs::path& extended_dat) {
  const std::vector<ExtendedRecord> extended = ReadRecords<ExtendedRecord>(extended_dat);
  std::vector<Kept> kept;
  for (const FileEntryRecord& entry : ReadRecords<FileEntryRecord>(dir)) {
    Kept one{entry.file_name(), entry.description(), {}};
    if (entry.extended() >= 0) {
      // A pointer past the end of EXTENDED.DAT makes at() throw, which fails the test instead of
      // reading beyond the vector.
      const ExtendedRecord& record = extended.at(static_cast<std::size_t>(entry.extended()));
      // Blank lines are taken too, so an entry with an all-blank extended record differs from an
      // entry with none, whose list stays empty.
      for (std::size_t i = 0; i < extended::kLineCount; ++i) one.extended.push_back(record.line(i));
    }
    kept.push_back(std::move(one));
  }
  return kept;
}

// Two installations, A and B, whose one base has the same download folder.
struct TwoInstallations {
  // Must stay the first member: the folders below are made by dir.Make() in their own
  // initialisers, and members are initialised in the order they are declared.
  TempDir dir;
  fs::path files = dir.Make("FILES");
  fs::path a = dir.Make("A/DATA");
  fs::path b = dir.Make("B/DATA");
  explicit TwoInstallations(std::uint8_t flags) {
    for (const fs::path& data : {a, b}) {
      // Both installations get the same base and folder. A listing written from A can therefore
      // replace FILES.BBS in that folder and be imported by B.
      WriteRecords(data / "FBASES.DAT",
                   std::vector{MakeBase("Files", "FILES", files.string() + "/", flags)});
      // Record 0 holds no user, so The Sysop is user 1.
      WriteRecords(data / "USERS.DAT", std::vector{MakeUser(""), MakeUser("The Sysop")});
      // The file is there but holds no record, so extended lines found after an import can only
      // have come from that import.
      WriteFile(data / "EXTENDED.DAT", "");
    }
  }
  void PutFiles(const std::vector<std::string>& names) const {
    for (const std::string& name : names) WriteFile(files / name, "bytes of " + name);
  }
};

// The listing goes through ROMFILER into A, out through bbsdump, and through ROMFILER again into
// B. What the first import cuts or drops is already gone from A, so A and B can be compared
// exactly although A differs from the text it was given.
TEST(BbsdumpFilesBbsTest, RomfilerReadsTheCdListingBackToTheSameEntries) {
  TwoInstallations bbs(file_base::kFlagCdRom);
  bbs.PutFiles(
      {"GAME.ZIP", "TOOL.EXE", "README", "NODESC.TXT", "LONG.ZIP", "FIVE.ZIP", "CAFE.ZIP", "A.B"});
  // The lines cover the odd shapes a CD listing can have: continuation lines with and without
  // blanks after the mark, extra blanks around a description, a name without an extension, a tab
  // and no description, a description of 70 characters, more continuation lines than are kept, and
  // bytes above 127.
  WriteFile(bbs.files / "FILES.BBS",
            "GAME.ZIP     A game for two players\r\n"
            " >           with a level editor\r\n"
            " >and no blank\r\n"
            "TOOL.EXE       two blanks before this one  \r\n"
            "README       No extension at all\r\n"
            "NODESC.TXT\t\r\n"
            "NODESC.TXT   \r\n"
            "LONG.ZIP     " +
                std::string(70, 'x') +
                "\r\n"
                "FIVE.ZIP     Five continuation lines, four kept\r\n"
                " >1\r\n >2\r\n >3\r\n >4\r\n >5\r\n"
                "CAFE.ZIP     Caf\x82 au lait\r\n"
                " >\x82t\x82\r\n"
                "A.B          A short name\r\n");
  ASSERT_EQ(Start("romfiler", {"1", "0", bbs.a.string(), "1"}).exit_code, 0);
  const std::vector<Kept> first = KeptIn(bbs.a / "FILES.DIR", bbs.a / "EXTENDED.DAT");
  // Nine lines of the listing begin with a name, but NODESC.TXT is there twice and gives one
  // entry, hence eight. The count also matters for the last check: two imports that kept nothing
  // would compare equal.
  ASSERT_EQ(first.size(), 8u);

  // Without a value, --files-bbs writes the CD form, with each extended line on a line of its own
  // after \" >\".
  ProcessResult dump = Start("bbsdump", {"--files-bbs", (bbs.a / "FILES.DIR").string()});
  ASSERT_EQ(dump.exit_code, 0) << dump.console;
  EXPECT_EQ(dump.console, "");
  // The bytes as stored, CR LF ends, the description from the 14th character.
  EXPECT_TRUE(
      dump.standard_output.starts_with("GAME.ZIP     A game for two players\r\n"
                                       " >           with a level editor\r\n"
                                       " >and no blank\r\n"))
      << dump.standard_output;
  // Byte 0x82 has to come out unchanged although the locale is UTF-8. Turned into UTF-8 it would
  // be two bytes, and the second import would store another description.
  EXPECT_NE(dump.standard_output.find("CAFE.ZIP     Caf\x82 au lait\r\n >\x82t\x82\r\n"),
            std::string::npos);
  // Replaces the listing that A was made from, so that B is built from bbsdump's text alone.
  WriteFile(bbs.files / "FILES.BBS", dump.standard_output);
  ASSERT_EQ(Start("romfiler", {"1", "0", bbs.b.string(), "1"}).exit_code, 0);
  EXPECT_EQ(KeptIn(bbs.b / "FILES.DIR", bbs.b / "EXTENDED.DAT"), first);
}

// The same round trip in the echo form, where a file has a single line and a long description runs
// on into the first extended line instead of continuation lines.
TEST(BbsdumpFilesBbsTest, EchofilerReadsTheEchoListingBackToTheSameEntries) {
  TwoInstallations bbs(0);
  bbs.PutFiles({"SHORT.ZIP", "EXACT.ZIP", "SPLIT.ZIP", "CUT.ZIP", "BLANK.ZIP", "EMPTY.ZIP"});
  // The texts are measured against a description of 54 characters. EXACT just fills it; SPLIT has
  // 20 more, which go to the first extended line; CUT has 54, then 50, then the 7 of \"dropped\".
  const std::string exact(54, 'e');
  const std::string split = std::string(54, 's') + "the rest of the line";
  const std::string cut = std::string(54, 'c') + std::string(50, 'd') + "dropped";
  // The description begins at the 15th character, one later than in the CD form: SHORT.ZIP is 9
  // characters and 5 blanks follow. BLANK.ZIP has 6 blanks after it, so the sixth belongs to its
  // description.
  WriteFile(bbs.files / "FILES.BBS",
            "SHORT.ZIP     A short one\r\n"
            "EXACT.ZIP     " +
                exact +
                "\r\n"
                "SPLIT.ZIP     " +
                split +
                "\r\n"
                "CUT.ZIP       " +
                cut +
                "\r\n"
                "BLANK.ZIP      one blank kept before this\r\n"
                "EMPTY.ZIP \r\n");
  ASSERT_EQ(Start("echofiler", {"1", "0", bbs.a.string(), "1"}).exit_code, 0);
  const std::vector<Kept> first = KeptIn(bbs.a / "FILES.DIR", bbs.a / "EXTENDED.DAT");
  ASSERT_EQ(first.size(), 6u);
  // SPLIT.ZIP is the third name in the listing. This shows that the line was really split at 54;
  // if the rest had been lost, both imports could lose it alike and the last comparison would not
  // notice.
  ASSERT_EQ(first[2].extended.at(0), "the rest of the line");

  ProcessResult dump = Start("bbsdump", {"--files-bbs=echo", (bbs.a / "FILES.DIR").string()});
  ASSERT_EQ(dump.exit_code, 0) << dump.console;
  // One line a file, the description and its first extended line joined.
  EXPECT_NE(dump.standard_output.find("SPLIT.ZIP     " + split + "\r\nCUT.ZIP"), std::string::npos)
      << dump.standard_output;
  WriteFile(bbs.files / "FILES.BBS", dump.standard_output);
  ASSERT_EQ(Start("echofiler", {"1", "0", bbs.b.string(), "1"}).exit_code, 0);
  EXPECT_EQ(KeptIn(bbs.b / "FILES.DIR", bbs.b / "EXTENDED.DAT"), first);
}

// Makes an entry with only the fields that matter to a listing. The date is stored just as given,
// so a test can use either separator or leave it empty. Without a pointer the entry has no
// extended lines.
FileEntryRecord Dated(std::string_view name, std::string_view description, std::string_view date,
                      std::int32_t extended = file_entry::kNoExtended) {
  FileEntryRecord entry = MakeEntry(name);
  entry.set_description(description);
  entry.set_upload_date(date);
  entry.set_extended(extended);
  return entry;
}

// Fills the record from its first line on; lines not given stay as a new record has them.
ExtendedRecord Lines(std::vector<std::string_view> lines) {
  ExtendedRecord record;
  for (std::size_t i = 0; i < lines.size(); ++i) record.set_line(i, lines[i]);
  return record;
}

// Four bases: one in the data path, one whose .DIR file is in its download folder (flag 4),
// one without a .DIR file, one whose entries are all old.
struct Board {
  // Declared first because the two folders after it are made inside it.
  TempDir dir;
  fs::path data = dir.Make("DATA");
  fs::path uploads = dir.Make("UP");
  Board() {
    // Flag 32 marks a CD-ROM base, and flag 4 puts the .DIR file in the download folder. The D:
    // paths need not exist, as those bases have their .DIR files in the data path.
    WriteRecords(data / "FBASES.DAT",
                 std::vector{MakeBase("Utilities", "UTILS", "D:\\UTILS\\", 32),
                             MakeBase("Uploads", "NEWUP", uploads.string() + "/", 4),
                             MakeBase("Never imported", "NONE", "D:\\NONE\\", 32),
                             MakeBase("Old things", "OLD", "D:\\OLD\\", 32)});
    // The first entry points to record 0 of EXTENDED.DAT, the second to none. Their dates lie on
    // either side of New Year 2027, so a comparison by month and day alone would put them in the
    // wrong order.
    WriteRecords(data / "UTILS.DIR",
                 std::vector{Dated("PKZ204G .EXE", "PKZIP 2.04g", "01\\15\\27", 0),
                             Dated("LIST    .ZIP", "LIST viewer", "12\\31\\26")});
    // The date here has slashes where the other bases have backslashes, and both must be
    // understood. The empty date belongs to no day, so --since has to leave that entry out and say
    // so.
    WriteRecords(uploads / "NEWUP.DIR", std::vector{Dated("NEW     .ZIP", "New today", "01/02/27"),
                                                    Dated("UNDATED .ZIP", "No date", "")});
    WriteRecords(data / "OLD.DIR", std::vector{Dated("ANCIENT .ARC", "From 1994", "03\\15\\94")});
    // The blank that begins a stored line is not written after \" >\" in the CD form, but in the
    // echo form it is what parts the line from the description.
    WriteRecords(data / "EXTENDED.DAT", std::vector{Lines({" Compresses files.", " Shareware."})});
  }
};

TEST(BbsdumpFilesBbsTest, FileBasesListEveryBaseUnderItsNameAndSinceKeepsTheNewer) {
  Board bbs;
  const std::string fbases = (bbs.data / "FBASES.DAT").string();
  struct Case {
    std::vector<std::string> options;
    std::string listing;
    std::string console;
  };
  // Bases keep their numbers from FBASES.DAT: the third has no .DIR file and is passed over, so
  // the list goes from 2 to 4. A base with no entry left after --since loses its heading too. In
  // the last case ANCIENT.ARC, of 15 March 1994, is one day too old.
  const std::vector<Case> cases = {
      {{"--files-bbs"},
       "Base 1: Utilities\r\n"
       "PKZ204G.EXE  PKZIP 2.04g\r\n >Compresses files.\r\n >Shareware.\r\n"
       "LIST.ZIP     LIST viewer\r\n"
       "\r\nBase 2: Uploads\r\n"
       "NEW.ZIP      New today\r\n"
       "UNDATED.ZIP  No date\r\n"
       "\r\nBase 4: Old things\r\n"
       "ANCIENT.ARC  From 1994\r\n",
       ""},
      // The day itself is kept; a date of two digits for the year is 1980 to 2079.
      {{"--since=2027-01-02", "--files-bbs=echo"},
       "Base 1: Utilities\r\n"
       "PKZ204G.EXE   PKZIP 2.04g Compresses files. Shareware.\r\n"
       "\r\nBase 2: Uploads\r\n"
       "NEW.ZIP       New today\r\n",
       "bbsdump: " + (bbs.uploads / "NEWUP.DIR").string() +
           ": 1 entry with no date as MM/DD/YY, left out by --since\n"},
      {{"--files-bbs", "--since", "1994-03-16"},
       "Base 1: Utilities\r\n"
       "PKZ204G.EXE  PKZIP 2.04g\r\n >Compresses files.\r\n >Shareware.\r\n"
       "LIST.ZIP     LIST viewer\r\n"
       "\r\nBase 2: Uploads\r\n"
       "NEW.ZIP      New today\r\n",
       "bbsdump: " + (bbs.uploads / "NEWUP.DIR").string() +
           ": 1 entry with no date as MM/DD/YY, left out by --since\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.options[0]);
    std::vector<std::string> arguments = test.options;
    arguments.push_back(fbases);
    ProcessResult run = Start("bbsdump", arguments);
    // Entries left out for want of a date are named on the console, but that is no failure.
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(run.standard_output, test.listing);
    EXPECT_EQ(run.console, test.console);
  }
  // One .DIR file alone has no heading.
  ProcessResult one =
      Start("bbsdump", {"--files-bbs", "--since=2027-01-15", (bbs.data / "UTILS.DIR").string()});
  EXPECT_EQ(one.exit_code, 0) << one.console;
  // PKZ204G.EXE is dated on the very day asked for and stays; LIST.ZIP, of 31 December 2026, goes.
  EXPECT_EQ(one.standard_output,
            "PKZ204G.EXE  PKZIP 2.04g\r\n >Compresses files.\r\n >Shareware.\r\n");
}

// What the listing lacks is said, and exits 1; every entry that can be is still written.
TEST(BbsdumpFilesBbsTest, DamagedInputIsListedAsFarAsItGoesAndSaysWhatIsMissing) {
  TempDir dir;
  const fs::path data = dir.Make("DATA");
  // Both entries have a pointer. With one record in EXTENDED.DAT, pointer 0 is good and pointer 5
  // names nothing.
  const std::string entries =
      Bytes(Dated("GAME    .ZIP", "A game", "01\\02\\27", 0).bytes()) +
      Bytes(Dated("DANGLE  .ZIP", "Points past the end", "01\\02\\27", 5).bytes());
  const std::string game = "GAME.ZIP     A game\r\n";
  struct Case {
    std::string name;
    std::string dir_bytes;
    bool extended_there;
    std::string listing;
    std::string console;
  };
  const std::string dir_path = (data / "GAMES.DIR").string();
  const std::string extended_path = (data / "EXTENDED.DAT").string();
  // An entry takes 146 bytes, so the truncated file has one whole entry and 100 bytes of the next,
  // which start at byte 146. In the last case both entries lose their lines, and they are reported
  // together in one message with their count.
  const std::vector<Case> cases = {
      {"truncated .DIR file", entries.substr(0, file_entry::kSize + 100), true,
       game + " > Its line\r\n",
       "bbsdump: " + dir_path + ": a partial record at byte 146: 100 of 146 bytes, not listed\n"},
      {"dangling pointer", entries, true,
       game + " > Its line\r\nDANGLE.ZIP   Points past the end\r\n",
       "bbsdump: " + dir_path +
           ": entry 1 (DANGLE.ZIP): its extended pointer 5 names no record of " + extended_path +
           " (1 records); written without extended lines\n"},
      {"missing EXTENDED.DAT", entries, false, game + "DANGLE.ZIP   Points past the end\r\n",
       "bbsdump: " + dir_path +
           ": 2 entries point into EXTENDED.DAT, which is not there; written without extended "
           "lines\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    WriteFile(data / "GAMES.DIR", test.dir_bytes);
    // Clears what the case before left behind. On the first round there is nothing to remove,
    // which fs::remove reports by its result and not by throwing.
    fs::remove(data / "EXTENDED.DAT");
    if (test.extended_there)
      WriteRecords(data / "EXTENDED.DAT", std::vector{Lines({"  Its line"})});
    // The stored line begins with two blanks. The first is taken up by the continuation mark, so
    // one remains after \" >\" in the expected text.
    ProcessResult run = Start("bbsdump", {"--files-bbs", dir_path});
    // The exit code is 1 although a listing was written, so a script that uses the listing can
    // tell that it is not complete.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.standard_output, test.listing);
    EXPECT_EQ(run.console, test.console);
  }
  ProcessResult missing = Start("bbsdump", {"--files-bbs", (data / "NONE.DIR").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.console, "bbsdump: " + (data / "NONE.DIR").string() + ": file not found\n");
}

// A .DIR file is outside input: a CR, a LF or a Ctrl-Z in a name, a description or an extended
// line ends no line of the listing nor the listing itself, so that ROMFILER reads back the
// entries the base holds and no line a description planted.
TEST(BbsdumpFilesBbsTest, LineBreaksInTheBaseAreNotWrittenAsLinesOfTheListing) {
  TwoInstallations bbs(file_base::kFlagCdRom);
  bbs.PutFiles({"GAME.ZIP", "EVIL.EXE", "LAST.ZIP"});
  // Each entry tries another way to break the listing: a description with a CR LF and a whole
  // planted line, a name with an LF in it and a description that ends in Ctrl-Z, and a harmless
  // last entry that must still be reached.
  WriteRecords(bbs.a / "FILES.DIR",
               std::vector{Dated("GAME    .ZIP", "A game\r\nEVIL.EXE     planted", "01/02/27", 0),
                           Dated("EVIL\n   .EXE", "Stops here\x1a", "01/02/27"),
                           Dated("LAST    .ZIP", "The last one", "01/02/27")});
  // A lone CR in an extended line, followed by text that looks like a file's own line.
  WriteRecords(bbs.a / "EXTENDED.DAT", std::vector{Lines({" one\rEVIL.EXE  two"})});
  for (const char* form : {"--files-bbs", "--files-bbs=echo"}) {
    SCOPED_TRACE(form);
    ProcessResult dump = Start("bbsdump", {form, (bbs.a / "FILES.DIR").string()});
    ASSERT_EQ(dump.exit_code, 0) << dump.console;
    const std::string& out = dump.standard_output;
    // DOS programs take Ctrl-Z for the end of a text, so one left in the listing would hide every
    // entry after it.
    EXPECT_EQ(out.find('\x1a'), std::string::npos) << out;
    std::vector<std::string> starts;  // the names that begin the listing's lines
    // Walks the listing line by line. It stops at the first CR or LF, whichever comes, and
    // requires CR LF there, so a break of one character fails instead of being skipped. A last
    // line without an end fails too, which also keeps the loop from going on with npos.
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t end = out.find_first_of("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      ASSERT_EQ(out.compare(end, 2, "\r\n"), 0) << "a lone line break at byte " << end;
      const std::string line = out.substr(at, end - at);
      // Continuation lines are passed over, as they name no file. In the other lines the name ends
      // at the first blank.
      if (!line.starts_with(" >")) starts.push_back(line.substr(0, line.find(' ')));
      at = end + 2;
    }
    // Three entries in the base, three lines that begin with a name, in both forms.
    EXPECT_EQ(starts.size(), 3u) << out;
    // Neither the planted text nor the second entry may give this name. That entry's LF must
    // therefore not simply vanish, or its name would be listed as EVIL.EXE.
    EXPECT_TRUE(std::find(starts.begin(), starts.end(), "EVIL.EXE") == starts.end()) << out;
    EXPECT_EQ(starts.back(), "LAST.ZIP") << out;
  }
  // Nor a base's name, in the list of every base.
  WriteRecords(bbs.a / "FBASES.DAT",
               std::vector{MakeBase("Files\r\nEVIL.EXE  x", "FILES", bbs.files.string() + "/", 0)});
  ProcessResult every = Start("bbsdump", {"--files-bbs", (bbs.a / "FBASES.DAT").string()});
  ASSERT_EQ(every.exit_code, 0) << every.console;
  // The CR and the LF of the base's name have each become a blank, hence the two blanks after
  // \"Files\". The heading stays one line, and the first entry follows it directly.
  EXPECT_TRUE(every.standard_output.starts_with("Base 1: Files  EVIL.EXE  x\r\nGAME.ZIP"))
      << every.standard_output;
}

// The files given exist and are sound, so the options alone are at fault in each case.
TEST(BbsdumpFilesBbsTest, OptionsThatDoNotGoTogetherAreUsageErrors) {
  TempDir dir;
  const fs::path data = dir.Make("DATA");
  WriteRecords(data / "GAMES.DIR", std::vector{Dated("GAME    .ZIP", "A game", "01\\02\\27")});
  WriteRecords(data / "USERS.DAT", std::vector{MakeUser("")});
  const std::string games = (data / "GAMES.DIR").string();
  // 2027-02-30 has the right form but is no real day, while 27-01-02 lacks the century: the
  // two-digit years that .DIR files hold are not accepted on the command line. In the last case
  // the value is missing altogether.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--files-bbs=xml", games}, "unknown listing form 'xml' (cd or echo)"},
      {{"--files-bbs", "--since=2027-02-30", games},
       "'2027-02-30' is not a day of the calendar as YYYY-MM-DD"},
      {{"--files-bbs", "--since=27-01-02", games},
       "'27-01-02' is not a day of the calendar as YYYY-MM-DD"},
      {{"--since=2027-01-02", games}, "--since goes with --files-bbs"},
      {{"--files-bbs", "--json", games}, "--files-bbs writes a listing, not JSON"},
      {{"--files-bbs", (data / "USERS.DAT").string()},
       "--files-bbs goes with a .DIR file or FBASES.DAT"},
      {{"--files-bbs", "--since"}, "option '--since' needs a value"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(message);
    ProcessResult run = Start("bbsdump", arguments);
    // Exit code 2 stands for a wrong command line and 1 for input that could not be read in full.
    // Standard output must be empty, so the options have to be checked before any of the listing
    // is written.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(run.console,
              "bbsdump: " + message + "\nTry 'bbsdump --help' for more information.\n");
  }
}

}  // namespace
}  // namespace bbs::testing
