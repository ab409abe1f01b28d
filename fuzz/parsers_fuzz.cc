// ParseNumber, ParseBaseRange and NormaliseDataPath on any bytes, against models written
// independently of them. The parsers see a view of exactly the fuzzer's bytes, so a read past
// the end is caught by AddressSanitizer.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/format/parsers.h"
#include "fuzz/fuzz_support.h"

namespace {

bool AllOf(std::string_view text, std::string_view allowed) {
  return text.find_first_not_of(allowed) == std::string_view::npos;
}

std::int32_t ModelNumber(std::string_view text) {
  std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return 0;
  text.remove_prefix(start);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (!text.empty() && text[0] == '$') {
    text.remove_prefix(1);
    if (text.empty() || !AllOf(text, "0123456789abcdefABCDEF")) return 0;
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    if (text.size() > 8) return 0;
    std::uint32_t bits = 0;
    if (!text.empty()) std::from_chars(text.data(), text.data() + text.size(), bits, 16);
    if (negative) bits = ~bits + 1;
    return static_cast<std::int32_t>(bits);
  }
  if (text.empty() || !AllOf(text, "0123456789")) return 0;
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  if (text.size() > 10) return 0;
  std::int64_t value = 0;
  if (!text.empty()) std::from_chars(text.data(), text.data() + text.size(), value);
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::int32_t number = bbs::ParseNumber(text);
  std::int32_t model = ModelNumber(text);
  FUZZ_CHECK(number == model, "ParseNumber gave %d, the model %d", number, model);
  if (number != 0) {
    // A number that was taken reads back the same from its decimal spelling.
    FUZZ_CHECK(bbs::ParseNumber(std::to_string(number)) == number, "%d", number);
  }

  bbs::BaseRange range = bbs::ParseBaseRange(text);
  std::size_t dash = text.find('-');
  std::int32_t first = ModelNumber(dash == std::string_view::npos ? text : text.substr(0, dash));
  std::int32_t last = dash == std::string_view::npos ? first : ModelNumber(text.substr(dash + 1));
  FUZZ_CHECK(range.first == first && range.last == last, "range %d-%d, model %d-%d", range.first,
             range.last, first, last);

  std::string path = bbs::NormaliseDataPath(text);
  FUZZ_CHECK(!path.empty() && (path.back() == '\\' || path.back() == '/'), "no separator");
  if (!text.empty()) {
    // Never cut: the text is kept whole, with at most one separator added.
    FUZZ_CHECK(path.starts_with(text), "the path was cut");
    FUZZ_CHECK(path.size() == text.size() || path.size() == text.size() + 1, "length");
  }
  FUZZ_CHECK(bbs::NormaliseDataPath(path) == path, "not idempotent");
  return 0;
}
