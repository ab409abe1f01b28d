// The pack journal (BBSPACK.JNL) is outside input: any bytes there, or a journal whose names and
// identities the input chooses (names of the installation's own files and others, identities
// right or wrong), settled by the start of a run. Properties: the run's start ends normally and
// the journal is gone (or, for a committed pack naming a file whose folder cannot be reached, the
// run stops with nothing changed); every file but the new files (NAME.PACKING) is as it was or
// holds what its own NAME.PACKING held (a rename finished), and only a .DIR file or EXTENDED.DAT is
// ever so replaced; nothing is made.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/journal/pack_journal.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"
#include "shelver/shelver.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/in_process.h"

namespace {

constexpr std::string_view kSuffix = bbs::kPackNewSuffix;

bbs::PackIdentity IdentityIn(bbs::fuzz::MemoryHost& files, const std::string& path) {
  bbs::HostFileInfo info;
  if (files.StatLink(path, info) != 0) return {};
  return {info.device, info.inode, info.size, info.modified_ns};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string folder = "/BBS/DATA";
  bbs::fuzz::MemoryHost files;
  files.PutFile(folder + "/FBASES.DAT",
                bbs::testing::Bytes(bbs::testing::MakeBase("One", "ONE", "C:\\ONE\\",
                                                           bbs::file_base::kFlagDirInDownloadPath)
                                        .bytes()));
  files.PutFile(folder + "/USERS.DAT", "users");
  files.PutFile(folder + "/ONE.DIR", "old dir");
  files.PutFile(folder + "/ONE.DIR" + std::string(kSuffix), "new dir");
  files.PutFile(folder + "/EXTENDED.DAT", "old extended");
  files.PutFile(folder + "/EXTENDED.DAT" + std::string(kSuffix), "new extended");
  files.PutFile(folder + "/USERS.DAT" + std::string(kSuffix), "new users");
  files.PutFile("/ONE/ONE.DIR", "old download dir");
  files.PutFile("/ONE/ONE.DIR" + std::string(kSuffix), "new download dir");
  files.SetEnv("DOS_DRIVE_C", "/");

  std::string journal;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    journal.assign(rest);
  } else {
    // A journal made whole, its files chosen by the input, a byte each.
    const char* const kNames[] = {"ONE.DIR",        "EXTENDED.DAT", "USERS.DAT", "FBASES.DAT",
                                  "../ONE/ONE.DIR", "TWO.DIR",      "ONE.DIR",   "EXTENDED.DAT"};
    std::vector<bbs::PackFile> packed;
    for (unsigned char c : rest.substr(0, 6)) {
      bbs::PackFile file;
      file.folder = (c & 8) != 0 ? bbs::PackFolder::kDownloadPath : bbs::PackFolder::kDataPath;
      file.base = (c & 16) != 0 ? 2 : 1;
      file.name = kNames[c & 7];
      const std::string at =
          (file.folder == bbs::PackFolder::kDataPath ? folder : std::string("/ONE")) + "/" +
          file.name;
      file.original = IdentityIn(files, at);
      file.replacement = IdentityIn(files, at + std::string(kSuffix));
      if ((c & 32) != 0) file.original.size += 1;
      if ((c & 64) != 0) file.replacement.inode += 1;
      packed.push_back(file);
    }
    bbs::PackIdentity fbases = IdentityIn(files, folder + "/FBASES.DAT");
    if ((data[0] & 2) != 0) fbases.inode += 1;
    journal = bbs::EncodePackIntent(fbases, packed);
    if ((data[0] & 4) == 0) journal += bbs::EncodePackCommit(packed, journal);
    if ((data[0] & 8) != 0 && !journal.empty()) journal.resize(journal.size() - 1 - data[0] / 16);
  }
  files.PutFile(folder + "/" + std::string(bbs::kPackJournalName), journal);
  const std::map<std::string, std::string> before = files.FilesUnder("/");

  bbs::fuzz::FolderHost host(files);
  // SHELVER's start settles the journal, then its range check stops it.
  const bbs::testing::InProcessResult run =
      bbs::testing::RunInProcess(bbs::RunShelver, host, {"9", folder});
  const std::map<std::string, std::string> after = files.FilesUnder("/");
  if (run.exit_code != 1) {
    // A committed pack naming a file whose folder cannot be reached stops the run before any
    // rename, the journal kept for a run that reaches it: nothing changed.
    FUZZ_CHECK(run.exit_code != 0 && after == before, "%s", run.console.c_str());
    return 0;
  }
  FUZZ_CHECK(!after.contains("BBS/DATA/" + std::string(bbs::kPackJournalName)),
             "the journal was kept");
  for (const auto& [path, bytes] : after) {
    FUZZ_CHECK(before.contains(path), "%s was made", path.c_str());
    if (path.ends_with(kSuffix)) continue;
    if (bytes == before.at(path)) continue;
    const std::string name = path.substr(path.rfind('/') + 1);
    FUZZ_CHECK(name == "ONE.DIR" || name == "EXTENDED.DAT", "%s was replaced", path.c_str());
    auto made = before.find(path + std::string(kSuffix));
    FUZZ_CHECK(made != before.end() && made->second == bytes, "%s holds another file's bytes",
               path.c_str());
  }
  return 0;
}
