#pragma once

// How bbsdump shows the bytes of a BBS text field: in a table for a person (decoded from the
// installation's DOS code page into UTF-8, control characters as \xNN), or as JSON strings: the
// text as the code page's characters, and beside it, where that differs, one that keeps every
// byte (bytes 0-31, 127 and 128-255 as \u00XX, the code-page byte value).

#include <string>
#include <string_view>

#include "common/host/showable_text.h"  // ShowText: the table's texts

namespace bbs {

// A JSON string literal, quotes included, in plain ASCII, of the bytes: \u00XX is byte XX.
std::string JsonString(std::string_view bytes);

// The same of the text the bytes are in code_page: bytes 128-255 are its characters, as
// \uXXXX (control characters are \u0000 to \u001F and \u007F, as in JsonString). Without a
// code page (none), the bytes as JsonString gives them.
std::string JsonText(std::string_view bytes, CodePage code_page);

// Whether JsonText and JsonString differ for the bytes: a byte 128-255 in a code page.
bool TextDiffersFromBytes(std::string_view bytes, CodePage code_page);

}  // namespace bbs
