#include "tests/support/consistency.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "common/path_mapping.h"
#include "common/records.h"
#include "tests/support/bbs_fixture.h"

namespace bbs::testing {
namespace {

enum class Kind { kDir, kExtended, kBases, kUsers, kListing, kOther };

Kind KindOf(const std::string& relative) {
  std::string name = FoldCase(std::filesystem::path(relative).filename().string());
  if (name.size() > 4 && name.ends_with(".dir")) return Kind::kDir;
  if (name == "extended.dat") return Kind::kExtended;
  if (name == "fbases.dat") return Kind::kBases;
  if (name == "users.dat") return Kind::kUsers;
  if (name == "files.bbs") return Kind::kListing;
  return Kind::kOther;
}

std::size_t RecordSize(Kind kind) {
  switch (kind) {
    case Kind::kDir:
      return file_entry::kSize;
    case Kind::kExtended:
      return extended::kSize;
    case Kind::kBases:
      return file_base::kSize;
    case Kind::kUsers:
      return user::kSize;
    default:
      return 0;
  }
}

std::span<const std::byte> RecordAt(const std::string& bytes, std::size_t size, std::size_t r) {
  return std::as_bytes(std::span(bytes.data() + r * size, size));
}

std::string_view Slice(const std::string& bytes, std::size_t size, std::size_t r) {
  return std::string_view(bytes).substr(r * size, size);
}

// The extended-description lines of a record.
std::vector<std::string> LinesOf(std::span<const std::byte> image) {
  ExtendedRecord record = ExtendedRecord::Decode(image);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < extended::kLineCount; ++i) lines.push_back(record.line(i));
  return lines;
}

// An extended description on its way to the clean one: its first lines, the rest empty.
bool IsLinePrefix(const std::vector<std::string>& partial, const std::vector<std::string>& full) {
  std::size_t i = 0;
  while (i < partial.size() && partial[i] == full[i]) ++i;
  for (; i < partial.size(); ++i) {
    if (!partial[i].empty()) return false;
  }
  return true;
}

// An entry on its way to the clean one: the same record still without its pointer.
bool IsEntryOnItsWay(std::span<const std::byte> entry, std::span<const std::byte> clean) {
  FileEntryRecord pending = FileEntryRecord::Decode(clean);
  pending.set_extended(file_entry::kNoExtended);
  auto bytes = pending.bytes();
  return std::equal(bytes.begin(), bytes.end(), entry.begin());
}

const std::string* Find(const DiskState& snapshot, const std::string& relative) {
  auto it = snapshot.files.find(relative);
  return it == snapshot.files.end() ? nullptr : &it->second;
}

}  // namespace

DiskState ReadDiskState(const std::filesystem::path& root) {
  DiskState snapshot;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string relative = std::filesystem::relative(entry.path(), root).string();
    std::string bytes = ReadFile(entry.path());
    snapshot.files.emplace(relative, std::move(bytes));
  }
  return snapshot;
}

std::vector<std::string> CheckRunState(const DiskState& before, const DiskState& after,
                                       const DiskState* clean) {
  std::vector<std::string> problems;
  auto problem = [&](const std::string& file, const std::string& text) {
    problems.push_back(file + ": " + text);
  };

  for (const auto& [file, bytes] : before.files) {
    if (after.files.contains(file)) continue;
    bool erased_cleanly =
        KindOf(file) == Kind::kListing && (clean == nullptr || !clean->files.contains(file));
    if (!erased_cleanly) problem(file, "was there before the run and is gone");
  }

  // Every ExtendedRecord after the run, for the pointer checks.
  std::vector<const std::string*> extended_files;
  for (const auto& [file, bytes] : after.files) {
    if (KindOf(file) == Kind::kExtended) extended_files.push_back(&bytes);
  }
  std::size_t extended_count =
      extended_files.size() == 1 ? extended_files[0]->size() / extended::kSize : 0;

  for (const auto& [file, bytes] : after.files) {
    Kind kind = KindOf(file);
    const std::string* old = Find(before, file);
    const std::string* done = clean ? Find(*clean, file) : nullptr;
    if (clean && done == nullptr) {
      if (old == nullptr) problem(file, "a file the run does not make");
    }
    std::size_t size = RecordSize(kind);
    if (size == 0) {
      if (old == nullptr) {
        problem(file, "a file the run does not make");
      } else if (*old != bytes) {
        problem(file, "changed");
      }
      continue;
    }
    if (bytes.size() % size != 0) {
      problem(file, "holds a torn record: " + std::to_string(bytes.size()) + " bytes");
      continue;
    }
    std::size_t count = bytes.size() / size;
    std::size_t old_count = old ? old->size() / size : 0;
    std::size_t done_count = done ? done->size() / size : 0;
    if (old && old->size() % size == 0 && count < old_count) {
      problem(file, "lost records: " + std::to_string(count) + " of " + std::to_string(old_count));
    }
    if (done && count > std::max(done_count, old_count)) {
      problem(file, "more records than a clean run writes");
    }
    for (std::size_t r = 0; r < count; ++r) {
      std::string_view record = Slice(bytes, size, r);
      bool as_before = old && r < old_count && Slice(*old, size, r) == record;
      bool as_clean = done && r < done_count && Slice(*done, size, r) == record;
      bool on_its_way = false;
      if (done && r < done_count && (!old || r >= old_count)) {
        if (kind == Kind::kDir) {
          on_its_way = IsEntryOnItsWay(RecordAt(bytes, size, r), RecordAt(*done, size, r));
        } else if (kind == Kind::kExtended) {
          on_its_way =
              IsLinePrefix(LinesOf(RecordAt(bytes, size, r)), LinesOf(RecordAt(*done, size, r)));
        }
      }
      bool new_record = !old || r >= old_count;
      bool allowed = as_before || as_clean || on_its_way || (!clean && new_record);
      if (!allowed)
        problem(file, "record " + std::to_string(r) + " is neither old nor written whole");

      if (kind == Kind::kDir) {
        std::int32_t pointer = FileEntryRecord::Decode(RecordAt(bytes, size, r)).extended();
        if (pointer != file_entry::kNoExtended &&
            (pointer < 0 || static_cast<std::size_t>(pointer) >= extended_count)) {
          problem(file, "entry " + std::to_string(r) + " points at extended record " +
                            std::to_string(pointer) + " of " + std::to_string(extended_count));
        }
      }
    }
  }
  return problems;
}

std::string Describe(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& problem : problems) text += "  " + problem + "\n";
  return text;
}

}  // namespace bbs::testing
