#include "importers/unlisted.h"

#include <algorithm>
#include <utility>

#include "common/host/dos_file_system.h"
#include "common/host/path_mapping.h"
#include "common/util/ascii.h"
#include "common/util/packed_names.h"
#include "common/util/paths.h"
#include "importers/entry_builder.h"

namespace bbs {
namespace {

// The listings and the archives' description files: what describes the files, never one of
// them.
bool IsDescriptionFile(std::string_view folded) {
  return folded == "files.bbs" || folded == "descript.ion" || folded == "file_id.diz" ||
         folded == "desc.sdi";
}

// A name longer than this cannot be a DOS name; longer ones are kept only to be reported.
constexpr std::size_t kLongestKept = 0xFFFF;

// A DOS name that a listing could name as well: no blank, where a listing's name ends.
bool IsEnterableName(std::string_view name) {
  return IsDosFileName(name) && name.find(' ') == std::string_view::npos;
}

}  // namespace

UnlistedFiles::UnlistedFiles(Session& session, const ImporterProfile& program,
                             std::string download_path, const std::string& dir_path,
                             std::function<void(std::string_view name)> not_a_dos_name)
    : session_(session),
      program_(program),
      download_path_(std::move(download_path)),
      dir_path_(dir_path),
      not_a_dos_name_(std::move(not_a_dos_name)) {
  dir_file_name_ = FoldCase(std::string_view(dir_path).substr(DosNameStart(dir_path)));
}

void UnlistedFiles::Read() {
  spellings_.clear();
  order_.clear();
  next_ = 0;
  auto taken = [](std::string_view name) {
    return !name.empty() && name.front() != '.' && name.size() <= kLongestKept &&
           !IsDescriptionFile(FoldCase(name));
  };
  // The folder is read once, into the file system's index of it; counting the names first
  // there keeps the copy to the size it needs.
  std::size_t names = 0, bytes = 0;
  DosError err = session_.files.ForEachName(download_path_, [&](std::string_view name) {
    if (!taken(name)) return;
    ++names;
    bytes += PackedNameSize(name);
  });
  if (err == 0) {
    order_.reserve(names);
    spellings_.reserve(bytes);
    err = session_.files.ForEachName(download_path_, [&](std::string_view name) {
      if (!taken(name)) return;
      order_.push_back(static_cast<std::uint32_t>(spellings_.size()));
      AppendPackedName(spellings_, name);
    });
  }
  if (err != 0) {
    spellings_.clear();
    order_.clear();
    return;
  }
  // In the order of the names as the BBS sees them (letter case folded), spellings that differ
  // only in case in byte order: the first of them is the one a look-up of the name finds.
  std::sort(order_.begin(), order_.end(), [this](std::uint32_t a, std::uint32_t b) {
    std::string_view x = PackedNameAt(spellings_, a), y = PackedNameAt(spellings_, b);
    if (int folded = CompareFolded(x, y); folded != 0) return folded < 0;
    return x < y;
  });
}

const std::string& UnlistedFiles::PathOf(std::string_view name) {
  path_.assign(download_path_);
  path_.append(name);
  return path_;
}

bool UnlistedFiles::IsTheDirFile(std::string_view name) {
  if (FoldCase(name) != dir_file_name_) return false;
  if (!dir_host_path_known_) {
    dir_host_path_known_ = true;
    if (session_.files.HostPathOf(dir_path_, dir_host_path_) != 0) dir_host_path_.clear();
  }
  std::string host_path;
  if (session_.files.HostPathOf(PathOf(name), host_path) != 0) return false;
  return !dir_host_path_.empty() && host_path == dir_host_path_;
}

bool UnlistedFiles::Next(const EntryNames* names, std::string& name, std::uint32_t& size) {
  while (next_ < order_.size()) {
    std::string_view candidate = PackedNameAt(spellings_, order_[next_++]);
    if (!IsEnterableName(candidate)) {
      // Only a plain name can be looked at; one that is not plain is no DOS name either.
      if (not_a_dos_name_ &&
          (!IsPlainFileName(candidate) ||
           session_.files.Check(PathOf(candidate)).answer == Existence::kPresent)) {
        not_a_dos_name_(candidate);
      }
      continue;
    }
    if (names != nullptr && names->Contains(EntryFileName(candidate))) continue;
    if (IsTheDirFile(candidate)) continue;
    ExistenceAnswer found = session_.files.Check(PathOf(candidate));
    if (found.answer == Existence::kFileMissing) continue;
    if (!program_.unlisted_takes_unchecked && found.answer != Existence::kPresent) continue;
    name.assign(candidate);
    size = found.answer == Existence::kPresent ? found.size : 0;
    return true;
  }
  return false;
}

}  // namespace bbs
