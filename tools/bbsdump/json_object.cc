/*
 * Builds the object as text, with an empty json_ meaning that no member has been added: the first
 * one brings the brace, later ones a comma. Every kind of member goes through Member, which quotes
 * the name but takes the value as finished JSON.
 */
#include "tools/bbsdump/json_object.h"

#include "tools/bbsdump/json_text.h"

namespace bbs {

void JsonObject::Member(std::string_view name, std::string_view json_value) {
  json_ += json_.empty() ? "{" : ",";
  json_ += JsonString(name);
  json_ += ':';
  json_ += json_value;
}

void JsonObject::TextMember(std::string_view name, std::string_view bytes) {
  Member(name, JsonText(bytes, code_page_));
  if (TextDiffersFromBytes(bytes, code_page_)) {
    Member(std::string(name) + "_bytes", JsonString(bytes));
  }
}

void JsonObject::LinesMember(std::string_view name, const std::vector<std::string>& lines) {
  // One differing line brings the whole bytes array, so the same index finds the same line in
  // both.
  bool differs = false;
  std::string texts = "[", bytes = "[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    texts += (i > 0 ? "," : "") + JsonText(lines[i], code_page_);
    bytes += (i > 0 ? "," : "") + JsonString(lines[i]);
    differs = differs || TextDiffersFromBytes(lines[i], code_page_);
  }
  Member(name, texts + "]");
  if (differs) Member(std::string(name) + "_bytes", bytes + "]");
}

void JsonObject::NumberMember(std::string_view name, std::int64_t value) {
  Member(name, std::to_string(value));
}

void JsonObject::BoolMember(std::string_view name, bool value) {
  Member(name, value ? "true" : "false");
}

std::string JsonObject::Finish(const std::vector<std::string>& problems) {
  std::string list = "[";
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) list += ',';
    list += JsonString(problems[i]);
  }
  // This adds to json_ itself, so call Finish once: a second call would write problems twice.
  Member("problems", list + "]");
  return json_ + "}";
}

}  // namespace bbs
