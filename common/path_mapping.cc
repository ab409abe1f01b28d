#include "common/path_mapping.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/run_end.h"

namespace bbs {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char FoldChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void FoldInto(std::string_view text, std::string& folded) {
  folded.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) folded[i] = FoldChar(text[i]);
}

bool IsMissingDirectory(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

std::string FoldCase(std::string_view text) {
  std::string folded;
  FoldInto(text, folded);
  return folded;
}

std::string PathMapper::Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  if (dir.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

bool PathMapper::AddName(DirIndex& index, std::string_view folded, std::string name) {
  auto slot = index.names.find(folded);
  if (slot == index.names.end()) {
    index.names.emplace(std::string(folded), Spellings{std::move(name), {}});
    return true;
  }
  Spellings& spellings = slot->second;
  if (spellings.first == name ||
      std::find(spellings.others.begin(), spellings.others.end(), name) != spellings.others.end()) {
    return false;
  }
  if (name < spellings.first) std::swap(name, spellings.first);
  spellings.others.push_back(std::move(name));
  return true;
}

PathMapper::DirIndex& PathMapper::IndexOf(const std::string& host_dir) {
  auto it = indexes_.find(host_dir);
  if (it != indexes_.end()) return it->second;
  DirIndex index;
  std::vector<std::string> names;
  index.error = host_.ListDirectory(host_dir, names);
  if (index.error == 0) {
    // In byte order, so that a listing in name order, the usual kind, finds its names close
    // together in memory.
    std::sort(names.begin(), names.end());
    index.names.reserve(names.size());
    for (std::string& name : names) {
      FoldInto(name, fold_buffer_);
      AddName(index, fold_buffer_, std::move(name));
    }
  }
  return indexes_.emplace(host_dir, std::move(index)).first->second;
}

const std::string* PathMapper::Match(const DirIndex& index, std::string_view name) {
  FoldInto(name, fold_buffer_);
  auto slot = index.names.find(fold_buffer_);
  if (slot == index.names.end()) return nullptr;
  const Spellings& spellings = slot->second;
  // An exact match wins; otherwise the first in byte order.
  if (spellings.first == name) return &spellings.first;
  for (const std::string& other : spellings.others) {
    if (other == name) return &other;
  }
  return &spellings.first;
}

void PathMapper::NoteCreated(const std::string& host_dir, const std::string& name) {
  auto it = indexes_.find(host_dir);
  if (it == indexes_.end() || it->second.error != 0) return;
  if (AddName(it->second, FoldCase(name), name)) dir_parts_.clear();
}

void PathMapper::NoteRemoved(const std::string& host_dir, const std::string& name) {
  auto it = indexes_.find(host_dir);
  if (it == indexes_.end() || it->second.error != 0) return;
  DirIndex& index = it->second;
  auto slot = index.names.find(FoldCase(name));
  if (slot == index.names.end()) return;
  Spellings& spellings = slot->second;
  if (spellings.first == name) {
    if (spellings.others.empty()) {
      index.names.erase(slot);
    } else {
      // Another spelling of the same name remains: the smallest of them takes the slot.
      auto smallest = std::min_element(spellings.others.begin(), spellings.others.end());
      spellings.first = std::move(*smallest);
      spellings.others.erase(smallest);
    }
  } else {
    auto other = std::find(spellings.others.begin(), spellings.others.end(), name);
    if (other == spellings.others.end()) return;
    spellings.others.erase(other);
  }
  dir_parts_.clear();
}

PathMapper::DirPart PathMapper::WalkDirectories(std::string_view dir_text) {
  DirPart part;
  std::string& dir = part.host_dir;
  std::string_view rest = dir_text;
  if (rest.size() >= 2 && IsDriveLetter(rest[0]) && rest[1] == ':') {
    char letter = rest[0] >= 'a' ? static_cast<char>(rest[0] - 'a' + 'A') : rest[0];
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
        const std::string* on_disk = Match(index, name);
        if (on_disk == nullptr) {
          part.error = kErrPathNotFound;
          return part;
        }
        name = *on_disk;
      }
    }
    dir = Join(dir, name);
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
  bool on_drive = dos_path.size() >= 2 && IsDriveLetter(dos_path[0]) && dos_path[1] == ':';
  std::string_view dir_text;
  if (std::size_t cut = dos_path.find_last_of("\\/"); cut != std::string_view::npos) {
    dir_text = dos_path.substr(0, cut + 1);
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
  } else if (const std::string* on_disk = Match(*dir.index, name); on_disk != nullptr) {
    result.lookup = Lookup::kFound;
    result.name = *on_disk;
  } else {
    result.lookup = Lookup::kAbsent;
    result.name = name;
  }
  result.host_path = Join(dir.host_dir, result.name);
  return result;
}

}  // namespace bbs
