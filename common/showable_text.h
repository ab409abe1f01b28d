#pragma once

// Bytes from the BBS's files (names in listings, paths in FBASES.DAT, file names on disk) shown
// so that none can act on the terminal: each control character (0-31 and 127) is shown as
// \xNN, as bbsdump shows it, and every other byte as it is.

#include <string>
#include <string_view>

namespace bbs {

constexpr bool IsControlCharacter(unsigned char byte) { return byte < 32 || byte == 127; }

// "\x1B" for ESC: four characters on the screen.
std::string ControlSubstitute(unsigned char byte);

std::string ShowableText(std::string_view bytes);

// The same for a text the console writes, except one line feed or carriage return that ends it:
// that is the console's own line end (a line, or a progress line to be overwritten).
std::string ShowableConsoleText(std::string_view text);

}  // namespace bbs
