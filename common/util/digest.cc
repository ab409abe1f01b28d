/*
 * Computes a 64-bit hash of bytes that arrive in pieces of any size. Add fills a 32-byte buffer
 * and runs each full 32 bytes through four lanes, eight bytes to a lane; Value folds the lanes,
 * the total length and the buffered tail into a local hash, leaving the state as it was.
 * Constants, rotations and the order of steps all shape the result, so changing one changes every
 * stored digest's match.
 */
#include "common/util/digest.h"

#include <algorithm>

namespace bbs {
namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = kDigestPrime5;

// The last mixing of a 64-bit hash, so that every input bit reaches every output bit.
std::uint64_t Avalanche(std::uint64_t hash) {
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

std::uint64_t Round(std::uint64_t lane, std::uint64_t word) {
  lane += word * kPrime2;
  lane = std::rotl(lane, 31);
  return lane * kPrime1;
}

std::uint64_t Merge(std::uint64_t hash, std::uint64_t lane) {
  hash ^= Round(0, lane);
  return hash * kPrime1 + kPrime4;
}

}  // namespace

std::uint64_t DigestAvalanche(std::uint64_t hash) { return Avalanche(hash); }

Digest::Digest(std::uint64_t seed) : seed_(seed) {
  lanes_[0] = seed + kPrime1 + kPrime2;
  lanes_[1] = seed + kPrime2;
  lanes_[2] = seed;
  // Unsigned arithmetic wraps modulo 2^64, so a seed of 0 is fine here.
  lanes_[3] = seed - kPrime1;
}

void Digest::Stripe(const std::byte* bytes) {
  lanes_[0] = Round(lanes_[0], LittleEndianWord(bytes));
  lanes_[1] = Round(lanes_[1], LittleEndianWord(bytes + 8));
  lanes_[2] = Round(lanes_[2], LittleEndianWord(bytes + 16));
  lanes_[3] = Round(lanes_[3], LittleEndianWord(bytes + 24));
}

void Digest::Add(std::span<const std::byte> bytes) {
  length_ += bytes.size();
  const std::byte* at = bytes.data();
  std::size_t left = bytes.size();
  if (buffered_ > 0) {
    // With 20 bytes buffered and 50 added, 12 complete the stripe, 32 are hashed straight from the
    // input and 6 stay buffered.
    std::size_t take = std::min(left, sizeof buffer_ - buffered_);
    std::memcpy(buffer_ + buffered_, at, take);
    buffered_ += take;
    at += take;
    left -= take;
    // Without this return, the last line would set buffered_ to 0 and lose the bytes just copied.
    if (buffered_ < sizeof buffer_) return;
    Stripe(buffer_);
    buffered_ = 0;
  }
  for (; left >= 32; at += 32, left -= 32) Stripe(at);
  if (left > 0) std::memcpy(buffer_, at, left);
  buffered_ = left;
}

std::uint64_t Digest::Value() const {
  std::uint64_t hash;
  // Below 32 bytes no stripe has run, so the lanes hold only the seed.
  if (length_ >= 32) {
    hash = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
           std::rotl(lanes_[3], 18);
    for (std::uint64_t lane : lanes_) hash = Merge(hash, lane);
  } else {
    hash = seed_ + kPrime5;
  }
  hash += length_;
  std::size_t at = 0;
  for (; at + 8 <= buffered_; at += 8) {
    hash ^= Round(0, LittleEndianWord(buffer_ + at));
    hash = std::rotl(hash, 27) * kPrime1 + kPrime4;
  }
  // After 45 bytes, 13 are buffered: one word above, then five single bytes here. xxHash64 would
  // take four of those together, so its values differ.
  for (; at < buffered_; ++at) {
    hash ^= static_cast<unsigned char>(buffer_[at]) * kPrime5;
    hash = std::rotl(hash, 11) * kPrime1;
  }
  return Avalanche(hash);
}

std::uint64_t DigestOf(std::string_view bytes, std::uint64_t seed) {
  Digest digest(seed);
  digest.Add(bytes);
  return digest.Value();
}

}  // namespace bbs
