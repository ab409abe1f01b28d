/*
 * Notes counted fields whose length is too large and finishes the record in the form the options
 * chose.
 */
#include "tools/bbsdump/record_line.h"

#include "common/format/byte_codec.h"

namespace bbs {

std::string Record::Counted(std::span<const std::byte> image, std::size_t offset,
                            std::size_t capacity, std::string_view label) {
  std::uint8_t length = DecodeU8(image, offset);
  // A length of 40 in a name field of 30 is noted as "name length 40 > 30", and decoding still
  // goes on.
  if (length > capacity) {
    Problem(std::string(label) + " length " + std::to_string(length) + " > " +
            std::to_string(capacity));
  }
  return DecodeCounted(image, offset, capacity);
}

std::string Record::Finish() {
  return json_output_ ? json_.Finish(problems_) : table_.Finish(problems_);
}

}  // namespace bbs
