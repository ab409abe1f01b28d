// bbsdump end to end: the real program run without a terminal on record files written in a
// temporary folder, checked by its standard output, its messages and its exit code.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"

namespace bbs::testing {
namespace {

namespace fs = std::filesystem;

// With a UTF-8 locale unless env says otherwise (an empty LC_ALL: no locale).
ProcessResult Dump(const std::vector<std::string>& arguments,
                   std::map<std::string, std::string> env = {}) {
  ProcessOptions options;
  options.terminal = false;
  // emplace() leaves an entry that is already there alone, so a caller's LC_ALL wins, even an
  // empty one.
  env.emplace("LC_ALL", "C.UTF-8");
  options.env = std::move(env);
  return RunProcess(ProgramPath("bbsdump"), arguments, options);
}

// Makes an entry with a fixed uploader, date and day, so the expected texts can be written out in
// full; only what the tests vary is a parameter.
FileEntryRecord Entry(std::string_view name, std::string_view description, std::uint32_t size,
                      std::int32_t extended, std::uint8_t status) {
  FileEntryRecord entry = MakeEntry(name, status);
  entry.set_description(description);
  entry.set_points(3);
  // A size is stored as blocks of 128 bytes and a remainder: 202574 is 1582 blocks and 78 bytes.
  // The block count has 16 bits, so a size above 8388607 would be cut short here.
  entry.set_size_remainder(static_cast<std::uint8_t>(size % 128));
  entry.set_blocks(static_cast<std::uint16_t>(size / 128));
  entry.set_uploader_number(5);
  entry.set_uploader_name("Ann Archivist");
  entry.set_upload_date("03\\15\\94");
  entry.set_day_number(3321);
  entry.set_extended(extended);
  return entry;
}

// Sets the lines in order from the first. There must not be more of them than a record has, which
// is four.
ExtendedRecord Extended(std::vector<std::string_view> lines) {
  ExtendedRecord record;
  for (std::size_t i = 0; i < lines.size(); ++i) record.set_line(i, lines[i]);
  return record;
}

// A data directory with one file of each kind; EXTENDED.DAT spelled in lower case.
struct Installation {
  // Has to come before data, whose initialiser makes a folder in it.
  TempDir dir;
  fs::path data = dir.Make("DATA");
  Installation() {
    // The second base has flag 4, which has a name, and flag 1, which has none, so the output must
    // show the unnamed flag as a number instead of dropping it.
    WriteRecords(
        data / "FBASES.DAT",
        std::vector{MakeBase("Utilities", "UTILS", "D:\\UTILS\\", 32, "s20"),
                    MakeBase("Uploads", "NEWUP", "/srv/bbs/up/", 4 | 1, ""),
                    // An ACS as long as the field takes.
                    MakeBase("Sysops", "SYSOP", "C:\\SYSOP\\", 0, "s255 & f1 | !g2 s5xy")});
    WriteRecords(data / "USERS.DAT", std::vector{MakeUser(""), MakeUser("The Sysop")});
    // The second entry puts the hard characters in one description: a byte above 127, quotes, a
    // backslash and a BEL. Its status 3 is the offline bit, 2, together with a bit that has no
    // name.
    WriteRecords(data / "UTILS.DIR",
                 std::vector{Entry("PKZ204G .EXE", "PKZIP 2.04g", 202574, 0, 0),
                             Entry("LIST    .ZIP", "Caf\x82 \"list\" \\ \x07", 10240, -1, 3)});
    // UTILS.DIR's first entry points here, so in lower case the file also tests that EXTENDED.DAT
    // is found whatever its letters.
    WriteRecords(data / "extended.dat",
                 std::vector{Extended({" Compresses files.", " Shareware.", "", ""})});
  }
};

// Compares whole outputs, so a moved column, a changed heading or an extra line fails. A
// deliberate change to the table's layout has to be made in these texts too.
TEST(BbsdumpTest, TableShowsEveryFieldOfEachKind) {
  Installation bbs;
  struct Case {
    std::string file;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The download paths line up whatever the ACS.
      {"FBASES.DAT",
       "BASE  NAME                            DIR FILE      FLAGS               ACS                "
       "   "
       "DOWNLOAD PATH\n"
       "   1  Utilities                       UTILS.DIR     cd-rom              s20                "
       "   "
       "D:\\UTILS\\\n"
       "   2  Uploads                         NEWUP.DIR     dir-in-path,0x01                       "
       "   "
       "/srv/bbs/up/\n"
       "   3  Sysops                          SYSOP.DIR     -                   s255 & f1 | !g2 "
       "s5xy  "
       "C:\\SYSOP\\\n"},
      {"USERS.DAT",
       " USER  NAME\n"
       "    0    (record 0: no user)\n"
       "    1  The Sysop\n"},
      {"UTILS.DIR",
       "  REC  FILE NAME          SIZE    PTS  UPLOADER              DATE        DAY  STATUS     "
       "EXT  DESCRIPTION | EXTENDED LINES\n"
       "    0  PKZ204G .EXE     202574      3  5 Ann Archivist       03\\15\\94   3321  online   "
       "    0  PKZIP 2.04g |  Compresses files. |  Shareware.\n"
       "    1  LIST    .ZIP      10240      3  5 Ann Archivist       03\\15\\94   3321  "
       "offline+0x01      -  Caf\xC3\xA9 \"list\" \\ \\x07\n"},
      {"extended.dat",
       "  REC  LINES\n"
       "    0   Compresses files. |  Shareware.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ProcessResult run = Dump({(bbs.data / c.file).string()});
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(run.standard_output, c.expected);
    // Sound files must give no message, as well as exit code 0.
    EXPECT_EQ(run.console, "");
  }
}

// The JSON's texts are the code page's characters, with the bytes beside them where a byte
// 128-255 makes the two differ; every field is named.
TEST(BbsdumpTest, JsonGivesTheCodePagesTextsKeepsEveryByteAndNamesEachField) {
  Installation bbs;
  ProcessResult run = Dump({"--json", (bbs.data / "UTILS.DIR").string()});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  // Here all four extended lines are given, blank ones too, and an entry without a pointer has
  // null instead of a list. Only the second record has description_bytes, since the first is plain
  // ASCII and its text and bytes are the same. A backslash in a date is doubled once for JSON and
  // again for C++.
  EXPECT_EQ(run.standard_output,
            "{\"record\":0,\"file_name\":\"PKZ204G .EXE\",\"description\":\"PKZIP 2.04g\","
            "\"points\":3,\"unused\":0,\"size\":202574,\"blocks\":1582,\"remainder\":78,"
            "\"uploader_number\":5,\"uploader_name\":\"Ann Archivist\",\"date\":\"03\\\\15\\\\94\","
            "\"day_number\":3321,\"status\":0,\"offline\":false,\"extended\":0,"
            "\"extended_lines\":[\" Compresses files.\",\" Shareware.\",\"\",\"\"],"
            "\"problems\":[]}\n"
            "{\"record\":1,\"file_name\":\"LIST    .ZIP\","
            "\"description\":\"Caf\\u00E9 \\\"list\\\" \\\\ \\u0007\","
            "\"description_bytes\":\"Caf\\u0082 \\\"list\\\" \\\\ \\u0007\","
            "\"points\":3,\"unused\":0,\"size\":10240,\"blocks\":80,\"remainder\":0,"
            "\"uploader_number\":5,\"uploader_name\":\"Ann Archivist\",\"date\":\"03\\\\15\\\\94\","
            "\"day_number\":3321,\"status\":3,\"offline\":true,\"extended\":-1,"
            "\"extended_lines\":null,\"problems\":[]}\n");
  // Byte 0x82 in each code page; none keeps the bytes alone.
  struct Case {
    std::vector<std::string> options;
    std::map<std::string, std::string> env;
    std::string description;
  };
  const std::vector<Case> cases = {
      {{"--codepage", "866"},
       {},
       "\"description\":\"Caf\\u0412 \\\"list\\\" \\\\ \\u0007\","
       "\"description_bytes\":\"Caf\\u0082 \\\"list\\\" \\\\ \\u0007\","},
      {{},
       {{"BBS_CODEPAGE", "866"}},
       "\"description\":\"Caf\\u0412 \\\"list\\\" \\\\ \\u0007\","
       "\"description_bytes\":\"Caf\\u0082 \\\"list\\\" \\\\ \\u0007\","},
      // The JSON is Unicode whatever the locale.
      {{},
       {{"LC_ALL", ""}, {"LANG", "C"}},
       "\"description\":\"Caf\\u00E9 \\\"list\\\" \\\\ \\u0007\","
       "\"description_bytes\":\"Caf\\u0082 \\\"list\\\" \\\\ \\u0007\","},
      {{"--codepage", "none"},
       {},
       "\"description\":\"Caf\\u0082 \\\"list\\\" \\\\ \\u0007\",\"points\":"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    std::vector<std::string> arguments = test.options;
    arguments.push_back("--json");
    arguments.push_back((bbs.data / "UTILS.DIR").string());
    ProcessResult coded = Dump(arguments, test.env);
    EXPECT_EQ(coded.exit_code, 0) << coded.console;
    // The texts searched for reach past the description. In the case of none, \"points\" must
    // follow at once, which proves that description_bytes is absent.
    EXPECT_NE(coded.standard_output.find(test.description), std::string::npos)
        << coded.standard_output;
  }

  run = Dump({"--json", (bbs.data / "FBASES.DAT").string()});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  // The flags are given as a number beside the named ones, so 5 still shows flag 1, which has no
  // field of its own.
  EXPECT_EQ(run.standard_output,
            "{\"base\":1,\"name\":\"Utilities\",\"dir_name\":\"UTILS\",\"dir_file\":\"UTILS.DIR\","
            "\"download_path\":\"D:\\\\UTILS\\\\\",\"flags\":32,\"cd_rom\":true,"
            "\"dir_in_download_path\":false,\"acs\":\"s20\",\"problems\":[]}\n"
            "{\"base\":2,\"name\":\"Uploads\",\"dir_name\":\"NEWUP\",\"dir_file\":\"NEWUP.DIR\","
            "\"download_path\":\"/srv/bbs/up/\",\"flags\":5,\"cd_rom\":false,"
            "\"dir_in_download_path\":true,\"acs\":\"\",\"problems\":[]}\n"
            "{\"base\":3,\"name\":\"Sysops\",\"dir_name\":\"SYSOP\",\"dir_file\":\"SYSOP.DIR\","
            "\"download_path\":\"C:\\\\SYSOP\\\\\",\"flags\":0,\"cd_rom\":false,"
            "\"dir_in_download_path\":false,\"acs\":\"s255 & f1 | !g2 s5xy\",\"problems\":[]}\n");
}

TEST(BbsdumpTest, CodePageAndLocaleDecideHowHighBytesAreShown) {
  TempDir dir;
  // All four bytes are above 127 and mean different characters in 437 and 866, so the output tells
  // which table was used.
  WriteRecords(dir.path() / "USERS.DAT", std::vector{MakeUser(""), MakeUser("\x8F\xE0\xA8\x82")});
  struct Case {
    std::vector<std::string> options;
    std::string name;
    std::map<std::string, std::string> env = {};
  };
  // The option goes before BBS_CODEPAGE, which is not even looked at then: 1252 is unknown, yet it
  // does no harm beside --codepage 437. For the locale, LC_ALL counts first, then LC_CTYPE, then
  // LANG, and an empty value counts as not set.
  const std::vector<Case> cases = {
      {{}, "\xC3\x85\xCE\xB1\xC2\xBF\xC3\xA9"},                     // 437: Åα¿é
      {{"--codepage", "866"}, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\x92"},  // 866: ПриВ
      {{"--codepage=none"}, "\\x8F\\xE0\\xA8\\x82"},
      // BBS_CODEPAGE, as the other tools take it, when --codepage does not say otherwise.
      {{}, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\x92", {{"BBS_CODEPAGE", "cp866"}}},
      {{"--codepage", "437"}, "\xC3\x85\xCE\xB1\xC2\xBF\xC3\xA9", {{"BBS_CODEPAGE", "866"}}},
      {{"--codepage", "437"}, "\xC3\x85\xCE\xB1\xC2\xBF\xC3\xA9", {{"BBS_CODEPAGE", "1252"}}},
      // A locale that is not UTF-8, or none: the bytes as they are, as the other tools show
      // them there, whatever the code page; none still shows them as \xNN.
      {{}, "\x8F\xE0\xA8\x82", {{"LC_ALL", ""}}},
      {{"--codepage", "866"}, "\x8F\xE0\xA8\x82", {{"LC_ALL", "en_US.ISO-8859-1"}}},
      {{}, "\x8F\xE0\xA8\x82", {{"LC_ALL", ""}, {"LANG", "ru_RU.KOI8-R"}}},
      {{},
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\x92",
       {{"LC_ALL", ""}, {"LC_CTYPE", "ru_RU.utf8"}, {"BBS_CODEPAGE", "866"}}},
      {{"--codepage=none"}, "\\x8F\\xE0\\xA8\\x82", {{"LC_ALL", "C"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.options;
    arguments.push_back((dir.path() / "USERS.DAT").string());
    ProcessResult run = Dump(arguments, c.env);
    EXPECT_EQ(run.exit_code, 0) << run.console;
    // The search takes in the user number before the name and the line end after it, so a name
    // that is only part of what was printed does not pass.
    EXPECT_NE(run.standard_output.find("    1  " + c.name + "\n"), std::string::npos)
        << run.standard_output;
  }
  ProcessResult unknown = Dump({(dir.path() / "USERS.DAT").string()}, {{"BBS_CODEPAGE", "1252"}});
  // When the variable is the one in use, an unknown page is a usage error, and the message names
  // the variable because the user typed no such option.
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_TRUE(unknown.console.starts_with("bbsdump: unknown code page '1252' in BBS_CODEPAGE"))
      << unknown.console;
}

TEST(BbsdumpTest, DamagedRecordsAreShownNotRefused) {
  TempDir dir;
  FileBaseRecord base = MakeBase("Damaged", "DAMAGED", "C:\\FILES\\");
  // A text field starts with a byte for its length. Setting that byte past the field's room, 77
  // for a name of 40, is damage the setters would not be expected to make, so it is written into
  // the record's bytes directly.
  base.mutable_bytes()[file_base::kNameOffset] = std::byte{77};
  base.mutable_bytes()[file_base::kDownloadPathOffset] = std::byte{150};
  // One whole record of 237 bytes, then 100 bytes that are too few for a second.
  std::string bases = Bytes(base.bytes()) + std::string(100, 'x');
  WriteFile(dir.path() / "FBASES.DAT", bases);

  FileEntryRecord long_name = Entry("A.ZIP", "Fine", 1, -1, 0);
  long_name.mutable_bytes()[file_entry::kNameOffset] = std::byte{200};
  FileEntryRecord bad_remainder = Entry("B.ZIP", "Fine", 1, -1, 0);
  // A remainder is what is left after blocks of 128, so 127 is the highest that makes sense.
  bad_remainder.set_size_remainder(200);
  // Five entries of 146 bytes are 730, where the 4 bytes of \"tail\" begin. Pointer 1 is the first
  // past an EXTENDED.DAT of one record, and -5 is below the -1 that means no extended lines. The
  // sound entry comes last to show that the damage before it does not stop the dump.
  std::string entries = Bytes(long_name.bytes()) + Bytes(bad_remainder.bytes()) +
                        Bytes(Entry("C.ZIP", "Past the end", 1, 1, 0).bytes()) +
                        Bytes(Entry("D.ZIP", "Negative", 1, -5, 0).bytes()) +
                        Bytes(Entry("E.ZIP", "Sound", 1, 0, 0).bytes()) + "tail";
  WriteFile(dir.path() / "GAMES.DIR", entries);
  WriteRecords(dir.path() / "EXTENDED.DAT", std::vector{Extended({" one"})});

  ProcessResult run = Dump({(dir.path() / "FBASES.DAT").string()});
  // Damage is reported within the output and the exit code stays 0, unlike with --files-bbs, where
  // an incomplete listing exits with 1.
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_NE(run.standard_output.find(
                "!! name length 77 > 40; download path length 150 runs into the flags and ACS\n"
                "!! partial record at byte 237: 100 of 237 bytes\n"),
            std::string::npos)
      << run.standard_output;

  run = Dump({(dir.path() / "GAMES.DIR").string()});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  std::string table = run.standard_output;
  // Each problem has a line of its own, marked with \"!!\". The sound entry's line shows that its
  // pointer was still followed.
  for (std::string_view expected : {
           "  !! file name length 200 > 12\n",
           "  !! size remainder 200 > 127\n",
           "  !! extended pointer 1 is past the end of EXTENDED.DAT (1 records)\n",
           "  !! extended pointer -5 is negative\n",
           "Sound |  one\n",
           "!! partial record at byte 730: 4 of 146 bytes\n",
       }) {
    EXPECT_NE(table.find(expected), std::string::npos) << expected << "\n" << table;
  }

  run = Dump({"--json", (dir.path() / "GAMES.DIR").string()});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_NE(run.standard_output.find("\"problems\":[\"extended pointer -5 is negative\"]"),
            std::string::npos);
  // The bytes left over come last, as an object of their own, so each line of the output is still
  // JSON by itself.
  EXPECT_TRUE(run.standard_output.ends_with(
      "{\"partial_record\":{\"offset\":730,\"bytes\":4,\"record_size\":146}}\n"))
      << run.standard_output;
}

TEST(BbsdumpTest, AnyBytesOfAnyLengthAreShownWithoutACrash) {
  TempDir dir;
  // A fixed seed gives the same bytes in every run, so a failure can be repeated. The state is not
  // reset between sizes, and unsigned arithmetic may wrap around.
  std::uint32_t state = 7;
  // The sizes include an empty file, one byte less than a .DIR entry, exactly one entry, and
  // exactly one FBASES.DAT record of 237 bytes.
  for (std::size_t size : {0u, 1u, 145u, 146u, 237u, 1000u, 1567u * 2 + 3}) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
      state = state * 1103515245u + 12345u;
      // Takes the top byte, because the low bits of a generator of this kind repeat after a few
      // steps.
      c = static_cast<char>(state >> 24);
    }
    for (std::string kind : {"fbases", "dir", "extended", "users"}) {
      SCOPED_TRACE(kind + " of " + std::to_string(size) + " bytes");
      WriteFile(dir.path() / "noise.bin", bytes);
      for (bool json : {false, true}) {
        // The name noise.bin tells nothing about the content, so the kind has to be given. This
        // also lets the same bytes be read as each kind in turn.
        std::vector<std::string> arguments = {"--kind", kind, (dir.path() / "noise.bin").string()};
        if (json) arguments.insert(arguments.begin(), "--json");
        ProcessResult run = Dump(arguments);
        EXPECT_EQ(run.exit_code, 0) << run.console;
        if (json) {
          for (char c : run.standard_output) {
            // JSON output must be printable ASCII and line ends, with everything else escaped. The
            // two bounds reject bytes above 127 whether char is signed or not.
            EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127)) << static_cast<int>(c);
          }
        }
      }
    }
  }
}

TEST(BbsdumpTest, DosPathsGoThroughTheDriveMappingInAnyLetterCase) {
  Installation bbs;
  // Now neither the folder nor the file is spelled on disk as in the DOS path below: data against
  // DATA, and UTILS.DIR against Utils.Dir.
  fs::rename(bbs.data / "UTILS.DIR", bbs.data / "Utils.Dir");
  ProcessResult run = Dump({"C:\\data\\UTILS.DIR"}, {{"DOS_DRIVE_C", bbs.dir.str()}});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  // EXTENDED.DAT is found beside it in lower case.
  EXPECT_NE(run.standard_output.find("PKZIP 2.04g |  Compresses files."), std::string::npos)
      << run.standard_output;

  // A drive without its variable, or whose folder lacks the path, is named as the other tools
  // name it.
  run = Dump({"C:\\DATA\\FBASES.DAT"});
  EXPECT_EQ(run.exit_code, 1);
  // The second line gives the reason, a missing variable, which \"path not found\" alone would not
  // tell.
  EXPECT_EQ(run.console,
            "bbsdump: C:\\DATA\\FBASES.DAT: path not found\n"
            "bbsdump: DOS_DRIVE_C is not set, so drive C: does not exist here.\n");
  // Drive C: is the temporary folder, which holds DATA directly. The path has a BBS folder too
  // many, and the message names that first missing part instead of the whole path.
  run = Dump({"C:\\BBS\\DATA\\FBASES.DAT"}, {{"DOS_DRIVE_C", bbs.dir.str()}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console,
            "bbsdump: C:\\BBS\\DATA\\FBASES.DAT: path not found\n"
            "bbsdump: DOS_DRIVE_C is " +
                bbs.dir.str() + ", and " + bbs.dir.str() + " holds no folder BBS.\n");
}

TEST(BbsdumpTest, ExtendedOptionNamesTheFileThePointersUse) {
  Installation bbs;
  fs::path other = bbs.dir.Make("OTHER");
  // The file's name is not EXTENDED.DAT and it lies in another folder, so only the option can lead
  // to it. The installation's own extended.dat is still there and must not be used.
  WriteRecords(other / "X.DAT", std::vector{Extended({" from elsewhere"})});
  ProcessResult run =
      Dump({(bbs.data / "UTILS.DIR").string(), "--extended", (other / "X.DAT").string()});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_NE(run.standard_output.find("PKZIP 2.04g |  from elsewhere\n"), std::string::npos)
      << run.standard_output;

  // Without an EXTENDED.DAT beside it the pointers are shown alone.
  fs::remove(bbs.data / "extended.dat");
  run = Dump({(bbs.data / "UTILS.DIR").string()});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  // The pointer 0 stays in its column, and the line ends after the description with no bar.
  EXPECT_NE(run.standard_output.find("    0  PKZIP 2.04g\n"), std::string::npos)
      << run.standard_output;

  // A file named by the option must exist, whereas the one looked for beside the .DIR file may be
  // missing. The run ends before it writes a table.
  run = Dump({(bbs.data / "UTILS.DIR").string(), "--extended", (other / "NONE.DAT").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.console.find("NONE.DAT: file not found"), std::string::npos) << run.console;
  EXPECT_EQ(run.standard_output, "");
}

TEST(BbsdumpTest, CommandLineFollowsUnixConventions) {
  Installation bbs;
  std::string fbases = (bbs.data / "FBASES.DAT").string();
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string console;  // the start of standard error
    std::string output;   // the start of standard output
  };
  // Exit code 2 goes with a wrong command line and 1 with a file that cannot be read. The kind is
  // taken from the name before the file is opened: bases.bin does not exist, yet the complaint is
  // about its kind. A folder fails in the same way by its name, and as \"not a file\" once --kind
  // is given.
  const std::vector<Case> cases = {
      {{"--help"}, 0, "", "Usage: bbsdump [OPTION]... FILE\n"},
      {{"-h"}, 0, "", "Usage: bbsdump [OPTION]... FILE\n"},
      {{"--version"}, 0, "", "bbsdump 1.0\n"},
      {{}, 2, "bbsdump: no file given\nTry 'bbsdump --help'", ""},
      {{fbases, fbases}, 2, "bbsdump: one file at a time\n", ""},
      {{"--frobnicate", fbases}, 2, "bbsdump: unknown option '--frobnicate'\n", ""},
      {{"--kind", "nope", fbases}, 2, "bbsdump: unknown kind 'nope'", ""},
      {{"--kind"}, 2, "bbsdump: option '--kind' needs a value\n", ""},
      {{"--codepage", "1252", fbases}, 2, "bbsdump: unknown code page '1252'", ""},
      {{"--extended", fbases, fbases}, 2, "bbsdump: --extended goes with a .DIR file\n", ""},
      {{(bbs.data / "bases.bin").string()}, 2, "bbsdump: cannot tell the kind of", ""},
      {{(bbs.data / "NONE.DIR").string()},
       1,
       "bbsdump: " + (bbs.data / "NONE.DIR").string() + ": file not found\n",
       ""},
      {{bbs.data.string() + "/NODIR/X.DIR"}, 1, "", ""},
      {{"--kind", "dir", bbs.data.string()},
       1,
       "bbsdump: " + bbs.data.string() + ": not a file\n",
       ""},
      {{bbs.dir.str() + "/DATA"}, 2, "bbsdump: cannot tell the kind of", ""},
      {{"--kind=users", (bbs.data / "USERS.DAT").string()}, 0, "", " USER  NAME\n"},
      {{"--", fbases}, 0, "", "BASE  NAME"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    ProcessResult run = Dump(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // Only the start is compared, so the rest of a help text or message can change freely. An
    // empty expected text matches anything, which is why the checks below ask whether the console
    // is empty.
    EXPECT_TRUE(run.console.starts_with(c.console)) << run.console;
    EXPECT_TRUE(run.standard_output.starts_with(c.output)) << run.standard_output;
    if (c.exit_code == 0) {
      EXPECT_EQ(run.console, "");
    } else {
      EXPECT_NE(run.console, "");
    }
  }
}

TEST(BbsdumpTest, NeverWritesAnything) {
  Installation bbs;
  std::vector<std::pair<fs::path, std::string>> before;
  // The contents are all read before the first run, so a run that changed another file than its
  // own would be noticed as well.
  for (const auto& entry : fs::directory_iterator(bbs.data)) {
    before.emplace_back(entry.path(), ReadFile(entry.path()));
    // Without write permission, opening a file for writing fails for an ordinary user, so a run
    // that needed it could not end with 0.
    fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::group_read);
  }
  for (const auto& [path, bytes] : before) {
    ProcessResult run = Dump({path.string()});
    EXPECT_EQ(run.exit_code, 0) << path << run.console;
    EXPECT_EQ(ReadFile(path), bytes);
  }
  // The four files of the installation and nothing else: no run may leave a temporary file or a
  // backup beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(bbs.data), fs::directory_iterator()), 4);
}

}  // namespace
}  // namespace bbs::testing
