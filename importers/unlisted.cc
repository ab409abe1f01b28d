#include "importers/unlisted.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "common/format/bbs_files.h"
#include "common/format/listing_file.h"
#include "common/host/dos_file_system.h"
#include "common/host/path_mapping.h"
#include "common/run/own_files.h"
#include "common/util/ascii.h"
#include "common/util/packed_names.h"
#include "importers/entry_builder.h"
#include "importers/own_names.h"

namespace bbs {
namespace {

// The archives' description files, in any letter case: what describes the files, never one of
// them, as a listing is not (IsListingNotEntered).
bool IsArchiveDescriptionFile(std::string_view name) {
  return FoldedEqual(name, "FILE_ID.DIZ") || FoldedEqual(name, "DESC.SDI");
}

// A name longer than this cannot be a DOS name; longer ones are kept only to be reported.
constexpr std::size_t kLongestKept = 0xFFFF;

// A name as DOS shows it: its letters in upper case.
std::string UpperCase(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

}  // namespace

UnlistedFiles::UnlistedFiles(Session& session, ImportRun& run, std::string download_path,
                             std::function<void(std::string_view name)> not_a_dos_name,
                             Refused refused)
    : session_(session),
      run_(run),
      download_path_(std::move(download_path)),
      not_a_dos_name_(std::move(not_a_dos_name)),
      refused_line_(std::move(refused)) {}

void UnlistedFiles::Read() {
  spellings_.clear();
  order_.clear();
  next_ = 0;
  // In a run that reads TIC files, no TIC is ever a file to enter.
  const ListingFile& listing = run_.listing->file;
  auto taken = [&listing](std::string_view name) {
    return !name.empty() && name.front() != '.' && name.size() <= kLongestKept &&
           !IsListingNotEntered(listing, name) && !IsArchiveDescriptionFile(name);
  };
  // The folder is read once, into the file system's index of it; counting the names first
  // there keeps the copy to the size it needs.
  std::size_t names = 0, bytes = 0;
  DosResult<> read = session_.files.ForEachName(download_path_, [&](std::string_view name) {
    if (!taken(name)) return;
    ++names;
    bytes += PackedNameSize(name);
  });
  if (!read.failed()) {
    order_.reserve(names);
    spellings_.reserve(bytes);
    read = session_.files.ForEachName(download_path_, [&](std::string_view name) {
      if (!taken(name)) return;
      order_.push_back(static_cast<std::uint32_t>(spellings_.size()));
      AppendPackedName(spellings_, name);
    });
  }
  if (read.failed()) {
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

bool UnlistedFiles::Next(const EntryNames* names, std::string& name, std::uint32_t& size) {
  while (next_ < order_.size()) {
    // A name is counted once, though the names may be gone through twice.
    const bool first_time = next_ >= counted_;
    if (first_time) counted_ = next_ + 1;
    std::string_view candidate = PackedNameAt(spellings_, order_[next_++]);
    if (!IsDosFileName(candidate)) {
      // Only a plain name can be looked at; one that is not plain is no DOS name either.
      if (first_time) {
        session_.tally.Pass(PassedOver::kNotDosName, candidate,
                            "not a DOS 8.3 name; rename it to enter it.");
      }
      if (not_a_dos_name_ &&
          (!IsPlainFileName(candidate) ||
           Finds(session_.files.Check(PathOf(candidate)), Existence::kPresent))) {
        not_a_dos_name_(candidate);
      }
      continue;
    }
    if (names != nullptr && HoldsFile(*names, candidate)) continue;
    if (IsOwnFileName(run_, candidate)) continue;
    const DosResult<Found> found = session_.files.CheckEntryFile(download_path_, candidate);
    if (Finds(found, Existence::kRefused)) {
      const Refusal refusal = found.value().refusal;
      // Told once, though the folder's files may be gone through twice.
      if (!refused_.Contains(candidate)) {
        refused_.Add(candidate);
        const std::string shown = UpperCase(candidate);
        session_.tally.Pass(PassedOver::kRefused, shown, RefusalReason(refusal, download_path_));
        if (refused_line_) {
          refused_line_(shown, refusal);
        } else {
          ShowRefused(session_.console, download_path_, shown, refusal);
        }
      }
      continue;
    }
    // A link that cannot be followed, or a file in a folder that cannot be searched, is no
    // file the BBS could serve.
    if (!Finds(found, Existence::kPresent)) continue;
    name = UpperCase(candidate);
    size = static_cast<std::uint32_t>(found.value().size);  // no larger than kLargestEntryFile
    return true;
  }
  return false;
}

}  // namespace bbs
