/*
 * Turns raw bytes into a quoted JSON literal in one pass, each byte becoming one JSON character.
 */
#include "tools/text_view.h"

#include <cstdio>

namespace bbs {
namespace {

std::string Hex(const char* format, unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, format, byte);
  return text;
}

}  // namespace

std::string JsonString(std::string_view bytes) {
  std::string json = "\"";
  for (char c : bytes) {
    // Where char is signed, 0xE9 would otherwise be negative and print as FFFFFFE9.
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

}  // namespace bbs
