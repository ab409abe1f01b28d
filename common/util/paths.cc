/*
 * Splits and joins paths purely as text, by their last separator; the views returned point into
 * the caller's path.
 */
#include "common/util/paths.h"

namespace bbs {

std::string JoinHostPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  if (dir.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// Without a "/", npos + 1 wraps to 0 and the whole path remains.
std::string_view HostNameOf(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// The same wrap makes the count 0, hence an empty view.
std::string_view HostFolderOf(std::string_view path) { return path.substr(0, path.rfind('/') + 1); }

std::string HostDirectoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For "/A" the cut at 0 would leave an empty string.
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

std::size_t DosNameStart(std::string_view dos_path) {
  std::size_t at = dos_path.find_last_of("\\/");
  return at == std::string_view::npos ? 0 : at + 1;
}

}  // namespace bbs
