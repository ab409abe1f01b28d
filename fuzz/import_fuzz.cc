// Any bytes as the FILES.BBS of two file bases (a CD-ROM base and an echo base), imported by
// ROMFILER or by ECHOFILER (the first byte chooses, and whether --skip-existing, --unlisted and
// --update are given) on a temporary installation. Properties: the run ends normally; every record
// is whole, no record that was there before changes, every extended pointer names a record that
// exists; and the entries (their names, in order) and extended descriptions written are exactly
// those that the listing formats and the options give, by models written independently of the
// importers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/records.h"
#include "common/host/path_mapping.h"
#include "common/util/ascii.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"
#include "importers/echofiler.h"
#include "importers/romfiler.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/consistency.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"
#include "tests/support/sample_installation.h"

namespace {

namespace fs = std::filesystem;
using bbs::fuzz::ReferenceLines;

struct ExpectedEntry {
  std::string listed_name;
  std::vector<std::string> extended;  // the four lines, or none
};

// The options given, and the names the base's entries hold (as the BBS compares them), which
// --skip-existing and --unlisted look at.
struct Options {
  bool skip_existing = false;
  bool unlisted = false;
  // A name listed again updates the entry it got (none of the base's own entries names a file
  // of its folder): one entry, with the last line's extended description.
  bool update = false;
};

// A DOS name as the .DIR entry lays it out, letter case folded: "file1   .zip".
std::string EntryKey(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string key(name.substr(0, dot));
  if (dot != std::string_view::npos) {
    key.resize(8, ' ');
    key += name.substr(dot);
  }
  return bbs::FoldCase(key);
}

bool Plain(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("\\/:*?\0", 6)) == std::string_view::npos;
}

// One to eight characters, then optionally a dot and up to three more, each a letter, a digit
// or one of the marks DOS allows in a name.
bool DosShaped(std::string_view name) {
  for (char c : name) {
    const bool letter_or_digit =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && c != '.' &&
        std::string_view("!#$%&'()-@^_`{}~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  return !base.empty() && base.size() <= 8 && extension.size() <= 3 &&
         extension.find('.') == std::string_view::npos;
}

std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) names.insert(bbs::FoldCase(entry.path().filename().string()));
  }
  return names;
}

// The files --unlisted may enter, in the order it takes them (folded names, which sort as the
// importers sort them since the folders hold one spelling of each): regular files with DOS
// names and no blank, but for the listings, the archives' description files and hidden ones.
std::vector<std::string> EnterableFiles(const std::set<std::string>& files) {
  std::vector<std::string> names;
  for (const std::string& name : files) {
    if (name.empty() || name[0] == '.' || name == "files.bbs" || name == "descript.ion" ||
        name == "file_id.diz" || name == "desc.sdi" || name.find(' ') != std::string::npos ||
        !Plain(name) || !DosShaped(name)) {
      continue;
    }
    names.push_back(name);
  }
  return names;
}

// After the listing's entries, what --unlisted adds: each enterable file whose name the base
// holds in no entry yet.
void AddUnlisted(const std::set<std::string>& files, std::set<std::string>& keys,
                 std::vector<ExpectedEntry>& entries) {
  for (const std::string& name : EnterableFiles(files)) {
    if (keys.insert(EntryKey(name)).second) entries.push_back({name, {}});
  }
}

// The entry of entries whose name the BBS takes for name's (one is there).
std::size_t EntryNamed(const std::vector<ExpectedEntry>& entries, std::string_view name) {
  std::size_t at = 0;
  while (at + 1 < entries.size() && EntryKey(entries[at].listed_name) != EntryKey(name)) ++at;
  return at;
}

bool Exists(const std::set<std::string>& files, std::string_view name) {
  return Plain(name) && DosShaped(name) && files.contains(bbs::FoldCase(name));
}

// The text before the first blank; a line without a blank names no file.
std::string NameOf(const std::string& line) {
  std::size_t blank = line.find(' ');
  return blank == std::string::npos ? std::string() : line.substr(0, blank);
}

// The CD listing format: entry lines, and continuation lines (second character ">") whose text
// from the third character goes, after a blank, into the first four lines of the entry's
// extended description.
std::vector<ExpectedEntry> CdModel(const std::string& listing, const std::set<std::string>& files,
                                   const Options& options, std::set<std::string> keys) {
  std::vector<ExpectedEntry> entries;
  bool found = false;
  int continuations = 0;
  std::size_t current = 0;  // the entry the continuation lines go to
  for (std::string_view view : ReferenceLines(listing)) {
    std::string line(view);
    if (line.empty()) continue;
    if (line.size() >= 2 && line[1] == '>') {
      if (!found) continue;
      ExpectedEntry& entry = entries[current];
      if (entry.extended.empty()) entry.extended.resize(4);
      if (++continuations <= 4) {
        entry.extended[continuations - 1] = (" " + line.substr(2)).substr(0, 50);
      }
      continue;
    }
    continuations = 0;
    // The listing itself, one of the installation's own files, gets no entry.
    found = Exists(files, NameOf(line)) && bbs::FoldCase(NameOf(line)) != "files.bbs";
    // With --skip-existing a name the base holds already gets no entry (nor its continuation
    // lines).
    if (found && options.skip_existing && keys.contains(EntryKey(NameOf(line)))) found = false;
    if (!found) continue;
    if (options.update && keys.contains(EntryKey(NameOf(line)))) {
      current = EntryNamed(entries, NameOf(line));
      entries[current].extended.clear();
      continue;
    }
    current = entries.size();
    entries.push_back({NameOf(line), {}});
    keys.insert(EntryKey(NameOf(line)));
  }
  if (options.unlisted) AddUnlisted(files, keys, entries);
  return entries;
}

// The echo listing format: one line per file, the description split at 54 characters, the
// next 50 into line 1 of an extended description.
std::vector<ExpectedEntry> EchoModel(const std::string& listing, const std::set<std::string>& files,
                                     const Options& options, std::set<std::string> keys) {
  std::vector<ExpectedEntry> entries;
  for (std::string_view view : ReferenceLines(listing)) {
    std::string line(view);
    // A line naming the listing itself makes no entry: the listing is erased afterwards.
    if (line.empty() || !Exists(files, NameOf(line)) ||
        bbs::FoldCase(NameOf(line)) == "files.bbs") {
      continue;
    }
    if (options.skip_existing && keys.contains(EntryKey(NameOf(line)))) continue;
    ExpectedEntry entry{NameOf(line), {}};
    std::size_t start = line.size() > 13 && line[13] == ' ' ? 14 : 13;
    if (line.size() > start + 54) entry.extended = {line.substr(start + 54, 50), "", "", ""};
    if (options.update && keys.contains(EntryKey(NameOf(line)))) {
      entries[EntryNamed(entries, NameOf(line))].extended = entry.extended;
      continue;
    }
    keys.insert(EntryKey(NameOf(line)));
    entries.push_back(entry);
  }
  if (options.unlisted) AddUnlisted(files, keys, entries);
  return entries;
}

std::vector<std::string> LinesOf(const bbs::ExtendedRecord& record) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < bbs::extended::kLineCount; ++i) lines.push_back(record.line(i));
  return lines;
}

template <typename Record>
std::vector<Record> RecordsOf(const std::string& bytes) {
  std::vector<Record> records;
  for (std::size_t at = 0; at + Record::kBytes <= bytes.size(); at += Record::kBytes) {
    records.push_back(Record::Decode(std::as_bytes(std::span(bytes.data() + at, Record::kBytes))));
  }
  return records;
}

void CheckImport(const bbs::testing::DiskState& after, const std::string& dir_file,
                 const std::vector<ExpectedEntry>& expected, std::size_t old_entries,
                 const std::vector<bbs::ExtendedRecord>& extended) {
  auto dir = after.files.find("DATA/" + dir_file);
  auto entries = RecordsOf<bbs::FileEntryRecord>(dir == after.files.end() ? "" : dir->second);
  FUZZ_CHECK(entries.size() == old_entries + expected.size(), "%s holds %zu new entries, not %zu",
             dir_file.c_str(), entries.size() - old_entries, expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const bbs::FileEntryRecord& entry = entries[old_entries + i];
    FUZZ_CHECK(bbs::FoldCase(entry.file_name()) == EntryKey(expected[i].listed_name),
               "%s entry %zu is named \"%s\", not %s", dir_file.c_str(), i,
               entry.file_name().c_str(), expected[i].listed_name.c_str());
    std::int32_t pointer = entry.extended();
    if (expected[i].extended.empty()) {
      FUZZ_CHECK(pointer == -1, "%s entry %zu has pointer %d", dir_file.c_str(), i, pointer);
      continue;
    }
    FUZZ_CHECK(pointer >= 0 && static_cast<std::size_t>(pointer) < extended.size(),
               "%s entry %zu has pointer %d", dir_file.c_str(), i, pointer);
    FUZZ_CHECK(LinesOf(extended[static_cast<std::size_t>(pointer)]) == expected[i].extended,
               "%s entry %zu (%s): its extended description holds other lines", dir_file.c_str(), i,
               expected[i].listed_name.c_str());
  }
}

enum class Tool { kRomfiler, kEchofiler };

// The installation, built on disk once and held in memory; each run starts from a copy.
struct Template {
  Template() {
    root = bbs::fuzz::HarnessDir() / "bbs";
    bbs::testing::InstallationShape shape;
    shape.bases = 2;
    old_entries = static_cast<std::size_t>(shape.entries_before);
    installation = bbs::testing::BuildInstallation(root, shape);
    // Files a listing can name that are no DOS names, so that no entry is ever made for them.
    for (const char* folder : {"FILES/B1", "FILES/B2"}) {
      for (const char* name : {"VERYLONGNAME.ZIP", "FILE1.ZIPX", "A.B.C", "A+B.ZIP", "A[1].ZIP"}) {
        bbs::testing::WriteFile(root / folder / name, "long");
      }
    }
    // And, for --unlisted, a hidden file, a description file and a name with a blank, none of
    // which it enters, and a file no listing of the harness's seeds names.
    for (const char* folder : {"FILES/B1", "FILES/B2"}) {
      for (const char* name : {".HIDDEN", "FILE_ID.DIZ", "A B.ZIP", "LOOSE.ZIP"}) {
        bbs::testing::WriteFile(root / folder / name, "loose");
      }
    }
    files1 = FilesIn(root / "FILES/B1");
    files2 = FilesIn(root / "FILES/B2");
    // The names base 1's .DIR file holds (base 2 has none).
    for (const bbs::FileEntryRecord& entry :
         bbs::testing::ReadRecords<bbs::FileEntryRecord>(root / "DATA/BASE1.DIR")) {
      keys1.insert(bbs::FoldCase(entry.file_name()));
    }
    memory.LoadFromDisk(root);
    before.files = memory.FilesUnder(root.string());
    for (const auto& [file, bytes] : before.files) {
      if (bbs::FoldCase(fs::path(file).filename().string()) == "files.bbs")
        listings.push_back(file);
    }
  }
  fs::path root;
  bbs::testing::Installation installation;
  bbs::fuzz::MemoryHost memory;
  bbs::testing::DiskState before;     // the files under root, listings included
  std::vector<std::string> listings;  // relative to root
  std::set<std::string> files1, files2;
  std::set<std::string> keys1;  // the entry names of BASE1.DIR, folded
  std::size_t old_entries = 0;
};

void RunOne(Tool tool, const Options& options, std::string_view listing) {
  static Template installed;
  // Held across executions and assigned from the template: the maps and strings keep their
  // nodes and buffers, so a run starts from the template without allocating it again.
  static bbs::fuzz::MemoryHost memory;
  static bbs::testing::DiskState before;
  memory = installed.memory;
  before = installed.before;
  static const std::string root = installed.root.string();
  for (const std::string& file : installed.listings) {
    memory.PutFile(root + "/" + file, std::string(listing));
    before.files[file] = listing;
  }
  const bbs::testing::Installation& installation = installed.installation;
  const std::set<std::string>& files1 = installed.files1;
  const std::set<std::string>& files2 = installed.files2;

  bbs::testing::FaultHost host(memory);
  host.SetDate({1996, 10, 7});
  host.SetEnv("DOS_DRIVE_C", installation.drive_variable());
  bbs::Arguments arguments;
  if (options.skip_existing) arguments.push_back("--skip-existing");
  if (options.unlisted) arguments.push_back("--unlisted");
  if (options.update) arguments.push_back("--update");
  if (tool == Tool::kRomfiler) {
    arguments.insert(arguments.end(), {"1", "3", installation.data_path, "1-2"});
  } else {
    arguments.insert(arguments.end(), {"2", "0", installation.data_path});
  }
  bbs::testing::InProcessResult result = bbs::testing::RunInProcess(
      tool == Tool::kRomfiler ? bbs::RunRomfiler : bbs::RunEchofiler, host, arguments);
  FUZZ_CHECK(result.exit_code == 0, "exit %d: %s%s", result.exit_code,
             result.standard_output.c_str(), result.console.c_str());

  bbs::testing::DiskState after{memory.FilesUnder(root)};
  std::vector<std::string> problems = bbs::testing::CheckRunState(before, after);
  FUZZ_CHECK(problems.empty(), "%s", bbs::testing::Describe(problems).c_str());

  auto extended = RecordsOf<bbs::ExtendedRecord>(after.files.at("DATA/EXTENDED.DAT"));
  std::string text(listing);
  if (tool == Tool::kRomfiler) {
    CheckImport(after, "BASE1.DIR", CdModel(text, files1, options, installed.keys1),
                installed.old_entries, extended);
    CheckImport(after, "BASE2.DIR", CdModel(text, files2, options, {}), 0, extended);
  } else {
    // Base 1 is a CD-ROM base, which ECHOFILER leaves alone.
    FUZZ_CHECK(after.files.at("FILES/B1/FILES.BBS") == text, "the CD-ROM listing changed");
    CheckImport(after, "BASE2.DIR", EchoModel(text, files2, options, {}), 0, extended);
    FUZZ_CHECK(!after.files.contains("FILES/B2/FILES.BBS"), "the echo listing was not erased");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses the program (bit 0) and the options (bit 1 --skip-existing, bit 2
  // --unlisted, bit 3 --update, which takes the place of --skip-existing, the two being refused
  // together), so that each execution runs one whole program (with every check on its run)
  // and both are fuzzed on the same listings; the rest is the listing.
  if (size == 0) return 0;
  std::string_view listing(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool update = (data[0] & 8) != 0;
  const Options options{.skip_existing = !update && (data[0] & 2) != 0,
                        .unlisted = (data[0] & 4) != 0,
                        .update = update};
  RunOne(data[0] % 2 == 0 ? Tool::kRomfiler : Tool::kEchofiler, options, listing);
  return 0;
}
