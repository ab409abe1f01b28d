/*
 * Gathers output in a buffer and passes it to the sink once 64 KiB or more is held; after one
 * failed write, later text is dropped.
 */
#include "tools/bbsdump/dump_output.h"

namespace bbs {

constexpr std::size_t kBlock = 1 << 16;

void DumpOutput::Line(std::string_view text) {
  buffer_ += text;
  buffer_ += '\n';
  if (buffer_.size() >= kBlock) Flush();
}

void DumpOutput::Bytes(std::string_view bytes) {
  buffer_ += bytes;
  if (buffer_.size() >= kBlock) Flush();
}

void DumpOutput::Flush() {
  if (!buffer_.empty() && !failed_ && sink_.Write(buffer_) != 0) failed_ = true;
  buffer_.clear();
}

}  // namespace bbs
