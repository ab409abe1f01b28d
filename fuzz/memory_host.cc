/*
 * Answers file calls from maps in memory, keyed by normal path, and reports failures as errno
 * values with 0 for success. Paths coming in are first made normal, since the lookups and prefix
 * scans compare them as plain strings. An open handle stands for a path, not for bytes, so each
 * read, write or resize finds the file again through Handle. Whatever adds an entry also makes the
 * folders above it, and ParentCheck and MakeDirectory count on that.
 */
#include "fuzz/memory_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>

namespace bbs::fuzz {

namespace {

// True when path is already in the form Normal gives: absolute, with no empty, "." or ".."
// component and no trailing separator. Almost every path a program asks for is.
bool IsNormal(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  std::size_t at = 1;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

// A relative path is taken from the root, and ".." at the root stays there: "a//b/../c/" and
// "/../a/c" both give "/a/c".
std::string MemoryHost::Normal(const std::string& path) {
  if (IsNormal(path)) return path;
  std::vector<std::string_view> parts;
  std::string_view rest(path);
  std::size_t at = 0;
  // The bound includes the end itself, so a trailing separator gives one last empty part, which is
  // skipped like the others.
  while (at <= rest.size()) {
    std::size_t end = rest.find('/', at);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string normal;
  normal.reserve(path.size() + 1);
  for (std::string_view part : parts) {
    normal += '/';
    normal += part;
  }
  return normal.empty() ? "/" : normal;
}

// Needs a normal path. "/a/b" gives "/a", "/a" gives "/", and "/" gives itself.
std::string MemoryHost::Parent(const std::string& normal) {
  std::size_t slash = normal.rfind('/');
  return slash == 0 ? "/" : normal.substr(0, slash);
}

int MemoryHost::ParentCheck(const std::string& normal) const {
  std::string parent = Parent(normal);
  if (dirs_.contains(parent)) return 0;
  // A file on the way is not a folder; otherwise the way is missing.
  for (std::string up = parent; up != "/"; up = Parent(up)) {
    if (files_.contains(up)) return ENOTDIR;
  }
  return ENOENT;
}

// Null for an unknown handle and also when the file has since been removed, so callers answer
// EBADF for both. The pointer leads into files_ and holds until that entry is erased.
std::string* MemoryHost::Handle(int handle) {
  auto open = handles_.find(handle);
  if (open == handles_.end()) return nullptr;
  auto file = files_.find(open->second);
  return file == files_.end() ? nullptr : &file->second;
}

// Folder links on disk are not descended into, as the iterator does not follow them by default; a
// link to a file is loaded as a plain copy of its target. A missing root throws.
void MemoryHost::LoadFromDisk(const std::filesystem::path& root) {
  MakeDirectory(root.string());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_directory()) {
      MakeDirectory(entry.path().string());
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      PutFile(entry.path().string(), bytes.str());
    }
  }
}

void MemoryHost::MakeDirectory(const std::string& path) {
  // Climbs until a folder is already there. Its own parents must then exist too, and "/" is in the
  // set from the start, so the loop ends.
  for (std::string dir = Normal(path); dirs_.insert(dir).second; dir = Parent(dir)) {
  }
}

void MemoryHost::PutFile(const std::string& path, std::string bytes) {
  std::string normal = Normal(path);
  MakeDirectory(Parent(normal));
  files_[normal] = std::move(bytes);
}

void MemoryHost::PutLink(const std::string& path, const std::string& target) {
  std::string normal = Normal(path);
  MakeDirectory(Parent(normal));
  files_.erase(normal);
  // The target is kept as given and made normal only when followed, so it may name something that
  // does not exist.
  links_[normal] = target;
}

const std::string* MemoryHost::Link(const std::string& path) const {
  auto link = links_.find(Normal(path));
  return link == links_.end() ? nullptr : &link->second;
}

std::uint64_t MemoryHost::InodeOf(const std::string& path) {
  // Setting the low bit keeps the number from being 0. It depends on the path alone, so a file
  // removed and made again keeps its identity.
  return std::hash<std::string>()(Normal(path)) | 1;
}

const std::string* MemoryHost::File(const std::string& path) const {
  auto file = files_.find(Normal(path));
  return file == files_.end() ? nullptr : &file->second;
}

std::map<std::string, std::string> MemoryHost::FilesUnder(const std::string& root) const {
  std::string prefix = Normal(root);
  // The added separator keeps siblings out: for "/BBS", "/BBS/DATA/X" is found as "DATA/X" while
  // "/BBSX" is not. Sorted keys put all matches in one run, so the scan stops at the first
  // mismatch.
  if (prefix != "/") prefix += "/";
  std::map<std::string, std::string> found;
  for (auto file = files_.lower_bound(prefix); file != files_.end(); ++file) {
    if (!file->first.starts_with(prefix)) break;
    found.emplace(file->first.substr(prefix.size()), file->second);
  }
  return found;
}

int MemoryHost::ForEachName(const std::string& dir,
                            const std::function<void(std::string_view)>& each) {
  std::string normal = Normal(dir);
  if (!dirs_.contains(normal)) return files_.contains(normal) ? ENOTDIR : ENOENT;
  std::string prefix = normal == "/" ? "/" : normal + "/";
  // Passes on direct children only: listing "/BBS" drops "/BBS/DATA/X", and DATA itself comes from
  // dirs_. The size test drops "/" when the root is listed. The name is a view into a map key, so
  // the callback must not remove entries.
  auto add = [&](const std::string& path) {
    if (path.size() > prefix.size() && path.starts_with(prefix) &&
        path.find('/', prefix.size()) == std::string::npos) {
      each(std::string_view(path).substr(prefix.size()));
    }
  };
  for (auto file = files_.lower_bound(prefix); file != files_.end(); ++file) {
    if (!file->first.starts_with(prefix)) break;
    add(file->first);
  }
  for (auto sub = dirs_.lower_bound(prefix); sub != dirs_.end(); ++sub) {
    if (!sub->starts_with(prefix)) break;
    add(*sub);
  }
  for (auto link = links_.lower_bound(prefix); link != links_.end(); ++link) {
    if (!link->first.starts_with(prefix)) break;
    add(link->first);
  }
  return 0;
}

int MemoryHost::StatLink(const std::string& path, HostFileInfo& info) {
  if (links_.contains(Normal(path))) {
    info = {HostFileKind::kOther, 0};
    return 0;
  }
  return Stat(path, info);
}

int MemoryHost::Stat(const std::string& path, HostFileInfo& info) {
  std::string normal = Normal(path);
  // One link is followed, not a chain; identity and size are then the target's.
  if (auto link = links_.find(normal); link != links_.end()) normal = Normal(link->second);
  if (auto file = files_.find(normal); file != files_.end()) {
    info = {HostFileKind::kRegular, file->second.size(), kDevice, InodeOf(normal)};
    return 0;
  }
  if (dirs_.contains(normal)) {
    info = {HostFileKind::kDirectory, 0};
    return 0;
  }
  int err = ParentCheck(normal);
  return err != 0 ? err : ENOENT;
}

int MemoryHost::Open(const std::string& path, OpenMode mode, int& handle) {
  std::string normal = Normal(path);
  // Links are refused in every mode, so nothing is read or written through one.
  if (links_.contains(normal)) return mode == OpenMode::kCreateNew ? EEXIST : ELOOP;
  if (dirs_.contains(normal)) return EISDIR;
  auto file = files_.find(normal);
  if (file == files_.end()) {
    // Checked before the mode, so a file standing where a folder should be gives ENOTDIR even to a
    // reader.
    if (int err = ParentCheck(normal); err != 0) return err;
    if (mode == OpenMode::kReadOnly || mode == OpenMode::kReadWrite) return ENOENT;
    file = files_.emplace(normal, std::string()).first;
  } else if (mode == OpenMode::kCreateNew) {
    return EEXIST;
  } else if (mode == OpenMode::kCreateTruncate) {
    file->second.clear();
  }
  // Numbers only go up, so a closed handle is never mistaken for a later one.
  handle = next_handle_++;
  handles_[handle] = normal;
  return 0;
}

int MemoryHost::Read(int handle, std::uint64_t offset, std::span<std::byte> buffer,
                     std::size_t& count) {
  count = 0;
  const std::string* bytes = Handle(handle);
  if (bytes == nullptr) return EBADF;
  // Reading at or past the end succeeds with count 0, and must be caught before the subtraction
  // below, which would wrap. With 10 bytes, offset 8 and a buffer of 4, count is 2.
  if (offset >= bytes->size()) return 0;
  count = std::min<std::size_t>(buffer.size(), bytes->size() - offset);
  std::memcpy(buffer.data(), bytes->data() + offset, count);
  return 0;
}

int MemoryHost::Write(int handle, std::uint64_t offset, std::span<const std::byte> data,
                      std::size_t& count) {
  count = 0;
  std::string* bytes = Handle(handle);
  if (bytes == nullptr) return EBADF;
  // A gap before offset is filled with zeros: 2 bytes written at 5 into a 3-byte file make it 7
  // long. A write inside the file never shortens it.
  if (bytes->size() < offset + data.size()) bytes->resize(offset + data.size(), '\0');
  if (!data.empty()) std::memcpy(bytes->data() + offset, data.data(), data.size());
  count = data.size();
  return 0;
}

int MemoryHost::Identify(int handle, HostFileInfo& info) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return EBADF;
  const std::string* bytes = Handle(handle);
  if (bytes == nullptr) return EBADF;
  info.kind = HostFileKind::kRegular;
  info.size = bytes->size();
  info.device = kDevice;
  // The same number Stat gives for this path, so an open file can be matched with a name.
  info.inode = InodeOf(it->second);
  return 0;
}

int MemoryHost::RealPath(const std::string& path, std::string& resolved) {
  std::string normal = Normal(path);
  if (auto link = links_.find(normal); link != links_.end()) normal = Normal(link->second);
  if (files_.find(normal) == files_.end() && dirs_.find(normal) == dirs_.end()) return ENOENT;
  resolved = std::move(normal);
  return 0;
}

int MemoryHost::FileSize(int handle, std::uint64_t& size) {
  const std::string* bytes = Handle(handle);
  if (bytes == nullptr) return EBADF;
  size = bytes->size();
  return 0;
}

int MemoryHost::Truncate(int handle, std::uint64_t size) {
  std::string* bytes = Handle(handle);
  if (bytes == nullptr) return EBADF;
  bytes->resize(size, '\0');
  return 0;
}

int MemoryHost::Close(int handle) { return handles_.erase(handle) == 1 ? 0 : EBADF; }

int MemoryHost::Remove(const std::string& path) {
  std::string normal = Normal(path);
  if (dirs_.contains(normal)) return EISDIR;
  // A link is removed itself, its target left alone.
  if (files_.erase(normal) == 1 || links_.erase(normal) == 1) return 0;
  int err = ParentCheck(normal);
  return err != 0 ? err : ENOENT;
}

std::optional<std::string> MemoryHost::GetEnv(const std::string& name) {
  auto value = env_.find(name);
  if (value == env_.end()) return std::nullopt;
  return value->second;
}

}  // namespace bbs::fuzz
