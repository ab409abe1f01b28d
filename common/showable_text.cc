/*
 * Rewrites text byte by byte so that control characters become visible, the console variant
 * setting one final line end aside first.
 */
#include "common/showable_text.h"

namespace bbs {

std::string ControlSubstitute(unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // High four bits, then low four: 27 gives digits 1 and B.
  return {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]};
}

std::string ShowableText(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (IsControlCharacter(byte)) {
      shown += ControlSubstitute(byte);
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string ShowableConsoleText(std::string_view text) {
  // Only the last byte is spared: in "ab\r\n" the \r still becomes \x0D.
  bool line_end = !text.empty() && (text.back() == '\n' || text.back() == '\r');
  std::string shown = ShowableText(line_end ? text.substr(0, text.size() - 1) : text);
  if (line_end) shown += text.back();
  return shown;
}

}  // namespace bbs
