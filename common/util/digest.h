#pragma once

// A 64-bit hash of a stream of bytes (Digest), for proving that bytes are the ones seen before:
// the journal's pages and checksums, a TIC file's bytes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "common/util/little_endian.h"

namespace bbs {

// A 64-bit hash of a stream of bytes, the same however the stream is cut into pieces. Four
// lanes of 64-bit words, in the manner of xxHash64.
class Digest {
 public:
  explicit Digest(std::uint64_t seed = 0);
  void Add(std::span<const std::byte> bytes);
  void Add(std::string_view bytes) { Add(std::as_bytes(std::span(bytes.data(), bytes.size()))); }
  // The hash of the bytes added so far; more may be added after.
  std::uint64_t Value() const;

 private:
  void Stripe(const std::byte* bytes);
  std::uint64_t lanes_[4];
  std::uint64_t seed_;
  std::byte buffer_[32];
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
};

std::uint64_t DigestOf(std::string_view bytes, std::uint64_t seed = 0);

// The last mixing of a 64-bit hash, so that every input bit reaches every output bit, and one
// of its primes: for other hashes built on the same mixing (the journal's RecordsKey).
inline constexpr std::uint64_t kDigestPrime5 = 0x27D4EB2F165667C5ull;
std::uint64_t DigestAvalanche(std::uint64_t hash);

}  // namespace bbs
