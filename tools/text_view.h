#pragma once

// How bbsdump shows the bytes of a BBS text field: in a table for a person (decoded from the
// installation's DOS code page into UTF-8, control characters as \xNN), or as a JSON string
// that keeps every byte (bytes 0-31, 127 and 128-255 as \u00XX, the code-page byte value).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bbs {

enum class CodePage {
  kCp437,  // the PC's own
  kCp866,  // Cyrillic
  kNone,   // bytes 128-255 shown as \xNN
};

// "437", "cp437", "866", "cp866", "none" (any letter case).
std::optional<CodePage> ParseCodePage(std::string_view name);

struct ShownText {
  std::string text;   // UTF-8
  std::size_t width;  // characters on the screen
};

ShownText ShowText(std::string_view bytes, CodePage code_page);

// A JSON string literal, quotes included, in plain ASCII.
std::string JsonString(std::string_view bytes);

}  // namespace bbs
