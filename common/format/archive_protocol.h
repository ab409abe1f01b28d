#pragma once

// The messages between a run and the child that reads its archives (host/archive_child.h), each
// one whole message on the connection, a 16-byte head and its bytes:
//
//   run to child
//     Begin   0: 1, 8: the archive's length (u64), then its first bytes (at most kBlockMax)
//     Data    0: 2, 4: 0 or the errno value of the read (i32), then the bytes read
//   child to run
//     Read    0: 3, 4: how many bytes (u32, 1 to kBlockMax), 8: from where (u64); no bytes
//     Done    0: 4, 1: what was found (ArchiveFound), 4: the text's length (u32, at most
//             kDescriptionFileMax), then the description file's text
//
// Integers are little-endian; the bytes of the head not named are 0. The child may have been
// fooled by its archive, so the run decodes what it sends as outside input: a message that is
// not exactly one of these, in length and in every field, is refused whole.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace bbs::archive_protocol {

inline constexpr std::size_t kHeadSize = 16;
inline constexpr std::size_t kBlockMax = 64 * 1024;
inline constexpr std::size_t kTextMax = 64 * 1024;  // kDescriptionFileMax
inline constexpr std::size_t kMessageMax = kHeadSize + kBlockMax;

enum class Kind : std::uint8_t { kBegin = 1, kData = 2, kRead = 3, kDone = 4 };

// What the child found in an archive.
enum class ArchiveFound : std::uint8_t {
  kNothing = 0,      // no description, or an archive it could not read
  kDescription = 1,  // the text of its FILE_ID.DIZ or DESC.SDI
  kOutOfMemory = 2,  // reading it needed more memory than the child may take
};

struct ChildMessage {
  Kind kind = Kind::kDone;
  // Read
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  // Done
  ArchiveFound found = ArchiveFound::kNothing;
  std::string_view text;  // within the message decoded
};

struct RunMessage {
  Kind kind = Kind::kBegin;
  std::uint64_t archive_size = 0;    // Begin
  std::int32_t error = 0;            // Data
  std::span<const std::byte> bytes;  // within the message decoded
};

// Each writes the message into out (at least kMessageMax bytes) and gives its length; bytes and
// text longer than the message allows are cut to it.
std::size_t EncodeBegin(std::span<std::byte> out, std::uint64_t archive_size,
                        std::span<const std::byte> head);
std::size_t EncodeData(std::span<std::byte> out, std::int32_t error,
                       std::span<const std::byte> bytes);
std::size_t EncodeRead(std::span<std::byte> out, std::uint64_t offset, std::uint32_t length);
std::size_t EncodeDone(std::span<std::byte> out, ArchiveFound found, std::string_view text);

// The message, when it is exactly one the child may send (Read or Done).
std::optional<ChildMessage> DecodeChildMessage(std::span<const std::byte> message);
// The message, when it is exactly one the run may send (Begin or Data).
std::optional<RunMessage> DecodeRunMessage(std::span<const std::byte> message);

}  // namespace bbs::archive_protocol
