/*
 * Writes bytes as JSON string literals in plain ASCII. JsonString escapes the byte values;
 * JsonText hands over to it unless TextDiffersFromBytes finds a byte to decode, and then goes
 * through ShowText and CodePointOf for those bytes alone.
 */
#include "tools/bbsdump/json_text.h"

#include <cstdio>

namespace bbs {
namespace {

std::string Hex(const char* format, unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, format, byte);
  return text;
}

// The code point of the one UTF-8 character text holds.
unsigned CodePointOf(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The masks strip UTF-8's marker bits and the shifts join what is left: C3 A9 gives 3 << 6 |
  // 29h, which is E9h.
  if (text.size() == 2) return (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
  if (text.size() == 3) return (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
  return text.empty() ? 0xFFFDu : byte(0);
}

}  // namespace

std::string JsonString(std::string_view bytes) {
  std::string json = "\"";
  for (char c : bytes) {
    // Plain char may be signed, which would make bytes from 128 up negative and put them below 32.
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 32 || byte >= 127) {
      json += Hex("\\u%04X", byte);
    } else {
      json += c;
    }
  }
  json += '"';
  return json;
}

bool TextDiffersFromBytes(std::string_view bytes, CodePage code_page) {
  if (code_page == CodePage::kNone) return false;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 128) return true;
  }
  return false;
}

std::string JsonText(std::string_view bytes, CodePage code_page) {
  if (!TextDiffersFromBytes(bytes, code_page)) return JsonString(bytes);
  std::string json = "\"";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 128) {
      // One byte of ASCII as JsonString writes it, without its quotes.
      const std::string one = JsonString(std::string_view(&c, 1));
      json += one.substr(1, one.size() - 2);
      continue;
    }
    char escaped[8];
    // Three UTF-8 bytes carry 16 bits at most, so four hex digits are enough and the six
    // characters with their NUL fit in escaped.
    std::snprintf(escaped, sizeof escaped, "\\u%04X",
                  CodePointOf(ShowText(std::string_view(&c, 1), code_page).text));
    json += escaped;
  }
  json += '"';
  return json;
}

}  // namespace bbs
