#pragma once

// bbsdump's standard output, written in large blocks; a failed write is remembered, and the
// rest is not written.

#include <string>
#include <string_view>

#include "common/run/console.h"

namespace bbs {

class DumpOutput {
 public:
  explicit DumpOutput(OutputSink& sink) : sink_(sink) {}
  ~DumpOutput() { Flush(); }
  DumpOutput(const DumpOutput&) = delete;
  DumpOutput& operator=(const DumpOutput&) = delete;

  // The text and a line feed.
  void Line(std::string_view text);
  // The bytes as they are (a listing's, with its own line ends).
  void Bytes(std::string_view bytes);
  void Flush();
  bool failed() const { return failed_; }

 private:
  OutputSink& sink_;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace bbs
