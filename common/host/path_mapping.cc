#include "common/host/path_mapping.h"

#include <cerrno>
#include <vector>

#include "common/host/failure.h"
#include "common/util/ascii.h"
#include "common/util/hash.h"
#include "common/util/packed_names.h"
#include "common/util/paths.h"

namespace bbs {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether a DOS path starts with a drive: a letter and ":".
bool OnDrive(std::string_view path) {
  return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':';
}

bool IsMissingDirectory(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

std::string DriveMappingNote(Host& host, std::string_view dos_path) {
  if (!OnDrive(dos_path)) return {};
  char letter = UpperAscii(dos_path[0]);
  std::string variable = std::string("DOS_DRIVE_") + letter;
  std::string drive = std::string(1, letter) + ":";
  std::optional<std::string> root = host.GetEnv(variable);
  if (!root) return variable + " is not set, so drive " + drive + " does not exist here.";
  if (root->empty()) return variable + " is empty, so drive " + drive + " does not exist here.";
  HostFileInfo info;
  int err = host.Stat(*root, info);
  if (err == ENOENT || err == ENOTDIR) return variable + " is " + *root + ", which does not exist.";
  if (err == 0 && info.kind != HostFileKind::kDirectory) {
    return variable + " is " + *root + ", which is not a folder.";
  }
  if (err != 0) return {};
  // The drive's folder is there: the first folder on the way that is not, as the host has it
  // (the folders before it in their spelling on disk), so that a variable naming the wrong
  // folder shows where the path was looked for.
  std::string_view folders = dos_path.substr(0, dos_path.find_last_of("\\/") + 1);
  PathMapper mapper(host);
  for (std::size_t end = 3; end < folders.size(); ++end) {
    if (!IsSeparator(folders[end]) || IsSeparator(folders[end - 1])) continue;
    std::string_view walked = folders.substr(0, end);
    std::string_view last = walked.substr(walked.find_last_of("\\/:") + 1);
    if (last == "." || last == "..") continue;  // names a folder already walked
    ResolvedPath folder = mapper.Resolve(walked);
    if (folder.error != 0 || folder.lookup == Lookup::kUnknown) return {};
    std::string shown = variable + " is " + *root + ", and " + folder.host_dir;
    if (folder.lookup == Lookup::kAbsent) return shown + " holds no folder " + folder.name + ".";
    if (mapper.Stat(folder, info) == 0 && info.kind != HostFileKind::kDirectory) {
      return shown + " holds " + folder.name + ", which is not a folder.";
    }
  }
  return {};
}

namespace {

std::uint32_t FoldedHash(std::string_view text) {
  Fnv1a hash;
  for (char c : text) hash.Add(static_cast<unsigned char>(LowerAscii(c)));
  return hash.value();
}

// No host name comes near this; a longer one could not have been created or listed.
constexpr std::size_t kLongestName = 0xFFFF;

}  // namespace

PathMapper::~PathMapper() { Forget(); }

void PathMapper::ReleaseHeldDirectory() {
  if (held_handle_ >= 0) host_.CloseDirectory(held_handle_);
  held_handle_ = -1;
  held_dir_.clear();
  holding_ = false;
}

void PathMapper::Forget() {
  ReleaseHeldDirectory();
  dir_parts_.clear();
  indexes_.clear();
}

void PathMapper::Place(DirIndex& index, std::uint32_t offset) {
  std::size_t mask = index.slots.size() - 1;
  std::size_t at = FoldedHash(PackedNameAt(index.spellings, offset)) & mask;
  while (index.slots[at] != kEmpty) at = (at + 1) & mask;
  index.slots[at] = offset;
  ++index.used;
}

void PathMapper::Rebuild(DirIndex& index, std::size_t names) {
  std::vector<std::uint32_t> offsets;
  if (index.slots.empty()) {
    // Freshly read: every spelling in the pool, in the order read.
    for (std::size_t at = 0; at < index.spellings.size();) {
      offsets.push_back(static_cast<std::uint32_t>(at));
      at += PackedNameSize(PackedNameAt(index.spellings, static_cast<std::uint32_t>(at)));
    }
  } else {
    for (std::uint32_t slot : index.slots) {
      if (slot != kEmpty && slot != kErased) offsets.push_back(slot);
    }
  }
  std::size_t size = 16;
  while (size < names * 2) size *= 2;  // at most half full
  index.slots.assign(size, kEmpty);
  index.used = 0;
  for (std::uint32_t offset : offsets) Place(index, offset);
}

std::uint32_t* PathMapper::FindExact(DirIndex& index, std::string_view name) {
  if (index.slots.empty()) return nullptr;
  std::size_t mask = index.slots.size() - 1;
  for (std::size_t at = FoldedHash(name) & mask; index.slots[at] != kEmpty; at = (at + 1) & mask) {
    if (index.slots[at] != kErased && PackedNameAt(index.spellings, index.slots[at]) == name) {
      return &index.slots[at];
    }
  }
  return nullptr;
}

bool PathMapper::AddName(DirIndex& index, std::string_view name) {
  if (name.size() > kLongestName || FindExact(index, name) != nullptr) return false;
  if ((index.used + 1) * 2 > index.slots.size()) {
    std::size_t live = 0;
    for (std::uint32_t slot : index.slots) live += slot != kEmpty && slot != kErased;
    Rebuild(index, live + 1);
  }
  auto offset = static_cast<std::uint32_t>(index.spellings.size());
  AppendPackedName(index.spellings, name);
  Place(index, offset);
  return true;
}

PathMapper::DirIndex& PathMapper::IndexOf(const std::string& host_dir) {
  auto it = indexes_.find(host_dir);
  if (it != indexes_.end()) return it->second;
  DirIndex index;
  std::size_t names = 0;
  index.error = host_.ForEachName(host_dir, [&](std::string_view name) {
    if (name.size() > kLongestName) return;
    AppendPackedName(index.spellings, name);
    ++names;
  });
  if (index.error != 0) {
    index.spellings = std::string();
    names = 0;
  }
  Rebuild(index, names);
  return indexes_.emplace(host_dir, std::move(index)).first->second;
}

std::string_view PathMapper::Match(const DirIndex& index, std::string_view name) {
  if (index.slots.empty()) return {};
  std::string_view best;
  std::size_t mask = index.slots.size() - 1;
  for (std::size_t at = FoldedHash(name) & mask; index.slots[at] != kEmpty; at = (at + 1) & mask) {
    if (index.slots[at] == kErased) continue;
    std::string_view spelling = PackedNameAt(index.spellings, index.slots[at]);
    if (!FoldedEqual(spelling, name)) continue;
    // An exact match wins; otherwise the first in byte order.
    if (spelling == name) return spelling;
    if (best.data() == nullptr || spelling < best) best = spelling;
  }
  return best;
}

int PathMapper::HeldHandleFor(const ResolvedPath& path) {
  if (!holding_ || held_dir_ != path.host_dir) {
    auto it = indexes_.find(path.host_dir);
    if (it == indexes_.end() || it->second.error != 0) return -1;
    ReleaseHeldDirectory();
    holding_ = true;
    held_dir_ = path.host_dir;
    int handle = -1;
    if (host_.OpenDirectory(path.host_dir, handle) == 0) held_handle_ = handle;
  }
  return held_handle_;
}

int PathMapper::Stat(const ResolvedPath& path, HostFileInfo& info) {
  const int held = HeldHandleFor(path);
  if (held >= 0) return host_.StatAt(held, path.name, info);
  return host_.Stat(path.host_path, info);
}

int PathMapper::StatLink(const ResolvedPath& path, HostFileInfo& info) {
  const int held = HeldHandleFor(path);
  if (held >= 0) {
    // A host that holds folders but cannot look at a name without following it is asked by path.
    if (int err = host_.StatLinkAt(held, path.name, info); err != ENOSYS) return err;
  }
  return host_.StatLink(path.host_path, info);
}

DosError PathMapper::ForEachName(std::string_view dos_dir,
                                 const std::function<void(std::string_view)>& each) {
  if (dos_dir.find('\0') != std::string_view::npos) return kErrPathNotFound;
  const DirPart& dir = DirPartOf(dos_dir);
  if (dir.error != 0) return dir.error;
  const DirIndex& index = *dir.index;
  if (index.error != 0) return DosErrorFromErrno(index.error);
  for (std::uint32_t slot : index.slots) {
    if (slot != kEmpty && slot != kErased) each(PackedNameAt(index.spellings, slot));
  }
  return 0;
}

void PathMapper::NoteCreated(const std::string& host_dir, const std::string& name) {
  auto it = indexes_.find(host_dir);
  if (it == indexes_.end() || it->second.error != 0) return;
  if (AddName(it->second, name)) dir_parts_.clear();
}

void PathMapper::NoteRemoved(const std::string& host_dir, const std::string& name) {
  auto it = indexes_.find(host_dir);
  if (it == indexes_.end() || it->second.error != 0) return;
  std::uint32_t* slot = FindExact(it->second, name);
  if (slot == nullptr) return;
  // Any other spelling of the same name is found in its own slot from now on.
  *slot = kErased;
  dir_parts_.clear();
}

PathMapper::DirPart PathMapper::WalkDirectories(std::string_view dir_text) {
  DirPart part;
  std::string& dir = part.host_dir;
  std::string_view rest = dir_text;
  if (OnDrive(rest)) {
    char letter = UpperAscii(rest[0]);
    std::optional<std::string> root = host_.GetEnv(std::string("DOS_DRIVE_") + letter);
    if (!root || root->empty()) {
      part.error = kErrPathNotFound;
      return part;
    }
    dir = *root;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    rest.remove_prefix(2);
  } else if (!rest.empty() && IsSeparator(rest[0])) {
    dir.assign(1, '/');  // (assign: GCC 12 -O3 warns wrongly on = "/")
  } else {
    dir.assign(1, '.');
  }

  // Every component is a directory; empty ones (doubled separators) are skipped.
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::string_view component = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    // "." names the directory it stands in: leaving it out keeps one index per directory.
    if (component.empty() || component == ".") continue;
    std::string name(component);
    if (name != "..") {
      DirIndex& index = IndexOf(dir);
      if (IsMissingDirectory(index.error)) {
        part.error = kErrPathNotFound;
        return part;
      }
      if (index.error == 0) {
        std::string_view on_disk = Match(index, name);
        if (on_disk.data() == nullptr) {
          part.error = kErrPathNotFound;
          return part;
        }
        name.assign(on_disk);
      }
    }
    dir = JoinHostPath(dir, name);
  }
  part.index = &IndexOf(dir);
  return part;
}

const PathMapper::DirPart& PathMapper::DirPartOf(std::string_view dir_text) {
  auto it = dir_parts_.find(dir_text);
  if (it == dir_parts_.end()) {
    it = dir_parts_.emplace(std::string(dir_text), WalkDirectories(dir_text)).first;
  }
  return it->second;
}

ResolvedPath PathMapper::Resolve(std::string_view dos_path) {
  ResolvedPath result;
  if (dos_path.find('\0') != std::string_view::npos) {
    // No host name can hold a NUL, and cutting the path there would name another file.
    result.error = kErrPathNotFound;
    return result;
  }
  // The path splits into its directory part, walked once and remembered, and its last name.
  // An empty last name, or ".", names the directory itself.
  bool on_drive = OnDrive(dos_path);
  std::string_view dir_text;
  if (std::size_t cut = DosNameStart(dos_path); cut != 0) {
    dir_text = dos_path.substr(0, cut);
  } else if (on_drive) {
    dir_text = dos_path.substr(0, 2);
  }
  std::string_view name = dos_path.substr(dir_text.size());
  bool names_directory = name.empty() || name == ".";
  const DirPart& dir = DirPartOf(dir_text);
  if (dir.error != 0) {
    result.error = dir.error;
    return result;
  }
  // A path through something that is not a directory, or a directory gone since, is missing.
  if (IsMissingDirectory(dir.index->error) && name != "..") {
    result.error = kErrPathNotFound;
    return result;
  }

  result.host_dir = dir.host_dir;
  if (names_directory) {
    // The path names a directory itself: its last component is ".".
    result.name.assign(1, '.');
    result.lookup = Lookup::kFound;
    result.host_path = dir.host_dir;
    return result;
  }
  if (name == "..") {
    result.lookup = Lookup::kFound;
    result.name = name;
  } else if (dir.index->error != 0) {
    result.lookup = Lookup::kUnknown;
    result.name = name;
  } else if (std::string_view on_disk = Match(*dir.index, name); on_disk.data() != nullptr) {
    result.lookup = Lookup::kFound;
    result.name.assign(on_disk);
  } else {
    result.lookup = Lookup::kAbsent;
    result.name = name;
  }
  result.host_path = JoinHostPath(dir.host_dir, result.name);
  return result;
}

}  // namespace bbs
