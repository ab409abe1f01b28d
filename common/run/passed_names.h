#pragma once

// The names a base's run passed over, each with why and the reason the sysop reads, in the
// order they were passed. A run over a folder of 100,000 files a base already holds passes every
// one of them, so they are kept packed: the names one after another in blocks of 64 KiB, each
// with its reason's number, and each distinct reason once (most names share theirs: "already in
// the base; not entered again."). About 8 bytes a name besides its text.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bbs {

// Why a name got no entry.
enum class PassedOver {
  kAlreadyThere,  // --skip-existing: the base holds the name already
  kNotFound,      // listed, but not in the download folder
  kNotDosName,    // in the folder, but no DOS 8.3 name
  kRefused,       // a link, one of the installation's own files, a file of 4 GiB or more
  kTicKept,       // a TIC that gave no entry, kept for a later run
};

class PassedNames {
 public:
  PassedNames() = default;
  PassedNames(const PassedNames& other) { *this = other; }
  PassedNames& operator=(const PassedNames& other);
  PassedNames(PassedNames&&) noexcept = default;
  PassedNames& operator=(PassedNames&&) noexcept = default;

  // name is the BBS's bytes; reason what follows it: "not a DOS 8.3 name; ...".
  void Add(PassedOver why, std::string_view name, std::string_view reason);
  // Each name passed over, in order.
  void ForEach(const std::function<void(PassedOver why, std::string_view name,
                                        std::string_view reason)>& each) const;
  std::uint64_t Count(PassedOver why) const {
    return kept_ ? kept_->counts[static_cast<std::size_t>(why)] : 0;
  }
  std::uint64_t size() const;
  bool empty() const { return size() == 0; }
  // Counts other's names in too, without keeping them (a run's totals).
  void AddCounts(const PassedNames& other);

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  struct Kept {
    // Each name: why (a byte), its reason's number (4 bytes), its length (2 bytes), its bytes;
    // a name never runs from one block into the next.
    std::vector<std::string> blocks;
    // Each distinct reason, numbered in the order first given; reasons points at the keys.
    std::unordered_map<std::string, std::uint32_t> numbers;
    std::vector<const std::string*> reasons;
    std::array<std::uint64_t, 5> counts{};
  };
  Kept& kept();
  std::uint32_t ReasonNumber(std::string_view reason);

  // Nothing until a name is passed over: a run over 1,000 bases keeps a tally of each.
  std::unique_ptr<Kept> kept_;
};

}  // namespace bbs
