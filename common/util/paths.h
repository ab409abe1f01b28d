#pragma once

// Splitting and joining paths. On the host "/" separates; in a DOS path "\" and "/" both do.

#include <cstddef>
#include <string>
#include <string_view>

namespace bbs {

// dir and name with one "/" between them (none added when dir ends in one); name alone when dir
// is empty.
std::string JoinHostPath(std::string_view dir, std::string_view name);

// The last name of a host path: everything after its last "/", or all of it.
std::string_view HostNameOf(std::string_view path);

// The folder part of a host path: everything up to and with its last "/", or nothing.
std::string_view HostFolderOf(std::string_view path);

// The folder that holds what a host path names, as a path to open or sync: everything before its
// last "/" ("/" for a name at the root), or "." for a bare name.
std::string HostDirectoryOf(std::string_view path);

// Where the last name of a DOS path starts: after its last "\" or "/", or 0.
std::size_t DosNameStart(std::string_view dos_path);

}  // namespace bbs
