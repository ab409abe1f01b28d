/*
 * Builds and checks the messages that pass between a run and its archive child. An encoder clears
 * the head, fills in its fields and then copies any bytes that follow, returning the length to
 * send. A decoder checks the length first, then the kind, then the fields and the bytes that must
 * be 0, and gives nothing at all when one check fails. Decoded text and bytes are views into the
 * caller's buffer, so they hold only until that buffer is reused.
 */
#include "common/format/archive_protocol.h"

#include <algorithm>
#include <cstring>

#include "common/util/little_endian.h"

namespace bbs::archive_protocol {
namespace {

// The span must reach offset + width, because subspan does not check it; the decoders make sure of
// this by refusing messages shorter than the head.
void PutUnsigned(std::span<std::byte> out, std::size_t offset, std::uint64_t value, int width) {
  PutLittleEndian(out.subspan(offset, static_cast<std::size_t>(width)).data(), value, width);
}

std::uint64_t GetUnsigned(std::span<const std::byte> in, std::size_t offset, int width) {
  return GetLittleEndian(in.subspan(offset, static_cast<std::size_t>(width)).data(), width);
}

// A head of kind with every byte 0 but the kind.
void PutHead(std::span<std::byte> out, Kind kind) {
  // Buffers are reused, so bytes of an earlier message may still be here, and a decoder refuses a
  // head with stray bytes. This must run before any field is written.
  std::fill_n(out.begin(), kHeadSize, std::byte{0});
  out[0] = static_cast<std::byte>(kind);
}

// Whether the head's bytes from..to (exclusive) are all 0.
bool Unused(std::span<const std::byte> in, std::size_t from, std::size_t to) {
  return std::all_of(in.begin() + static_cast<std::ptrdiff_t>(from),
                     in.begin() + static_cast<std::ptrdiff_t>(to),
                     [](std::byte b) { return b == std::byte{0}; });
}

std::size_t PutBytes(std::span<std::byte> out, std::span<const std::byte> bytes) {
  const std::size_t count = std::min(bytes.size(), kBlockMax);
  // An empty span may hold a null pointer, which memcpy must not be given even for 0 bytes.
  if (count > 0) std::memcpy(out.data() + kHeadSize, bytes.data(), count);
  return kHeadSize + count;
}

}  // namespace

std::size_t EncodeBegin(std::span<std::byte> out, std::uint64_t archive_size,
                        std::span<const std::byte> head) {
  PutHead(out, Kind::kBegin);
  PutUnsigned(out, 8, archive_size, 8);
  return PutBytes(out, head);
}

std::size_t EncodeData(std::span<std::byte> out, std::int32_t error,
                       std::span<const std::byte> bytes) {
  PutHead(out, Kind::kData);
  PutUnsigned(out, 4, static_cast<std::uint32_t>(error), 4);
  return PutBytes(out, bytes);
}

std::size_t EncodeRead(std::span<std::byte> out, std::uint64_t offset, std::uint32_t length) {
  PutHead(out, Kind::kRead);
  PutUnsigned(out, 4, length, 4);
  PutUnsigned(out, 8, offset, 8);
  return kHeadSize;
}

std::size_t EncodeDone(std::span<std::byte> out, ArchiveFound found, std::string_view text) {
  PutHead(out, Kind::kDone);
  out[1] = static_cast<std::byte>(found);
  const std::size_t count = std::min(text.size(), kTextMax);
  // The cut count is stored, not text.size(), since the decoder wants the message to be exactly
  // the head plus this length.
  PutUnsigned(out, 4, count, 4);
  if (count > 0) std::memcpy(out.data() + kHeadSize, text.data(), count);
  return kHeadSize + count;
}

std::optional<ChildMessage> DecodeChildMessage(std::span<const std::byte> message) {
  if (message.size() < kHeadSize || message.size() > kMessageMax) return std::nullopt;
  ChildMessage decoded;
  switch (static_cast<Kind>(message[0])) {
    case Kind::kRead:
      decoded.kind = Kind::kRead;
      decoded.length = static_cast<std::uint32_t>(GetUnsigned(message, 4, 4));
      decoded.offset = GetUnsigned(message, 8, 8);
      // A length of 65536 passes and 65537 is refused. The offset is not judged here, as the
      // archive's size is unknown; ConfinedArchiveReader::Serve compares the two.
      if (message.size() != kHeadSize || !Unused(message, 1, 4) || decoded.length == 0 ||
          decoded.length > kBlockMax) {
        return std::nullopt;
      }
      return decoded;
    case Kind::kDone: {
      decoded.kind = Kind::kDone;
      const std::uint8_t found = static_cast<std::uint8_t>(message[1]);
      const std::uint64_t length = GetUnsigned(message, 4, 4);
      // found is compared as a number before it becomes an enum, so 3 is refused. A text length of
      // 5 needs a message of exactly 21 bytes.
      if (found > static_cast<std::uint8_t>(ArchiveFound::kOutOfMemory) || !Unused(message, 2, 4) ||
          !Unused(message, 8, kHeadSize) || length > kTextMax ||
          message.size() != kHeadSize + length) {
        return std::nullopt;
      }
      decoded.found = static_cast<ArchiveFound>(found);
      // An empty description is still allowed; text with any other result is not.
      if (decoded.found != ArchiveFound::kDescription && length != 0) return std::nullopt;
      decoded.text = std::string_view(reinterpret_cast<const char*>(message.data()) + kHeadSize,
                                      static_cast<std::size_t>(length));
      return decoded;
    }
    default:
      return std::nullopt;
  }
}

std::optional<RunMessage> DecodeRunMessage(std::span<const std::byte> message) {
  if (message.size() < kHeadSize || message.size() > kMessageMax) return std::nullopt;
  RunMessage decoded;
  decoded.bytes = message.subspan(kHeadSize);
  switch (static_cast<Kind>(message[0])) {
    case Kind::kBegin:
      decoded.kind = Kind::kBegin;
      decoded.archive_size = GetUnsigned(message, 8, 8);
      // The first bytes cannot outnumber the archive's own: 11 bytes with a size of 10 are
      // refused.
      if (!Unused(message, 1, 8) || decoded.bytes.size() > decoded.archive_size) {
        return std::nullopt;
      }
      return decoded;
    case Kind::kData:
      decoded.kind = Kind::kData;
      decoded.error = static_cast<std::int32_t>(GetUnsigned(message, 4, 4));
      // A stored value with its top bit set turns negative in the cast and is refused. An error
      // comes without bytes, while error 0 without bytes is a valid empty read.
      if (!Unused(message, 1, 4) || !Unused(message, 8, kHeadSize) || decoded.error < 0 ||
          (decoded.error != 0 && !decoded.bytes.empty())) {
        return std::nullopt;
      }
      return decoded;
    default:
      return std::nullopt;
  }
}

}  // namespace bbs::archive_protocol
