#include "common/path_mapping.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/run_end.h"

namespace bbs {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string FoldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::string PathMapper::Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

PathMapper::DirIndex& PathMapper::IndexOf(const std::string& host_dir) {
  auto it = indexes_.find(host_dir);
  if (it != indexes_.end()) return it->second;
  DirIndex index;
  std::vector<std::string> names;
  index.error = host_.ListDirectory(host_dir, names);
  if (index.error == 0) {
    std::sort(names.begin(), names.end());
    index.exact.reserve(names.size());
    index.folded.reserve(names.size());
    for (std::string& name : names) {
      index.folded.try_emplace(FoldCase(name), name);  // sorted: the first one wins
      index.exact.insert(std::move(name));
    }
  }
  return indexes_.emplace(host_dir, std::move(index)).first->second;
}

void PathMapper::NoteCreated(const std::string& host_dir, const std::string& name) {
  auto it = indexes_.find(host_dir);
  if (it == indexes_.end() || it->second.error != 0) return;
  DirIndex& index = it->second;
  if (!index.exact.insert(name).second) return;
  auto [slot, inserted] = index.folded.try_emplace(FoldCase(name), name);
  if (!inserted && name < slot->second) slot->second = name;
}

void PathMapper::NoteRemoved(const std::string& host_dir, const std::string& name) {
  auto it = indexes_.find(host_dir);
  if (it == indexes_.end() || it->second.error != 0) return;
  DirIndex& index = it->second;
  if (index.exact.erase(name) == 0) return;
  std::string folded = FoldCase(name);
  auto slot = index.folded.find(folded);
  if (slot == index.folded.end() || slot->second != name) return;
  // Another spelling of the same name may remain: the smallest of them takes the slot.
  const std::string* best = nullptr;
  for (const std::string& other : index.exact) {
    if (FoldCase(other) == folded && (best == nullptr || other < *best)) best = &other;
  }
  if (best == nullptr) {
    index.folded.erase(slot);
  } else {
    slot->second = *best;
  }
}

ResolvedPath PathMapper::Resolve(std::string_view dos_path) {
  ResolvedPath result;
  if (dos_path.find('\0') != std::string_view::npos) {
    // No host name can hold a NUL, and cutting the path there would name another file.
    result.error = kErrPathNotFound;
    return result;
  }
  std::string dir;
  std::string_view rest = dos_path;
  bool on_drive = rest.size() >= 2 && IsDriveLetter(rest[0]) && rest[1] == ':';
  if (on_drive) {
    char letter = rest[0] >= 'a' ? static_cast<char>(rest[0] - 'a' + 'A') : rest[0];
    std::optional<std::string> root = host_.GetEnv(std::string("DOS_DRIVE_") + letter);
    if (!root || root->empty()) {
      result.error = kErrPathNotFound;
      return result;
    }
    dir = *root;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    rest.remove_prefix(2);
  } else if (!rest.empty() && IsSeparator(rest[0])) {
    dir = "/";
  } else {
    dir = ".";
  }

  // Split into components; empty ones (doubled separators) are skipped.
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    // "." names the directory it stands in: leaving it out keeps one index per directory.
    if (end > 0 && rest.substr(0, end) != ".") parts.push_back(rest.substr(0, end));
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  bool names_directory = parts.empty() || IsSeparator(dos_path.back()) ||
                         (on_drive && dos_path.size() == 2) || dos_path.ends_with("\\.") ||
                         dos_path.ends_with("/.") || dos_path == ".";
  std::size_t directories = names_directory ? parts.size() : parts.size() - 1;

  for (std::size_t i = 0; i < directories; ++i) {
    std::string part(parts[i]);
    if (part == "..") {
      dir = Join(dir, part);
      continue;
    }
    DirIndex& index = IndexOf(dir);
    if (index.error == ENOENT || index.error == ENOTDIR) {
      result.error = kErrPathNotFound;
      return result;
    }
    if (index.error == 0) {
      if (!index.exact.contains(part)) {
        auto folded = index.folded.find(FoldCase(part));
        if (folded == index.folded.end()) {
          result.error = kErrPathNotFound;
          return result;
        }
        part = folded->second;
      }
    }
    dir = Join(dir, part);
  }

  if (names_directory) {
    // The path names a directory itself: its last component is ".".
    DirIndex& index = IndexOf(dir);
    if (index.error == ENOENT || index.error == ENOTDIR) {
      result.error = kErrPathNotFound;
      return result;
    }
    result.host_dir = dir;
    result.name = ".";
    result.lookup = Lookup::kFound;
    result.host_path = dir;
    return result;
  }

  std::string name(parts.back());
  result.host_dir = dir;
  if (name == "..") {
    result.lookup = Lookup::kFound;
  } else {
    DirIndex& index = IndexOf(dir);
    if (index.error == ENOENT || index.error == ENOTDIR) {
      result.error = kErrPathNotFound;
      return result;
    }
    if (index.error != 0) {
      result.lookup = Lookup::kUnknown;
    } else if (index.exact.contains(name)) {
      result.lookup = Lookup::kFound;
    } else if (auto folded = index.folded.find(FoldCase(name)); folded != index.folded.end()) {
      result.lookup = Lookup::kFound;
      name = folded->second;
    } else {
      result.lookup = Lookup::kAbsent;
    }
  }
  result.name = name;
  result.host_path = Join(dir, name);
  return result;
}

}  // namespace bbs
