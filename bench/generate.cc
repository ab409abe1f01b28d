// Builds large BBS installations for the benchmark (bench/run.sh), with the project's own
// record encoders. The installation's root is meant to be drive C: (DOS_DRIVE_C), so the data
// path is C:\DATA and the download path C:\FILES\.
//
//   bbs_benchgen shelver ROOT ENTRIES          one base whose .DIR holds ENTRIES entries
//   bbs_benchgen presence ROOT ENTRIES FILES [scattered]
//       one base whose .DIR holds ENTRIES entries, all online, and whose download directory
//       holds FILES of their files (empty), in ten stretches of entries spread over the .DIR
//       file (scattered: every (ENTRIES / FILES)th entry's), for SHELVER --by-presence; the .DIR
//       file is kept as ROOT/GENERAL.DIR too, for the run script to put back before each run
//   bbs_benchgen packer ROOT ENTRIES           one base whose .DIR holds ENTRIES entries, each
//       naming an ExtendedRecord of an EXTENDED.DAT of twice as many, for PACKER; both files
//       kept in ROOT too, for the run script to put back before each run
//   bbs_benchgen bases ROOT BASES ENTRIES      BASES bases of ENTRIES entries each
//   bbs_benchgen listed ROOT BASES FILES [cd] BASES bases (CD-ROM ones with cd, else echo
//       ones) of FILES files each, in a download directory of their own, C:\FILES\Bnnnnnnn\,
//       with its FILES.BBS listing them all and an empty .DIR file in C:\DATA; the installation
//       is kept as ROOT/SAVED too, for the run script to put back before each run (ECHOFILER
//       erases the listings)
//   bbs_benchgen importer ROOT FILES           FILES files in one download directory, with
//       ROOT/CD.BBS (a CD listing of all of them, a continuation line for every tenth) and
//       ROOT/ECHO.BBS (an echo listing of all of them, half with descriptions over 54
//       characters), and CDLOWER.BBS and ECHOLOWER.BBS, the same with the names in lower case
//       (the files on disk are in upper case). The run script copies a listing to
//       FILES/FILES.BBS before each run.
//   bbs_benchgen archives ROOT FILES           FILES small ZIP archives (a few KiB each, a
//       program, a text and a FILE_ID.DIZ of five lines) in one CD-ROM base's download
//       directory, with its FILES.BBS listing all of them, for ROMFILER --diz.
//   bbs_benchgen hostile ROOT                  one CD-ROM base whose download directory holds
//       archives made to cost their reader: BOMB.7Z (a solid bzip2 7-Zip, 32 GB of zeros before
//       its FILE_ID.DIZ), DICT.7Z (1 GiB of zeros before it in one LZMA stream declaring a 1 GiB
//       dictionary) and MANY.ZIP (88,000 members, the DIZ last), with ROOT/BOMB.BBS, DICT.BBS
//       and MANY.BBS, each a listing of that one archive (made with 7z, p7zip-full).

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/records.h"
#include "tests/support/archive_maker.h"
#include "tests/support/hostile_archives.h"

namespace {

namespace fs = std::filesystem;

// Writes whole records to a file through one big buffer.
class RecordWriter {
 public:
  explicit RecordWriter(const fs::path& path) : out_(path, std::ios::binary | std::ios::trunc) {
    if (!out_) Die("cannot create " + path.string());
  }
  template <typename Record>
  void Add(const Record& record) {
    auto bytes = record.bytes();
    buffer_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (buffer_.size() >= (1u << 20)) Flush();
  }
  ~RecordWriter() { Flush(); }

  [[noreturn]] static void Die(const std::string& message) {
    std::cerr << "bbs_benchgen: " << message << "\n";
    std::exit(2);
  }

 private:
  void Flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (!out_) Die("write failed");
    buffer_.clear();
  }
  std::ofstream out_;
  std::string buffer_;
};

std::string Numbered(const char* format, long n) {
  char text[256];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

bbs::FileEntryRecord Entry(long n) {
  bbs::FileEntryRecord entry;
  entry.set_file_name(Numbered("F%07ld.ZIP", n));
  entry.set_description(Numbered("Benchmark file number %ld, a description of some length", n));
  entry.set_points(static_cast<std::uint16_t>(n % 50));
  entry.set_size_remainder(static_cast<std::uint8_t>(n % 128));
  entry.set_blocks(static_cast<std::uint16_t>(n % 4000));
  entry.set_uploader_number(1);
  entry.set_uploader_name("SYSOP");
  entry.set_upload_date("12-22-26");
  entry.set_day_number(static_cast<std::uint16_t>(n % 30000));
  entry.set_extended(bbs::file_entry::kNoExtended);
  entry.set_status(static_cast<std::uint8_t>(n % 3 == 0 ? bbs::file_entry::kStatusOffline : 0));
  return entry;
}

bbs::FileBaseRecord Base(long n, std::string_view dir_name, std::string_view acs,
                         std::uint8_t flags = 0) {
  bbs::FileBaseRecord base;
  base.set_name(Numbered("Benchmark base %ld", n));
  base.set_dir_name(dir_name);
  base.set_download_path("C:\\FILES\\");
  base.set_flags(flags);
  base.set_acs(acs);
  return base;
}

long Number(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0)
    RecordWriter::Die(std::string("bad number ") + text);
  return value;
}

void MakeShelver(const fs::path& root, long entries) {
  fs::create_directories(root / "DATA");
  RecordWriter(root / "DATA" / "FBASES.DAT").Add(Base(1, "GENERAL", "s10"));
  RecordWriter dir(root / "DATA" / "GENERAL.DIR");
  for (long n = 0; n < entries; ++n) dir.Add(Entry(n));
}

// One base whose .DIR holds entries entries, entry n naming ExtendedRecord 2n, in an
// EXTENDED.DAT of twice as many records: half of them named by no entry, for PACKER. Both files
// are kept beside the data directory too (ROOT/GENERAL.DIR, ROOT/EXTENDED.DAT), for the run
// script to put back before each run.
void MakePacker(const fs::path& root, long entries) {
  fs::create_directories(root / "DATA");
  RecordWriter(root / "DATA" / "FBASES.DAT").Add(Base(1, "GENERAL", "s10"));
  {
    RecordWriter dir(root / "GENERAL.DIR");
    RecordWriter extended(root / "EXTENDED.DAT");
    for (long n = 0; n < entries; ++n) {
      bbs::FileEntryRecord entry = Entry(n);
      entry.set_extended(static_cast<std::int32_t>(2 * n));
      dir.Add(entry);
      for (int copy = 0; copy < 2; ++copy) {
        bbs::ExtendedRecord record;
        record.set_line(0, Numbered("Extended line of file %ld", n));
        record.set_line(1, copy == 0 ? "named" : "named by no entry");
        extended.Add(record);
      }
    }
  }
  for (const char* name : {"GENERAL.DIR", "EXTENDED.DAT"}) {
    fs::copy_file(root / name, root / "DATA" / name, fs::copy_options::overwrite_existing);
  }
}

void MakePresence(const fs::path& root, long entries, long files, bool scattered) {
  fs::create_directories(root / "DATA");
  fs::create_directories(root / "FILES");
  RecordWriter(root / "DATA" / "FBASES.DAT").Add(Base(1, "GENERAL", "s10"));
  {
    RecordWriter dir(root / "GENERAL.DIR");
    for (long n = 0; n < entries; ++n) {
      bbs::FileEntryRecord entry = Entry(n);
      entry.set_status(0);
      dir.Add(entry);
    }
  }
  fs::copy_file(root / "GENERAL.DIR", root / "DATA" / "GENERAL.DIR",
                fs::copy_options::overwrite_existing);
  // Ten stretches of files / 10 entries each, one at the start of each tenth of the entries;
  // or scattered, one file every period entries.
  const long stretch = scattered ? 1 : files / 10;
  const long period = scattered ? (files > 0 ? entries / files : 0) : entries / 10;
  for (long n = 0; n < entries; ++n) {
    if (period == 0 || n % period >= stretch) continue;
    std::string name = Numbered("F%07ld.ZIP", n);
    int fd = ::open((root / "FILES" / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::close(fd) != 0) RecordWriter::Die("cannot make " + name);
  }
}

void MakeBases(const fs::path& root, long bases, long entries) {
  fs::create_directories(root / "DATA");
  RecordWriter fbases(root / "DATA" / "FBASES.DAT");
  for (long b = 1; b <= bases; ++b) {
    std::string dir_name = Numbered("B%07ld", b);
    fbases.Add(Base(b, dir_name, "s10"));
    RecordWriter dir(root / "DATA" / (dir_name + ".DIR"));
    for (long n = 0; n < entries; ++n) dir.Add(Entry(b * entries + n));
  }
}

void WriteUsers(const fs::path& root);

void MakeListedBases(const fs::path& root, long bases, long files, bool cd) {
  const fs::path saved = root / "SAVED";
  fs::create_directories(saved / "DATA");
  WriteUsers(saved);
  RecordWriter(saved / "DATA" / "EXTENDED.DAT");  // empty
  RecordWriter fbases(saved / "DATA" / "FBASES.DAT");
  for (long b = 1; b <= bases; ++b) {
    const std::string dir_name = Numbered("B%07ld", b);
    bbs::FileBaseRecord base = Base(b, dir_name, "", cd ? bbs::file_base::kFlagCdRom : 0);
    base.set_download_path("C:\\FILES\\" + dir_name + "\\");
    fbases.Add(base);
    RecordWriter(saved / "DATA" / (dir_name + ".DIR"));  // empty
    const fs::path folder = saved / "FILES" / dir_name;
    fs::create_directories(folder);
    std::string listing;
    for (long n = 0; n < files; ++n) {
      std::string name = Numbered("F%07ld.ZIP", b * files + n);
      int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::ftruncate(fd, (n * 7919) % 20000) != 0 || ::close(fd) != 0) {
        RecordWriter::Die("cannot make " + name);
      }
      name.resize(13, ' ');
      listing +=
          name + (cd ? "" : " ") + Numbered("Benchmark file %ld of a small base", n) + "\r\n";
    }
    std::ofstream(folder / "FILES.BBS", std::ios::binary) << listing;
  }
}

std::string Spelled(std::string name, bool lower) {
  if (lower) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return name;
}

void WriteListings(const fs::path& root, long files, bool lower) {
  std::string cd;
  std::string echo;
  for (long n = 0; n < files; ++n) {
    std::string listed = Spelled(Numbered("F%07ld.ZIP", n), lower);
    listed.resize(13, ' ');  // the description starts at the 14th character
    cd += listed + Numbered("Benchmark file %ld from the CD-ROM", n) + "\r\n";
    if (n % 10 == 0) cd += " > and a second line of its description\r\n";
    echo += listed + " ";  // the 14th character is a blank: the description starts at the 15th
    if (n % 2 == 0) {
      echo += "Benchmark file " + std::to_string(n) +
              " from the echo, with a description that runs on well past the fifty-four"
              " characters of an entry";
    } else {
      echo += Numbered("Benchmark file %ld, short", n);
    }
    echo += "\r\n";
  }
  std::ofstream(root / (lower ? "CDLOWER.BBS" : "CD.BBS"), std::ios::binary) << cd;
  std::ofstream(root / (lower ? "ECHOLOWER.BBS" : "ECHO.BBS"), std::ios::binary) << echo;
}

// USERS.DAT: an empty first record, then the sysop.
void WriteUsers(const fs::path& root) {
  RecordWriter users(root / "DATA" / "USERS.DAT");
  users.Add(bbs::UserRecord());
  bbs::UserRecord sysop;
  sysop.set_name("SYSOP");
  users.Add(sysop);
}

void MakeImporter(const fs::path& root, long files) {
  fs::create_directories(root / "DATA");
  fs::create_directories(root / "FILES");
  WriteUsers(root);
  {
    // Base 1 is a CD-ROM base for ROMFILER, base 2 an echo base for ECHOFILER; both keep
    // their entries in GENERAL.DIR and their files in C:\FILES\.
    RecordWriter fbases(root / "DATA" / "FBASES.DAT");
    fbases.Add(Base(1, "GENERAL", "", bbs::file_base::kFlagCdRom));
    fbases.Add(Base(2, "GENERAL", ""));
  }
  RecordWriter(root / "DATA" / "EXTENDED.DAT");  // empty

  for (long n = 0; n < files; ++n) {
    std::string name = Numbered("F%07ld.ZIP", n);
    int fd = ::open((root / "FILES" / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, (n * 7919) % 200000) != 0) {
      RecordWriter::Die("cannot create " + name);
    }
    ::close(fd);
  }
  WriteListings(root, files, false);
  WriteListings(root, files, true);
}

// A ZIP archive of a small DOS program: its files deflated, the DIZ last, as archivers that
// add it afterwards leave it.
std::string SmallZip(long n) {
  std::uint32_t state = static_cast<std::uint32_t>(n) * 2654435761u + 1;
  std::string program;
  for (long i = 0; i < 1000 + (n * 7919) % 4000; ++i) {
    state = state * 1103515245 + 12345;
    program += static_cast<char>(state % 7 == 0 ? state >> 24 : 'A' + state % 16);
  }
  return bbs::testing::MakeArchive(
      bbs::testing::ArchiveKind::kZip,
      {{Numbered("PROG%04ld.EXE", n % 10000), program},
       {"README.TXT", Numbered("Read me first: program %ld.\r\n", n) + std::string(300, '.')},
       {"FILE_ID.DIZ", Numbered("Benchmark program %ld, from the DIZ\r\n", n) +
                           "  a second line of its description\r\n"
                           "  a third line\r\n"
                           "  a fourth line\r\n"
                           "  (c) 1996 by its author\r\n"}});
}

// An installation of one CD-ROM base, its files in C:\FILES\, EXTENDED.DAT empty.
void MakeCdBase(const fs::path& root) {
  fs::create_directories(root / "DATA");
  fs::create_directories(root / "FILES");
  WriteUsers(root);
  RecordWriter(root / "DATA" / "FBASES.DAT")
      .Add(Base(1, "GENERAL", "", bbs::file_base::kFlagCdRom));
  RecordWriter(root / "DATA" / "EXTENDED.DAT");  // empty
}

void MakeArchives(const fs::path& root, long files) {
  MakeCdBase(root);
  std::string listing;
  for (long n = 0; n < files; ++n) {
    std::string name = Numbered("A%07ld.ZIP", n);
    std::string bytes = SmallZip(n);
    std::ofstream(root / "FILES" / name, std::ios::binary) << bytes;
    if (bytes.empty()) RecordWriter::Die("cannot make " + name);
    name.resize(13, ' ');
    listing += name + Numbered("Program %ld, as the listing says", n) + "\r\n";
  }
  std::ofstream(root / "FILES" / "FILES.BBS", std::ios::binary) << listing;
}

void MakeHostile(const fs::path& root) {
  MakeCdBase(root);
  const std::string diz = "A description that costs too much\r\n  its second line\r\n";
  std::vector<bbs::testing::ArchiveMember> many;
  for (long n = 0; n < 88000; ++n) many.push_back({Numbered("F%07ld.TXT", n), "x"});
  many.push_back({"FILE_ID.DIZ", diz});
  const std::pair<const char*, std::string> archives[] = {
      {"BOMB", bbs::testing::MakeSolidBzip2Bomb(32'000'000'000ULL, diz)},
      {"DICT", bbs::testing::MakeLzmaWithDictionary(1U << 30, 1U << 30, diz)},
      {"MANY", bbs::testing::MakeArchive(bbs::testing::ArchiveKind::kStoredZip, many)},
  };
  for (const auto& [name, bytes] : archives) {
    const std::string file =
        std::string(name) + (name == std::string_view("MANY") ? ".ZIP" : ".7Z");
    std::ofstream(root / "FILES" / file, std::ios::binary) << bytes;
    std::string line = file;
    line.resize(13, ' ');
    std::ofstream(root / (std::string(name) + ".BBS"), std::ios::binary)
        << line + "The listing's own description\r\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "shelver") {
    MakeShelver(argv[2], Number(argv[3]));
  } else if (args.size() >= 3 && args[0] == "packer") {
    MakePacker(argv[2], Number(argv[3]));
  } else if (args.size() >= 4 && args[0] == "presence") {
    MakePresence(argv[2], Number(argv[3]), Number(argv[4]),
                 args.size() >= 5 && args[4] == "scattered");
  } else if (args.size() >= 4 && args[0] == "bases") {
    MakeBases(argv[2], Number(argv[3]), Number(argv[4]));
  } else if (args.size() >= 4 && args[0] == "listed") {
    MakeListedBases(argv[2], Number(argv[3]), Number(argv[4]), args.size() >= 5 && args[4] == "cd");
  } else if (args.size() >= 3 && args[0] == "importer") {
    MakeImporter(argv[2], Number(argv[3]));
  } else if (args.size() >= 3 && args[0] == "archives") {
    MakeArchives(argv[2], Number(argv[3]));
  } else if (args.size() >= 2 && args[0] == "hostile") {
    MakeHostile(argv[2]);
  } else {
    std::cerr << "usage: bbs_benchgen shelver ROOT ENTRIES | packer ROOT ENTRIES |"
                 " presence ROOT ENTRIES FILES | bases ROOT BASES ENTRIES |"
                 " listed ROOT BASES FILES [cd] | importer ROOT FILES | archives ROOT FILES |"
                 " hostile ROOT\n";
    return 2;
  }
  return 0;
}
