#pragma once

// Bytes from the BBS's files (names in listings, paths in FBASES.DAT, file names on disk) shown
// so that none can act on the terminal: each control character (0-31 and 127) is shown as
// \xNN, as bbsdump shows it. Bytes 128-255 are characters of the installation's DOS code page:
// they are shown as those characters in UTF-8 where the console takes UTF-8, and as they are
// elsewhere.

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

// The code pages a sysop names, as the screens list them: the default, and then the others.
inline constexpr std::string_view kDefaultCodePageName = "437";
inline constexpr std::string_view kOtherCodePageNames = "866 or none";
// "437, 866 or none".
inline std::string CodePageNames() {
  return std::string(kDefaultCodePageName) + ", " + std::string(kOtherCodePageNames);
}

class Host;
// The DOS code page of the BBS's texts, from BBS_CODEPAGE as bbsdump's --codepage takes it
// (437, the default when it is unset or empty; 866; none). Nothing for a value it does not know.
std::optional<CodePage> ChosenCodePage(Host& host);

constexpr bool IsControlCharacter(unsigned char byte) { return byte < 32 || byte == 127; }

// "\x1B" for ESC: four characters on the screen.
std::string ControlSubstitute(unsigned char byte);

struct ShownText {
  std::string text;   // UTF-8
  std::size_t width;  // characters on the screen
};

// The bytes decoded from the code page into UTF-8, control characters as \xNN.
ShownText ShowText(std::string_view bytes, CodePage code_page);

// Control characters as \xNN, every other byte as it is.
std::string ShowableText(std::string_view bytes);

// The same for a text the console writes, except one line feed or carriage return that ends it:
// that is the console's own line end (a line, or a progress line to be overwritten). With a code
// page, bytes 128-255 are decoded from it (ShowText); without one, they stay as they are.
std::string ShowableConsoleText(std::string_view text,
                                std::optional<CodePage> code_page = std::nullopt);

}  // namespace bbs
