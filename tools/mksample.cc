// mksample: writes a small BBS installation to try the tools on, made with the project's own
// record encoders. The folder holds two DOS drives:
//
//   c/                       drive C: (DOS_DRIVE_C)
//     BBS/DATA/              FBASES.DAT, USERS.DAT, EXTENDED.DAT, GENERAL.DIR
//     BBS/FILES/GENERAL/     files already in base 1
//     BBS/FILES/SDN/         an echo delivery: files and an echo FILES.BBS (base 4)
//     BBS/FILES/NEWUP/       another echo delivery, for a base whose .DIR lives here (base 5)
//   d/                       drive D: (DOS_DRIVE_D), the CD-ROM
//     UTILS/                 files and a CD FILES.BBS with continuation lines (base 2)
//     Games/                 mixed-case names on disk (base 3)

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/format/records.h"
#include "common/util/hash.h"

namespace bbs {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHelp =
    R"(Usage: mksample DIR
Write a small sample BBS installation into DIR (created; it must not exist or be empty):
c/ is drive C: with the data files in c/BBS/DATA and three download folders, d/ is a
CD-ROM on drive D: with two file bases. Run the tools on it with
  DOS_DRIVE_C=DIR/c DOS_DRIVE_D=DIR/d romfiler 1 10 'C:\BBS\DATA'
)";

class Writer {
 public:
  explicit Writer(fs::path root) : root_(std::move(root)) {}

  void File(const std::string& relative, std::string_view bytes) {
    fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
      throw fs::filesystem_error("cannot write", path, std::make_error_code(std::errc::io_error));
  }

  // A file of the given size whose bytes are a pattern of its name, like a real archive's noise.
  void Blob(const std::string& relative, std::size_t size) {
    std::string bytes(size, '\0');
    Fnv1a seed;
    seed.Add(relative);
    std::uint32_t state = seed.value();
    for (char& c : bytes) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    File(relative, bytes);
  }

  template <typename Record>
  void Records(const std::string& relative, const std::vector<Record>& records) {
    std::string bytes;
    for (const Record& record : records) {
      for (std::byte b : record.bytes()) bytes += static_cast<char>(b);
    }
    File(relative, bytes);
  }

 private:
  fs::path root_;
};

// Lines joined with CR LF, as a DOS editor leaves them.
std::string DosText(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

FileBaseRecord Base(std::string_view name, std::string_view dir_name, std::string_view path,
                    std::uint8_t flags, std::string_view acs) {
  FileBaseRecord base;
  base.set_name(name);
  base.set_dir_name(dir_name);
  base.set_download_path(path);
  base.set_flags(flags);
  base.set_acs(acs);
  return base;
}

UserRecord User(std::string_view name) {
  UserRecord user;
  user.set_name(name);
  return user;
}

FileEntryRecord Entry(std::string_view name, std::string_view description, std::uint32_t size,
                      std::string_view date, std::uint16_t day, std::int32_t extended,
                      std::uint8_t status) {
  FileEntryRecord entry;
  entry.set_file_name(name);
  entry.set_description(description);
  entry.set_points(static_cast<std::uint16_t>(size / (10 * 1024) + 1));
  entry.set_size_remainder(static_cast<std::uint8_t>(size % 128));
  entry.set_blocks(static_cast<std::uint16_t>(size / 128));
  entry.set_uploader_number(1);
  entry.set_uploader_name("The Sysop");
  entry.set_upload_date(date);
  entry.set_day_number(day);
  entry.set_extended(extended);
  entry.set_status(status);
  return entry;
}

ExtendedRecord Extended(std::initializer_list<std::string_view> lines) {
  ExtendedRecord record;
  std::size_t i = 0;
  for (std::string_view line : lines) record.set_line(i++, line);
  return record;
}

// The data folder: five bases, three users, and base 1 with three files of its own.
void WriteDataFiles(Writer& w) {
  const std::string data = "c/BBS/DATA/";
  w.Records(data + std::string(kFileBasesName),
            std::vector{
                Base("General Files", "GENERAL", "C:\\BBS\\FILES\\GENERAL\\", 0, ""),
                Base("CD-ROM: DOS Utilities", "UTILS", "D:\\UTILS\\", file_base::kFlagCdRom, "s20"),
                Base("CD-ROM: Games", "GAMES", "D:\\GAMES\\", file_base::kFlagCdRom, "s20"),
                Base("SDN: Sysop Tools", "SDNTOOLS", "C:\\BBS\\FILES\\SDN\\", 0, "s10"),
                Base("New Uploads", "NEWUP", "C:\\BBS\\FILES\\NEWUP\\",
                     file_base::kFlagDirInDownloadPath, "s30"),
            });
  // Record 0 is no user.
  w.Records(data + std::string(kUsersName),
            std::vector{User(""), User("The Sysop"), User("Ann Archivist"), User("Ed Echomail")});
  // Base 1 already offers three files; the first has an extended description.
  w.Records(data + std::string(kExtendedName),
            std::vector{Extended(
                {" The sysop's notes on running this board.", " Read before asking questions."})});
  w.Records(
      data + "GENERAL" + std::string(kDirSuffix),
      std::vector{
          Entry("RULES   .TXT", "Rules of this BBS", 2900, "01/05/95", 3660, 0, 0),
          Entry("NEWUSER .TXT", "Read this first, new callers", 1200, "01/05/95", 3660, -1, 0),
          Entry("OLDLIST .ZIP", "Last year's file list (withdrawn)", 48000, "11/20/94", 3610, -1,
                file_entry::kStatusOffline),
      });
  w.Blob("c/BBS/FILES/GENERAL/RULES.TXT", 2900);
  w.Blob("c/BBS/FILES/GENERAL/NEWUSER.TXT", 1200);
}

void WriteCdRom(Writer& w) {
  // The CD-ROM: listings with continuation lines (" >"), descriptions from the 14th character.
  w.File("d/UTILS/" + std::string(kFilesBbsName),
         DosText({
             "PKZ204G.EXE  PKZIP 2.04g, the standard archiver",
             " >Compresses and extracts .ZIP files.",
             " >Shareware: register with the author.",
             "LIST90H.ZIP  LIST 9.0h text file viewer",
             "ARJ241A.EXE  ARJ 2.41a archiver",
             " >Multi-volume archives",
             " >Strong compression",
             " >Archive comments",
             " >Self-extracting archives",
             " >(a fifth line, which the BBS has no room for)",
             "",
             "MISSING.ZIP  Listed, but not on this CD",
             " >This line belongs to the missing file",
             "DIRSIZE.COM  Shows the size of a directory tree",
         }));
  w.Blob("d/UTILS/PKZ204G.EXE", 202574);
  w.Blob("d/UTILS/LIST90H.ZIP", 10240);  // exactly 10 k: two points at ratio 10
  w.Blob("d/UTILS/ARJ241A.EXE", 10239);  // one byte less: one point
  w.Blob("d/UTILS/DIRSIZE.COM", 0);
  // Names on this disc are in mixed case; the listing spells them in capitals.
  w.File("d/Games/Files.Bbs",
         DosText({
             "DOOM19S.ZIP  DOOM v1.9 shareware episode", " >Knee-deep in the dead",
             "WOLF3D.ZIP   Wolfenstein 3-D shareware",
             "CAFE.ZIP     Caf\x82 au lait: a text adventure",  // \x82 is e-acute in code page 437
         }));
  w.Blob("d/Games/Doom19s.zip", 2394849);
  w.Blob("d/Games/Wolf3d.Zip", 720000);
  w.Blob("d/Games/cafe.zip", 31337);
}

void WriteEchoDeliveries(Writer& w) {
  // Echo deliveries: one line per file, the description from the 15th character (or the 14th
  // when it is not a blank), long ones split by ECHOFILER at 54 characters.
  w.File("c/BBS/FILES/SDN/" + std::string(kFilesBbsName),
         DosText({
             "SDNLIST.ZIP   Complete list of the SDN file distribution network areas",
             "NODEDIFF.A05  Weekly nodelist difference",
             "BBSTOOL2.ZIP  BBS maintenance toolkit 2.0: packs message bases, purges old "
             "users, rebuilds indexes and checks file areas for missing files",
             "",
             "GONE.ZIP      Announced in the echo, never arrived",
             "EXACT54.ZIP   This description is exactly fifty-four characters long",
         }));
  w.Blob("c/BBS/FILES/SDN/SDNLIST.ZIP", 15873);
  w.Blob("c/BBS/FILES/SDN/nodediff.a05", 4096);
  w.Blob("c/BBS/FILES/SDN/BbsTool2.zip", 131072);
  w.Blob("c/BBS/FILES/SDN/EXACT54.ZIP", 777);
  w.File("c/BBS/FILES/NEWUP/" + std::string(kFilesBbsName),
         DosText({
             "TETRIS.ZIP    Falling blocks, a classic puzzle game for the PC",
             "QEDIT3.ZIP    QEdit 3.0 text editor",
         }));
  w.Blob("c/BBS/FILES/NEWUP/TETRIS.ZIP", 51234);
  w.Blob("c/BBS/FILES/NEWUP/QEdit3.ZIP", 98765);
}

void WriteSample(Writer& w) {
  WriteDataFiles(w);
  WriteCdRom(w);
  WriteEchoDeliveries(w);
}

int Main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
    return 0;
  }
  if (argc != 2 || std::string_view(argv[1]).starts_with("-")) {
    std::fputs("Usage: mksample DIR (mksample --help for more)\n", stderr);
    return 2;
  }
  fs::path root = argv[1];
  try {
    std::error_code error;
    if (fs::exists(root, error) && !(fs::is_directory(root) && fs::is_empty(root))) {
      std::fprintf(stderr, "mksample: %s exists and is not an empty folder\n", argv[1]);
      return 1;
    }
    fs::create_directories(root);
    Writer writer(root);
    WriteSample(writer);
  } catch (const fs::filesystem_error& failure) {
    std::fprintf(stderr, "mksample: %s\n", failure.what());
    return 1;
  }
  std::printf("Sample installation written to %s\n", argv[1]);
  return 0;
}

}  // namespace
}  // namespace bbs

int main(int argc, char** argv) { return bbs::Main(argc, argv); }
