#pragma once

// One record as a JSON object on one line: its members in the order added.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/showable_text.h"

namespace bbs {

class JsonObject {
 public:
  explicit JsonObject(CodePage code_page) : code_page_(code_page) {}

  void Member(std::string_view name, std::string_view json_value);
  // The text as the code page's characters, and where that is not the bytes as they are, the
  // bytes beside it as NAME_bytes.
  void TextMember(std::string_view name, std::string_view bytes);
  // The same for lines of text: NAME_bytes when any of them differs.
  void LinesMember(std::string_view name, const std::vector<std::string>& lines);
  void NumberMember(std::string_view name, std::int64_t value);
  void BoolMember(std::string_view name, bool value);

  // The object, its problems last.
  std::string Finish(const std::vector<std::string>& problems);

 private:
  CodePage code_page_;
  std::string json_;
};

}  // namespace bbs
