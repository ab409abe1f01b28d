// The DOS path mapping on any bytes, over a small drive C on disk. The first byte chooses the
// mode:
//   even: the rest is a DOS path, resolved and checked;
//   odd:  the rest is a name from a listing, checked in one of several download paths.
// Properties: a resolved path is its directory joined with its name; a path on drive C without
// "." or ".." components never leaves the drive's folder; a name found matches the one asked
// for without regard to case; and a listed name is only ever looked up inside its download
// directory, never anywhere else (a name that is not a plain DOS 8.3 name is not looked up at
// all).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/dos_file_system.h"
#include "common/host/failure.h"
#include "common/host/host.h"
#include "common/host/host_file.h"
#include "common/host/path_mapping.h"
#include "common/util/ascii.h"
#include "common/util/paths.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using bbs::fuzz::HarnessDir;

// The real host with drives from here, recording every path it is asked to stat or open.
class RecordingHost final : public bbs::Host {
 public:
  int ForEachName(const std::string& dir,
                  const std::function<void(std::string_view)>& each) override {
    return real_.ForEachName(dir, each);
  }
  int Stat(const std::string& path, bbs::HostFileInfo& info) override {
    touched.push_back(path);
    return real_.Stat(path, info);
  }
  int Open(const std::string& path, bbs::OpenMode mode, int& handle) override {
    touched.push_back(path);
    return real_.Open(path, mode, handle);
  }
  int Read(int handle, std::uint64_t offset, std::span<std::byte> buffer,
           std::size_t& count) override {
    return real_.Read(handle, offset, buffer, count);
  }
  int Write(int, std::uint64_t, std::span<const std::byte>, std::size_t&) override {
    return EACCES;  // nothing here writes
  }
  int FileSize(int handle, std::uint64_t& size) override { return real_.FileSize(handle, size); }
  int Identify(int handle, bbs::HostFileInfo& info) override {
    return real_.Identify(handle, info);
  }
  int RealPath(const std::string& path, std::string& resolved) override {
    touched.push_back(path);
    return real_.RealPath(path, resolved);
  }
  int Truncate(int, std::uint64_t) override { return EACCES; }
  int Sync(int) override { return EACCES; }
  int SyncDirectory(const std::string&) override { return EACCES; }
  int Close(int handle) override { return real_.Close(handle); }
  int Remove(const std::string&) override { return EACCES; }
  int TryLock(const std::string&, int&) override { return EACCES; }
  void Pause(int) override {}
  int CurrentDirectory(std::string& dir) override { return real_.CurrentDirectory(dir); }
  std::optional<std::string> GetEnv(const std::string& name) override {
    if (name == "DOS_DRIVE_C") return drive_c;
    if (name == "DOS_DRIVE_E") return drive_c + "/FILES/";  // a drive at a sub-folder
    return std::nullopt;                                    // D and every other drive do not exist
  }
  bbs::HostDate Today() override { return {1994, 3, 15}; }
  std::int64_t Milliseconds() override { return real_.Milliseconds(); }

  std::string drive_c;
  std::vector<std::string> touched;

 private:
  bbs::PosixHost real_;
};

const std::string& DriveC() {
  static const std::string root = [] {
    fs::path c = HarnessDir() / "c";
    for (const char* dir : {"BBS/DATA", "FILES/sub", "FILES/Mixed", "Cd/ROM"}) {
      fs::create_directories(c / dir);
    }
    for (const char* file :
         {"BBS/DATA/FBASES.DAT", "FILES/A.ZIP", "FILES/a.zip", "FILES/Readme.TXT",
          "FILES/FILES.BBS", "FILES/sub/INNER.ARJ", "Cd/ROM/files.bbs", "Cd/ROM/X"}) {
      bbs::fuzz::WriteBytes(c / file, "data");
    }
    fs::create_symlink("Readme.TXT", c / "FILES/LINK.TXT");
    fs::create_symlink("..", c / "FILES/UP");  // a link out of the folder, as a name
    bbs::fuzz::WriteBytes(HarnessDir() / "SECRET.TXT", "outside");  // beside drive C
    return c.string();
  }();
  return root;
}

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find_first_of("\\/", at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

bool HasDotComponent(std::string_view path) {
  for (std::string_view part : Components(path)) {
    if (part == "." || part == "..") return true;
  }
  return false;
}

void FuzzPath(RecordingHost& host, std::string_view path) {
  bbs::PathMapper mapper(host);
  bbs::ResolvedPath resolved = mapper.Resolve(path);
  FUZZ_CHECK(resolved.error == 0 || resolved.error == bbs::kErrPathNotFound, "error %d",
             static_cast<int>(resolved.error));
  if (resolved.error != 0) return;
  FUZZ_CHECK(resolved.host_path == bbs::JoinHostPath(resolved.host_dir, resolved.name) ||
                 resolved.name == ".",
             "host path is not its directory and name");
  FUZZ_CHECK(resolved.host_path.find('\0') == std::string::npos, "a NUL reached the host");
  bool on_c = path.size() >= 2 && (path[0] == 'c' || path[0] == 'C') && path[1] == ':';
  if (on_c && !HasDotComponent(path)) {
    FUZZ_CHECK(resolved.host_path.starts_with(host.drive_c), "left drive C: %s",
               resolved.host_path.c_str());
  }
  // The components after a drive prefix ("C:bbs" is the name "bbs" on drive C).
  bool drive = path.size() >= 2 && path[1] == ':' &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  auto parts = Components(drive ? path.substr(2) : path);
  if (resolved.lookup == bbs::Lookup::kFound && resolved.name != "." && resolved.name != ".." &&
      !parts.empty()) {
    FUZZ_CHECK(bbs::FoldCase(resolved.name) == bbs::FoldCase(parts.back()), "found %s",
               resolved.name.c_str());
  }
  // The existence check and opening go the same way, and report only what is there.
  bbs::DosFileSystem files(host);
  const bbs::DosResult<bbs::Found> found = files.Check(path);
  if (bbs::Finds(found, bbs::Existence::kPresent)) {
    std::error_code ignored;
    FUZZ_CHECK(fs::is_regular_file(resolved.host_path, ignored), "present but not a file");
    // A link as the last component is followed by the check but never opened.
    const bool link = fs::is_symlink(resolved.host_path, ignored);
    bbs::HostFile file;
    FUZZ_CHECK(files.Open(path, bbs::OpenMode::kReadOnly, file).failed() == link, "%s",
               link ? "a link opened" : "present but no open");
  }
}

void FuzzListedName(RecordingHost& host, std::uint8_t which, std::string_view name) {
  static const char* const kDownloadPaths[] = {"C:\\FILES\\", "c:/files/",     "C:\\Files\\SUB\\",
                                               "E:",          "C:\\CD\\rom\\", "C:\\NOWHERE\\",
                                               "D:\\FILES\\"};
  std::string download = kDownloadPaths[which % std::size(kDownloadPaths)];
  bbs::PathMapper mapper(host);
  bbs::ResolvedPath folder = mapper.Resolve(download);

  host.touched.clear();
  bbs::DosFileSystem files(host);
  const bbs::DosResult<bbs::Found> found = files.CheckListed(download, name);
  if (!bbs::IsDosFileName(name)) {
    FUZZ_CHECK(bbs::Finds(found, bbs::Existence::kFileMissing), "a name that is not a DOS name");
    FUZZ_CHECK(host.touched.empty(), "a name that is not a DOS name was looked up");
    return;
  }
  for (const std::string& touched : host.touched) {
    FUZZ_CHECK(folder.error == 0, "looked up in a folder that does not exist");
    std::size_t slash = touched.rfind('/');
    FUZZ_CHECK(slash != std::string::npos, "%s", touched.c_str());
    std::string dir = touched.substr(0, slash);
    std::string want = folder.host_path;
    while (want.size() > 1 && want.back() == '/') want.pop_back();
    FUZZ_CHECK(dir == want, "%s looked up outside %s", touched.c_str(), want.c_str());
    FUZZ_CHECK(bbs::FoldCase(touched.substr(slash + 1)) == bbs::FoldCase(name),
               "looked up another name");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static RecordingHost host;
  host.drive_c = DriveC();
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    FuzzPath(host, rest);
  } else {
    FuzzListedName(host, data[0] / 2, rest);
  }
  return 0;
}
