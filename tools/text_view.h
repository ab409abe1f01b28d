#pragma once

// How bbsdump shows the bytes of a BBS text field: in a table for a person (decoded from the
// installation's DOS code page into UTF-8, control characters as \xNN), or as a JSON string
// that keeps every byte (bytes 0-31, 127 and 128-255 as \u00XX, the code-page byte value).

#include <string>
#include <string_view>

#include "common/host/showable_text.h"  // ShowText: the table's texts

namespace bbs {

// A JSON string literal, quotes included, in plain ASCII.
std::string JsonString(std::string_view bytes);

}  // namespace bbs
