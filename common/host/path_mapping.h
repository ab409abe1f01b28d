#pragma once

// How a DOS path names a host file. `\` and `/` both separate; "X:" at the start names the
// host folder in the environment variable DOS_DRIVE_X (a drive without one does not exist);
// any other path is a host path, absolute when it starts with a separator. Every name is
// matched without regard to ASCII letter case, one component at a time: an exact match wins,
// otherwise the first case-insensitive match in byte order. Each host directory is read at most
// once per run into an index, which the program keeps up to date as it creates and erases files.
// No path is ever cut to a length.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/host/failure.h"
#include "common/host/host.h"

namespace bbs {

enum class Lookup {
  kFound,    // the last component is in its directory
  kAbsent,   // its directory exists but holds no such name
  kUnknown,  // its directory cannot be read; the name is used as given
};

struct ResolvedPath {
  DosError error;  // 0, or the DOS number: 3 when a directory on the way is missing
  Lookup lookup = Lookup::kAbsent;
  std::string host_dir;   // the host directory that holds (or would hold) the last component
  std::string name;       // the last component as spelled on disk, or as given when absent
  std::string host_path;  // host_dir joined with name
};

class PathMapper {
 public:
  explicit PathMapper(Host& host) : host_(host) {}
  ~PathMapper();
  PathMapper(const PathMapper&) = delete;
  PathMapper& operator=(const PathMapper&) = delete;

  ResolvedPath Resolve(std::string_view dos_path);

  // What a resolved path names (following links), as Host::Stat. The host is asked relative to
  // the directory, held open while the questions are about it (one directory at a time, so a
  // run over thousands of bases holds one descriptor), so the kernel does not walk the whole
  // path each time; a host that cannot hold directories open is asked by full path.
  int Stat(const ResolvedPath& path, HostFileInfo& info);
  // What a resolved path names itself, a symbolic link being kOther (Host::StatLink), asked in
  // the same way.
  int StatLink(const ResolvedPath& path, HostFileInfo& info);

  // Gives each name of the directory that a DOS path (ending in its separator) names, from its
  // index: the directory is read at most once per run, and the names are those it holds with
  // the program's own creations and erasures. each must not change any index. Gives 0, or the
  // DOS number of the failure: 3 for a path that leads nowhere, the number of the host's answer
  // for a directory that cannot be read.
  DosError ForEachName(std::string_view dos_dir, const std::function<void(std::string_view)>& each);

  // Keep the directory index in step with what the program did.
  void NoteCreated(const std::string& host_dir, const std::string& name);
  void NoteRemoved(const std::string& host_dir, const std::string& name);
  // Drops every index, to be read again when next needed: after files were removed by their
  // host paths (NoteRemoved needs the directory as this mapper spells it).
  void Forget();

 private:
  // Lets the tables be searched with a string_view, without making a string of it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  template <typename Value>
  using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

  // The names of one directory, compact enough for 100,000 of them in a few MB: every spelling
  // lies in one pool of packed names (packed_names.h), and an open-addressing table of offsets
  // into it, hashed on the name folded to lower case, finds all the spellings of a name. An
  // erased name leaves a tombstone in the table and its bytes in the pool.
  struct DirIndex {
    int error = 0;                     // errno from reading the directory
    std::string spellings;             // the pool of packed names
    std::vector<std::uint32_t> slots;  // kEmpty, kErased, or an offset into spellings
    std::size_t used = 0;              // slots that are not kEmpty
  };
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  static constexpr std::uint32_t kErased = 0xFFFFFFFE;
  static void Place(DirIndex& index, std::uint32_t offset);
  static void Rebuild(DirIndex& index, std::size_t names);
  // The slot of exactly this spelling, or null.
  static std::uint32_t* FindExact(DirIndex& index, std::string_view name);
  // Adds a spelling; false when it was there already.
  static bool AddName(DirIndex& index, std::string_view name);
  // Where the directory part of a DOS path (everything up to its last separator) leads.
  struct DirPart {
    DosError error;  // as ResolvedPath::error
    std::string host_dir;
    DirIndex* index = nullptr;  // of host_dir
  };
  DirIndex& IndexOf(const std::string& host_dir);
  DirPart WalkDirectories(std::string_view dir_text);
  const DirPart& DirPartOf(std::string_view dir_text);
  // The on-disk spelling of name in index (valid until the index changes), or a null view.
  static std::string_view Match(const DirIndex& index, std::string_view name);
  void ReleaseHeldDirectory();
  // The handle of path's directory, held for the questions about it; -1 when the host cannot
  // hold it (or its index could not be read): ask by full path then.
  int HeldHandleFor(const ResolvedPath& path);

  Host& host_;
  TextMap<DirIndex> indexes_;
  // Directory parts already walked. Walking one again would give the same answer as long as no
  // index changes, so the table is emptied whenever the program creates or erases a file.
  TextMap<DirPart> dir_parts_;
  // The directory Stat last asked about, and its handle (-1: the host could not open it).
  std::string held_dir_;
  int held_handle_ = -1;
  bool holding_ = false;
};

// For a path on a drive (X:) whose DOS_DRIVE_X is not set, or names a folder that is not
// there, the line a message about a missing directory gets after it: "DOS_DRIVE_D is not set,
// so drive D: does not exist here." or "DOS_DRIVE_D is /media/cdrom, which does not exist.";
// when the drive's folder is there, the first folder of the path's directory part that is not:
// "DOS_DRIVE_C is /srv/c, and /srv/c/bbs holds no folder DATA.". Empty for any other path,
// and when every folder is there.
std::string DriveMappingNote(Host& host, std::string_view dos_path);

}  // namespace bbs
