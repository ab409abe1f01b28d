/*
 * Packs passed-over names into string blocks as variable-length records and reads them back in
 * order. Add and ForEach must agree on the header's layout, and each record's number indexes the
 * reasons list. Storage is made on first need, so the reading methods treat a null kept_ as empty.
 */
#include "common/run/passed_names.h"

#include <algorithm>
#include <numeric>

namespace bbs {
namespace {

constexpr std::size_t kHeader = 7;  // why, reason number, length

}  // namespace

PassedNames& PassedNames::operator=(const PassedNames& other) {
  // Without this check the reset below would destroy the very data to be copied.
  if (this == &other) return *this;
  kept_.reset();
  if (other.kept_ == nullptr) return *this;
  Kept& kept = this->kept();
  kept.blocks = other.kept_->blocks;
  kept.counts = other.kept_->counts;
  // The numbers point into this copy's own map.
  for (const std::string* reason : other.kept_->reasons) ReasonNumber(*reason);
  return *this;
}

PassedNames::Kept& PassedNames::kept() {
  if (kept_ == nullptr) kept_ = std::make_unique<Kept>();
  return *kept_;
}

std::uint32_t PassedNames::ReasonNumber(std::string_view reason) {
  Kept& kept = this->kept();
  const auto number = static_cast<std::uint32_t>(kept.reasons.size());
  // A reason already known keeps its old number. Pointers to the map's keys stay valid when it
  // rehashes, so reasons can hold them.
  const auto [at, added] = kept.numbers.try_emplace(std::string(reason), number);
  if (added) kept.reasons.push_back(&at->first);
  return at->second;
}

void PassedNames::Add(PassedOver why, std::string_view name, std::string_view reason) {
  // A longer name is cut so that header and name fit one block; the longest, 65529 bytes, also
  // fits the two length bytes.
  name = name.substr(0, std::min<std::size_t>(name.size(), kBlock - kHeader));
  const std::uint32_t number = ReasonNumber(reason);
  Kept& kept = this->kept();
  if (kept.blocks.empty() || kept.blocks.back().size() + kHeader + name.size() > kBlock) {
    kept.blocks.emplace_back().reserve(kBlock);
  }
  std::string& block = kept.blocks.back();
  char header[kHeader];
  header[0] = static_cast<char>(why);
  // Low byte first: reason number 300 is stored as 44, 1, 0, 0, and ForEach rebuilds it as 44 +
  // 256.
  for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<char>(number >> (8 * i));
  header[5] = static_cast<char>(name.size() & 0xFF);
  header[6] = static_cast<char>(name.size() >> 8);
  block.append(header, kHeader);
  block.append(name);
  ++kept.counts[static_cast<std::size_t>(why)];
}

void PassedNames::ForEach(const std::function<void(PassedOver why, std::string_view name,
                                                   std::string_view reason)>& each) const {
  if (kept_ == nullptr) return;
  for (const std::string& block : kept_->blocks) {
    std::size_t at = 0;
    while (at < block.size()) {
      // The cast through unsigned char keeps a byte such as 200 from being sign-extended where
      // char is signed.
      const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(block[at + i]));
      };
      const auto why = static_cast<PassedOver>(byte(0));
      const std::uint32_t number = byte(1) | byte(2) << 8 | byte(3) << 16 | byte(4) << 24;
      const std::size_t size = byte(5) | byte(6) << 8;
      each(why, std::string_view(block).substr(at + kHeader, size), *kept_->reasons[number]);
      at += kHeader + size;
    }
  }
}

std::uint64_t PassedNames::size() const {
  if (kept_ == nullptr) return 0;
  return std::accumulate(kept_->counts.begin(), kept_->counts.end(), std::uint64_t{0});
}

// Afterwards size() can exceed the number of names ForEach gives.
void PassedNames::AddCounts(const PassedNames& other) {
  if (other.kept_ == nullptr) return;
  Kept& kept = this->kept();
  for (std::size_t i = 0; i < kept.counts.size(); ++i) kept.counts[i] += other.kept_->counts[i];
}

}  // namespace bbs
