// --skip-existing and --unlisted end to end: ROMFILER and ECHOFILER run as a user runs them, on
// folders built in a temporary directory: files beside a listing that it does not name, folders
// without a listing, files already in a base under another letter case, a listing naming one
// file twice, the names that never get an entry, and second runs that add nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/records.h"
#include "tests/support/archive_maker.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

struct Want {
  std::string name;  // as laid out in the record
  std::uint32_t size;
  std::string description;
  std::int32_t extended = -1;
};

class UnlistedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.Make("BBS/DATA");
    WriteRecords(data_ / "USERS.DAT", std::vector<UserRecord>{MakeUser(""), MakeUser("Sysop")});
    WriteFile(data_ / "EXTENDED.DAT", "");
  }

  fs::path Folder(const std::string& name) { return tmp_.Make(name); }

  ProcessResult Run(const std::string& program, const std::vector<std::string>& options,
                    const std::string& bases = "") {
    std::vector<std::string> arguments = options;
    for (const char* word : {"1", "0", "C:\\BBS\\DATA"}) arguments.push_back(word);
    if (!bases.empty()) arguments.push_back(bases);
    ProcessOptions process;
    process.env["DOS_DRIVE_C"] = tmp_.str();
    ProcessResult run = RunProcess(ProgramPath(program), arguments, process);
    EXPECT_EQ(run.standard_output, "");
    return run;
  }

  static void ExpectEntries(const fs::path& dir, const std::vector<Want>& want,
                            std::size_t from = 0) {
    auto entries = ReadRecords<FileEntryRecord>(dir);
    ASSERT_EQ(entries.size(), from + want.size()) << dir;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const FileEntryRecord& entry = entries[from + i];
      SCOPED_TRACE(want[i].name);
      EXPECT_EQ(entry.file_name(), want[i].name);
      EXPECT_EQ(entry.blocks() * 128u + entry.size_remainder(), want[i].size);
      EXPECT_EQ(entry.description(), want[i].description);
      EXPECT_EQ(entry.extended(), want[i].extended);
      EXPECT_EQ(entry.uploader_name(), "Sysop");
      EXPECT_EQ(entry.status(), 0);
    }
  }

  TempDir tmp_;
  fs::path data_;
};

// Every kind of name a folder may hold, beside a listing: what gets an entry, in which order,
// and what ROMFILER reports. The second run with both options adds nothing at all.
TEST_F(UnlistedTest, RomfilerEntersTheFilesNoListingNamesInTheOrderOfTheirNames) {
  fs::path cd = Folder("CD");
  WriteRecords(data_ / "FBASES.DAT", std::vector<FileBaseRecord>{
                                         MakeBase("CD", "CD", "C:\\CD\\", file_base::kFlagCdRom)});
  // Already in the base, in another letter case than on disk.
  WriteRecords(data_ / "CD.DIR", std::vector<FileEntryRecord>{MakeEntry("old     .zip")});
  WriteFile(cd / "FILES.BBS",
            "GAME.ZIP     A game\r\n"
            " >with a level editor\r\n"
            "TOOL.ZIP     A tool\r\n");
  for (const char* name :
       {"GAME.ZIP", "TOOL.ZIP", "OLD.ZIP", "zeta.zip", "Alpha.ZIP", "beta.txt", "README",
        // never entries: description files, hidden files, names that are
        // not DOS names
        "Descript.Ion", "file_id.diz", "DESC.SDI", ".hidden.zip", "VeryLongName.zip",
        "TWO.DOTS.ZIP", "a b.zip"}) {
    WriteFile(cd / name, std::string(std::string_view(name).size() * 10, 'x'));
  }
  fs::create_directory(cd / "SUBDIR");            // not a regular file
  fs::create_directory(cd / "LONGSUBDIRECTORY");  // nor this, so it is not reported

  ProcessResult run = Run("romfiler", {"--unlisted"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  ExpectEntries(data_ / "CD.DIR",
                {{"GAME    .ZIP", 80, "A game", 0},
                 {"TOOL    .ZIP", 80, "A tool"},
                 {"ALPHA   .ZIP", 90, ""},
                 {"BETA    .TXT", 80, ""},
                 {"README", 60, ""},
                 {"ZETA    .ZIP", 80, ""}},
                1);
  EXPECT_EQ(PlainText(run.console).substr(PlainText(run.console).find("Area ")),
            "Area 1: CD --  Importing...\n"
            "File not found - C:\\CD\\a b.zip\n"
            "  -- File not imported into Rengade  \n"
            "File not found - C:\\CD\\TWO.DOTS.ZIP\n"
            "  -- File not imported into Rengade  \n"
            "File not found - C:\\CD\\VeryLongName.zip\n"
            "  -- File not imported into Rengade   Done.\n"
            " ");

  // The weekly run again over the same CD: nothing is added, the listed files are named.
  const auto before = Snapshot(tmp_.path());
  ProcessResult again = Run("romfiler", {"--skip-existing", "--unlisted"});
  ASSERT_EQ(again.exit_code, 0) << again.console;
  EXPECT_EQ(Snapshot(tmp_.path()), before);
  std::string plain = PlainText(again.console);
  EXPECT_NE(plain.find("Area 1: CD --  Importing...\n"
                       "File already in base - C:\\CD\\GAME.ZIP\n"
                       "File already in base - C:\\CD\\TOOL.ZIP\n"
                       "File not found - C:\\CD\\a b.zip\n"),
            std::string::npos)
      << plain;
}

// A folder's names that DOS cannot hold (characters it does not allow, bytes of 128 or more),
// and the installation's own files in a base whose download folder is the data directory:
// FBASES.DAT, USERS.DAT, EXTENDED.DAT, any base's .DIR file and the journal's name. None gets
// an entry; a name is entered in upper case, as DOS shows it; a link that cannot be followed is
// no file, in ROMFILER as in ECHOFILER.
TEST_F(UnlistedTest, NamesDosCannotHoldAndTheInstallationsOwnFilesAreNeverEntered) {
  const std::vector<std::string> not_dos = {"A\"B.ZIP", "A+B.ZIP", "A;B.ZIP",
                                            "A[1].ZIP", "A|B.ZIP", "CAF\xC3\x89.ZIP"};
  for (const std::string& name : not_dos) WriteFile(data_ / name, "not a DOS name");
  WriteFile(data_ / "newfile.zip", "new file");
  WriteFile(data_ / "GOOD.ZIP", "good");
  WriteRecords(data_ / "Other.Dir", std::vector<FileEntryRecord>{MakeEntry("OTHER   .ZIP")});
  fs::create_symlink("LOOP.ZIP", data_ / "LOOP.ZIP");
  fs::create_symlink("NOWHERE.ZIP", data_ / "DANGLE.ZIP");
  // The run's own journal is in the folder while the folder is read: a file of the journal's
  // name.
  for (const char* program : {"romfiler", "echofiler"}) {
    SCOPED_TRACE(program);
    const bool rom = std::string_view(program) == "romfiler";
    WriteRecords(
        data_ / "FBASES.DAT",
        std::vector<FileBaseRecord>{
            MakeBase("Data", "DATAFILE", "C:\\BBS\\DATA\\", rom ? file_base::kFlagCdRom : 0),
            MakeBase("Other", "OTHER", "C:\\NOWHERE\\", file_base::kFlagCdRom)});
    WriteFile(data_ / "EXTENDED.DAT", "");
    fs::remove(data_ / "DATAFILE.DIR");
    ProcessResult run = Run(program, {"--unlisted"}, "1");
    ASSERT_EQ(run.exit_code, 0) << run.console;
    ExpectEntries(data_ / "DATAFILE.DIR", {{"GOOD    .ZIP", 4, ""}, {"NEWFILE .ZIP", 8, ""}});
    std::string plain = PlainText(run.console);
    if (rom) {
      // The names DOS cannot hold are reported, in the order of the names, as listed ones are.
      std::size_t from = 0;
      for (const std::string& name : not_dos) {
        from = plain.find("File not found - C:\\BBS\\DATA\\" + name.substr(0, 4), from);
        EXPECT_NE(from, std::string::npos) << name << "\n" << plain;
      }
      EXPECT_EQ(plain.find("LOOP"), std::string::npos) << plain;
    } else {
      EXPECT_NE(plain.find("    GOOD.ZIP     \r    NEWFILE.ZIP     \r\n"), std::string::npos)
          << plain;
    }
    // The BBS's own files were left alone.
    EXPECT_EQ(ReadRecords<FileEntryRecord>(data_ / "Other.Dir").size(), 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "BBSTOOLS.JNL")));
  }
}

// A base first imported by the DOS ROMFILER holds its names in that program's layout: "README"
// as "        ADME", "FOO.7Z" as "FOO     O.7Z", "A.Z" as "A       A.Z". Each counts as the
// file it was made for, so an updated CD imported again adds only what is new.
TEST_F(UnlistedTest, EntriesTheDosRomfilerMadeCountAsTheSameFile) {
  fs::path cd = Folder("CD");
  WriteRecords(data_ / "FBASES.DAT", std::vector<FileBaseRecord>{
                                         MakeBase("CD", "CD", "C:\\CD\\", file_base::kFlagCdRom)});
  for (const char* name : {"README", "FOO.7Z", "A.Z", "GAME.ZIP", "NEW.Z"})
    WriteFile(cd / name, "x");
  WriteFile(cd / "FILES.BBS",
            "README       Read me first\r\n"
            "FOO.7Z       Foo\r\n"
            "A.Z          A\r\n"
            "GAME.ZIP     A game\r\n"
            "NEW.Z        New on this edition\r\n");
  const std::vector<FileEntryRecord> old = {MakeEntry("        ADME"), MakeEntry("FOO     O.7Z"),
                                            MakeEntry("A       A.Z"), MakeEntry("GAME    .ZIP")};
  struct Case {
    const char* program;
    std::vector<std::string> options;
    Want added;
  };
  const std::vector<Case> cases = {
      {"romfiler", {"--skip-existing"}, {"NEW     .Z", 1, "New on this edition"}},
      {"romfiler", {"--skip-existing", "--unlisted"}, {"NEW     .Z", 1, "New on this edition"}},
  };
  for (const Case& c : cases) {
    WriteRecords(data_ / "CD.DIR", old);
    ProcessResult run = Run(c.program, c.options);
    ASSERT_EQ(run.exit_code, 0) << run.console;
    ExpectEntries(data_ / "CD.DIR", {c.added}, old.size());
    std::string plain = PlainText(run.console);
    for (const char* name : {"README", "FOO.7Z", "A.Z", "GAME.ZIP"}) {
      EXPECT_NE(plain.find(std::string("File already in base - C:\\CD\\") + name),
                std::string::npos)
          << name << "\n"
          << plain;
    }
  }
  // The folder alone, without its listing: --unlisted finds them entered too.
  fs::remove(cd / "FILES.BBS");
  WriteRecords(data_ / "CD.DIR", old);
  ProcessResult run = Run("romfiler", {"--unlisted"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  ExpectEntries(data_ / "CD.DIR", {{"NEW     .Z", 1, ""}}, old.size());
}

// --skip-existing alone, in both programs and every listing format: a listed file whose name
// the base holds in another letter case, and one the listing names twice, each get no entry;
// the continuation lines of a file passed over go with it; ECHOFILER still erases its listing.
TEST_F(UnlistedTest, SkipExistingAddsNoListedNameTheBaseAlreadyHolds) {
  struct Case {
    const char* program;
    const char* dialect;
    std::string listing;
    std::vector<Want> added;
  };
  const std::vector<Case> cases = {
      {"romfiler",
       "--listing=renegade",
       "OLD.ZIP      Already in the base\r\n"
       " >a continuation line that goes with it\r\n"
       "NEW.ZIP      New on the CD\r\n"
       " >continued\r\n"
       "new.zip      The same file again\r\n"
       "GONE.ZIP     Not on the CD\r\n",
       {{"NEW     .ZIP", 7, "New on the CD", 0}}},
      {"romfiler",
       "--listing=indented",
       "OLD.ZIP  Already in the base\r\n"
       "         a continuation line that goes with it\r\n"
       "NEW.ZIP  New on the CD\r\n"
       "         continued\r\n"
       "new.zip  The same file again\r\n"
       "GONE.ZIP Not on the CD\r\n",
       {{"NEW     .ZIP", 7, "New on the CD", 0}}},
      {"echofiler",
       "--listing=renegade",
       "OLD.ZIP       Already in the base\r\n"
       "NEW.ZIP       New in the echo\r\n"
       "new.zip       The same file again\r\n",
       {{"NEW     .ZIP", 7, "New in the echo"}}},
      {"echofiler",
       "--listing=indented",
       "OLD.ZIP  Already in the base\r\n"
       "NEW.ZIP  New in the echo\r\n"
       "new.zip  The same file again\r\n",
       {{"NEW     .ZIP", 7, "New in the echo"}}},
      {"romfiler",
       "--listing=descript",
       "OLD.ZIP Already in the base\r\n"
       "NEW.ZIP New on the CD, and its description runs on past the sixty characters of the "
       "entry\r\n"
       "\"new.zip\" The same file again\r\n"
       "GONE.ZIP Not on the CD\r\n",
       {{"NEW     .ZIP", 7, "New on the CD, and its description runs on past the sixty ch", 0}}},
      {"echofiler",
       "--listing=descript",
       "OLD.ZIP Already in the base\r\n"
       "NEW.ZIP New in the echo\r\n"
       "new.zip The same file again\r\n",
       {{"NEW     .ZIP", 7, "New in the echo"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.dialect);
    const bool rom = std::string_view(c.program) == "romfiler";
    fs::path files = Folder(std::string(c.program) + c.dialect);
    WriteRecords(data_ / "FBASES.DAT",
                 std::vector<FileBaseRecord>{MakeBase("Files", "FILES",
                                                      "C:\\" + files.filename().string() + "\\",
                                                      rom ? file_base::kFlagCdRom : 0)});
    WriteFile(data_ / "EXTENDED.DAT", "");
    WriteRecords(data_ / "FILES.DIR", std::vector<FileEntryRecord>{MakeEntry("Old     .Zip")});
    WriteFile(files / "OLD.ZIP", "old");
    WriteFile(files / "NEW.ZIP", "new.zip");
    const bool descript = std::string_view(c.dialect) == "--listing=descript";
    const fs::path listing = files / (descript ? "DESCRIPT.ION" : "FILES.BBS");
    WriteFile(listing, c.listing);

    ProcessResult run = Run(c.program, {"--skip-existing", c.dialect});
    ASSERT_EQ(run.exit_code, 0) << run.console;
    ExpectEntries(data_ / "FILES.DIR", c.added, 1);
    EXPECT_EQ(ReadRecords<ExtendedRecord>(data_ / "EXTENDED.DAT").size(), rom ? 1u : 0u);
    std::string plain = PlainText(run.console);
    if (rom) {
      EXPECT_NE(
          plain.find("File already in base - C:\\" + files.filename().string() + "\\OLD.ZIP\n"),
          std::string::npos)
          << plain;
      EXPECT_NE(
          plain.find("File already in base - C:\\" + files.filename().string() + "\\new.zip\n"),
          std::string::npos)
          << plain;
      EXPECT_NE(plain.find("File not found - "), std::string::npos) << plain;
    } else {
      EXPECT_EQ(plain.find("OLD.ZIP"), std::string::npos) << plain;
      EXPECT_FALSE(fs::exists(listing));
    }
  }
}

// ECHOFILER: a folder without a listing is imported from its files alone, as a delivery with a
// listing is, and keeps nothing to erase; a base whose .DIR file lives in its folder does not
// enter that file; a folder of nothing to enter is passed over as before, its .DIR file not made.
// The second run adds nothing.
TEST_F(UnlistedTest, EchofilerImportsAFolderWithoutAListing) {
  fs::path uploads = Folder("UPLOADS");
  fs::path delivery = Folder("DELIVERY");
  fs::path empty = Folder("EMPTY");
  WriteRecords(data_ / "FBASES.DAT", std::vector<FileBaseRecord>{
                                         MakeBase("Uploads", "UPLOADS", "C:\\UPLOADS\\",
                                                  file_base::kFlagDirInDownloadPath),
                                         MakeBase("Delivery", "DELIVERY", "C:\\DELIVERY\\"),
                                         MakeBase("Empty", "EMPTY", "C:\\EMPTY\\"),
                                     });
  WriteRecords(uploads / "uploads.dir", std::vector<FileEntryRecord>{MakeEntry("KNOWN   .ZIP")});
  for (const char* name : {"known.zip", "NEWER.ZIP", "hand.arj", "LongUploadName.zip"}) {
    WriteFile(uploads / name, std::string(200, 'u'));
  }
  WriteFile(delivery / "FILES.BBS", "LISTED.ZIP    Came with a listing\r\n");
  WriteFile(delivery / "LISTED.ZIP", "listed");
  WriteFile(delivery / "EXTRA.ZIP", "extra!");
  WriteFile(empty / "FILE_ID.DIZ", "a description file alone");
  WriteFile(empty / ".hidden", "");
  fs::create_directory(empty / "SUB");

  ProcessResult run = Run("echofiler", {"--unlisted"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  ExpectEntries(uploads / "uploads.dir", {{"HAND    .ARJ", 200, ""}, {"NEWER   .ZIP", 200, ""}}, 1);
  ExpectEntries(data_ / "DELIVERY.DIR",
                {{"LISTED  .ZIP", 6, "Came with a listing"}, {"EXTRA   .ZIP", 6, ""}});
  EXPECT_FALSE(fs::exists(delivery / "FILES.BBS"));
  EXPECT_FALSE(fs::exists(data_ / "EMPTY.DIR"));
  EXPECT_EQ(PlainText(run.console).substr(PlainText(run.console).find("Area ")),
            "Area 1: Uploads --  Importing...\n"
            "    HAND.ARJ     \r"
            "    NEWER.ZIP     \r\n"
            "Area 2: Delivery --  Importing...\n"
            "    LISTED.ZIP     \r"
            "    EXTRA.ZIP      \r\n"  // padded over the longer name before it
            "Area 3: Empty --  Importing...\n"
            "Done.\n");

  const auto before = Snapshot(tmp_.path());
  ProcessResult again = Run("echofiler", {"--unlisted"});
  ASSERT_EQ(again.exit_code, 0) << again.console;
  EXPECT_EQ(Snapshot(tmp_.path()), before);
}

// With --diz, a file no listing names takes its description from inside it, as a listed one
// does: the first line for the entry (ECHOFILER's cut to 54), the next ones as the extended
// description; a file without one gets an empty description. A FILE_ID.DIZ lying loose in the
// folder is no file to enter.
TEST_F(UnlistedTest, WithDizAFolderFileTakesItsDescriptionFromInsideIt) {
  const std::string first(58, 'd');  // longer than ECHOFILER's 54
  for (const char* program : {"romfiler", "echofiler"}) {
    SCOPED_TRACE(program);
    const bool rom = std::string_view(program) == "romfiler";
    fs::path files = Folder(std::string("DIZ-") + program);
    WriteRecords(data_ / "FBASES.DAT",
                 std::vector<FileBaseRecord>{MakeBase("Files", "FILES",
                                                      "C:\\" + files.filename().string() + "\\",
                                                      rom ? file_base::kFlagCdRom : 0)});
    WriteFile(data_ / "EXTENDED.DAT", "");
    fs::remove(data_ / "FILES.DIR");
    const ArchiveMember tool{"TOOL.EXE", std::string(300, 't')};
    WriteFile(files / "TOOL.ZIP",
              MakeArchive(ArchiveKind::kZip,
                          {tool, {"FILE_ID.DIZ", first + "\r\nsecond line\r\nthird line\r\n"}}));
    WriteFile(files / "SDI.ZIP",
              MakeArchive(ArchiveKind::kStoredZip, {tool, {"DESC.SDI", "Only a DESC.SDI\r\n"}}));
    WriteFile(files / "PLAIN.ZIP", MakeArchive(ArchiveKind::kZip, {tool}));
    WriteFile(files / "FILE_ID.DIZ", "The folder's own, no archive's\r\n");

    ProcessResult run = Run(program, {"--unlisted", "--diz"});
    ASSERT_EQ(run.exit_code, 0) << run.console;
    auto entries = ReadRecords<FileEntryRecord>(data_ / "FILES.DIR");
    auto extended = ReadRecords<ExtendedRecord>(data_ / "EXTENDED.DAT");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].file_name(), "PLAIN   .ZIP");
    EXPECT_EQ(entries[0].description(), "");
    EXPECT_EQ(entries[0].extended(), -1);
    EXPECT_EQ(entries[1].file_name(), "SDI     .ZIP");
    EXPECT_EQ(entries[1].description(), "Only a DESC.SDI");
    EXPECT_EQ(entries[1].extended(), -1);
    EXPECT_EQ(entries[2].file_name(), "TOOL    .ZIP");
    EXPECT_EQ(entries[2].description(), first.substr(0, rom ? 58 : 54));
    ASSERT_EQ(entries[2].extended(), 0);
    ASSERT_EQ(extended.size(), 1u);
    EXPECT_EQ(extended[0].line(0), "second line");
    EXPECT_EQ(extended[0].line(1), "third line");
    EXPECT_EQ(extended[0].line(2), "");
  }
}

// The dry run counts the entries a folder gives, and changes nothing.
TEST_F(UnlistedTest, ADryRunCountsTheUnlistedEntries) {
  fs::path uploads = Folder("UPLOADS");
  WriteRecords(data_ / "FBASES.DAT",
               std::vector<FileBaseRecord>{MakeBase("Uploads", "UPLOADS", "C:\\UPLOADS\\")});
  WriteFile(uploads / "ONE.ZIP", "1");
  WriteFile(uploads / "TWO.ZIP", "2");
  const auto before = Snapshot(tmp_.path());
  ProcessResult run = Run("echofiler", {"--dry-run", "--unlisted"});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  EXPECT_EQ(Snapshot(tmp_.path()), before);
  std::string plain = PlainText(run.console);
  EXPECT_NE(plain.find("   base 1 (Uploads): added 2 entries to UPLOADS.DIR (new)\n"),
            std::string::npos)
      << plain;
}

}  // namespace
}  // namespace bbs::testing
