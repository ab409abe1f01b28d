// PACKER over any bytes as two bases' .DIR files and EXTENDED.DAT, base 1 packed (merged and
// sorted as the first byte chooses), base 2 outside the range. Properties: the run ends
// normally; a pack never makes a pointer name another entry's lines: every entry after it
// names the lines it named before (or, with a pointer that named no record, the same pointer,
// naming none); EXTENDED.DAT keeps only records some entry names; the base outside the range
// keeps its entries in their order, only their pointers renumbered; a second run changes
// nothing.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/records.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"
#include "packer/packer.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/in_process.h"

namespace {

using Records = std::vector<std::string>;

Records WholeRecords(const std::string* bytes, std::size_t size) {
  Records records;
  if (bytes == nullptr) return records;
  for (std::size_t at = 0; at + size <= bytes->size(); at += size) {
    records.push_back(bytes->substr(at, size));
  }
  return records;
}

std::int32_t PointerOf(const std::string& record) {
  return bbs::FileEntryRecord::Decode(std::as_bytes(std::span(record.data(), record.size())))
      .extended();
}

// An entry without its pointer and its download count, which a pack may change.
std::string Unpointed(const std::string& record) {
  std::string key = record;
  key.replace(bbs::file_entry::kExtendedOffset, 4, 4, '\0');
  key.replace(bbs::file_entry::kDownloadsOffset, 2, 2, '\0');
  return key;
}

// What an entry shows: the lines its pointer names, or "none", or "dangling" and the pointer.
std::string Shown(const std::string& record, const Records& extended) {
  const std::int32_t pointer = PointerOf(record);
  if (pointer == -1) return "none";
  if (pointer < 0 || static_cast<std::size_t>(pointer) >= extended.size()) {
    return "dangling " + std::to_string(pointer);
  }
  return "lines " + extended[static_cast<std::size_t>(pointer)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool merge = (data[0] & 1) != 0;
  const char* const kSorts[] = {nullptr, "--sort=name", "--sort=date", nullptr};
  const char* sort = kSorts[(data[0] >> 1) & 3];
  // The rest: the first .DIR file, the second and EXTENDED.DAT, in thirds the next two bytes
  // weigh.
  std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::size_t first =
      rest.size() * data[1] / 256 / bbs::file_entry::kSize * bbs::file_entry::kSize;
  const std::size_t second =
      (rest.size() - first) * data[2] / 256 / bbs::file_entry::kSize * bbs::file_entry::kSize;
  const std::string dir1(rest.substr(0, first)), dir2(rest.substr(first, second));
  std::string extended(rest.substr(first + second));
  // Pointers into a small EXTENDED.DAT, mostly: each entry's pointer taken modulo a little more
  // than its records, so that shared, dangling and unnamed records all come up.
  const std::int32_t records = static_cast<std::int32_t>(extended.size() / bbs::extended::kSize);
  auto aim = [&](std::string dir) {
    for (std::size_t at = 0; at + bbs::file_entry::kSize <= dir.size();
         at += bbs::file_entry::kSize) {
      bbs::FileEntryRecord entry = bbs::FileEntryRecord::Decode(
          std::as_bytes(std::span(dir.data() + at, bbs::file_entry::kSize)));
      const std::int32_t pointer = entry.extended();
      if (pointer != -1)
        entry.set_extended(
            static_cast<std::int32_t>(static_cast<std::uint32_t>(pointer) % (records + 2)));
      dir.replace(at, bbs::file_entry::kSize, bbs::testing::Bytes(entry.bytes()));
    }
    return dir;
  };

  const std::string folder = "/BBS/DATA";
  bbs::fuzz::MemoryHost files;
  files.PutFile(folder + "/FBASES.DAT",
                bbs::testing::Bytes(bbs::testing::MakeBase("One", "ONE", "C:\\ONE\\").bytes()) +
                    bbs::testing::Bytes(bbs::testing::MakeBase("Two", "TWO", "C:\\TWO\\").bytes()));
  files.PutFile(folder + "/ONE.DIR", aim(dir1));
  files.PutFile(folder + "/TWO.DIR", aim(dir2));
  files.PutFile(folder + "/EXTENDED.DAT", extended);
  files.MakeDirectory("/ONE");
  files.MakeDirectory("/TWO");
  files.SetEnv("DOS_DRIVE_C", "/");

  const Records ext_before =
      WholeRecords(files.File(folder + "/EXTENDED.DAT"), bbs::extended::kSize);
  std::map<std::string, Records> before;
  for (const char* name : {"ONE.DIR", "TWO.DIR"}) {
    before[name] = WholeRecords(files.File(folder + "/" + name), bbs::file_entry::kSize);
  }
  bbs::Arguments arguments;
  if (merge) arguments.push_back("--remove-duplicates");
  if (sort != nullptr) arguments.push_back(sort);
  arguments.push_back("1");
  arguments.push_back(folder);
  bbs::fuzz::FolderHost host(files);
  const bbs::testing::InProcessResult run =
      bbs::testing::RunInProcess(bbs::RunPacker, host, arguments);
  FUZZ_CHECK(run.exit_code == 0, "%s", run.console.c_str());

  const Records ext_after =
      WholeRecords(files.File(folder + "/EXTENDED.DAT"), bbs::extended::kSize);
  std::set<std::int32_t> named;
  for (const char* name : {"ONE.DIR", "TWO.DIR"}) {
    // What each entry showed before, by the entry without its pointer.
    std::map<std::string, std::set<std::string>> showed;
    for (const std::string& record : before[name]) {
      showed[Unpointed(record)].insert(Shown(record, ext_before));
    }
    const Records after = WholeRecords(files.File(folder + "/" + name), bbs::file_entry::kSize);
    for (const std::string& record : after) {
      auto it = showed.find(Unpointed(record));
      FUZZ_CHECK(it != showed.end(), "%s: an entry the file did not hold", name);
      FUZZ_CHECK(it->second.contains(Shown(record, ext_after)),
                 "%s: an entry names lines that are not its own", name);
      const std::int32_t pointer = PointerOf(record);
      if (pointer >= 0 && static_cast<std::size_t>(pointer) < ext_after.size()) {
        named.insert(pointer);
      }
    }
    if (std::string(name) == "TWO.DIR") {
      FUZZ_CHECK(after.size() == before[name].size(), "the base outside the range changed");
      for (std::size_t i = 0; i < after.size(); ++i) {
        FUZZ_CHECK(Unpointed(after[i]) == Unpointed(before[name][i]),
                   "an entry of the base outside the range moved");
      }
    }
  }
  FUZZ_CHECK(named.size() == ext_after.size(), "EXTENDED.DAT keeps a record no entry names");

  // Packed again, nothing changes.
  const auto packed = files.FilesUnder(folder);
  bbs::fuzz::FolderHost again_host(files);
  const bbs::testing::InProcessResult again =
      bbs::testing::RunInProcess(bbs::RunPacker, again_host, arguments);
  FUZZ_CHECK(again.exit_code == 0, "%s", again.console.c_str());
  FUZZ_CHECK(files.FilesUnder(folder) == packed, "a second pack changed the files");
  return 0;
}
