/*
 * Turns raw bytes from DOS files into text that a terminal can print without acting on it.
 * ChosenCodePage reads the environment and has ParseCodePage name the code page. ShowText then
 * decodes with one of the two tables and counts screen columns, while ShowableText replaces
 * control characters only. ShowableConsoleText picks between the two and spares a final line end.
 * ControlSubstitute is the shared escape.
 */
#include "common/host/showable_text.h"

#include <array>
#include <cstdio>

#include "common/host/host.h"
#include "common/util/ascii.h"

namespace bbs {
namespace {

// The upper halves (bytes 128-255) of the two code pages, as UTF-8.
constexpr std::array<const char*, 128> kCp437 = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",
};

// Lower-case letters lie in two runs, bytes 160-175 and 224-239, with the line-drawing characters
// between them, so the rows must stay in this order.
constexpr std::array<const char*, 128> kCp866 = {
    "А", "Б", "В", "Г", "Д", "Е", "Ж", "З", "И", "Й", "К", "Л", "М", "Н", "О", "П",
    "Р", "С", "Т", "У", "Ф", "Х", "Ц", "Ч", "Ш", "Щ", "Ъ", "Ы", "Ь", "Э", "Ю", "Я",
    "а", "б", "в", "г", "д", "е", "ж", "з", "и", "й", "к", "л", "м", "н", "о", "п",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "р", "с", "т", "у", "ф", "х", "ц", "ч", "ш", "щ", "ъ", "ы", "ь", "э", "ю", "я",
    "Ё", "ё", "Є", "є", "Ї", "ї", "Ў", "ў", "°", "∙", "·", "√", "№", "¤", "■", "\u00a0",
};

}  // namespace

std::optional<CodePage> ParseCodePage(std::string_view name) {
  std::string folded = FoldCase(name);
  if (folded == "437" || folded == "cp437") return CodePage::kCp437;
  if (folded == "866" || folded == "cp866") return CodePage::kCp866;
  if (folded == "none") return CodePage::kNone;
  return std::nullopt;
}

std::optional<CodePage> ChosenCodePage(Host& host) {
  std::optional<std::string> value = host.GetEnv("BBS_CODEPAGE");
  // Empty has to be caught here, since ParseCodePage would give nothing for it, as for an unknown
  // name.
  if (!value || value->empty()) return CodePage::kCp437;
  return ParseCodePage(*value);
}

// Byte 27 gives digits 27 >> 4 = 1 and 27 & 15 = 11, so "\x1B". ShowText counts on the length
// being four.
std::string ControlSubstitute(unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]};
}

// In code page 437 the bytes 65, 128, 27 give a width of 1 + 1 + 4 = 6, though the text is 7 bytes
// long.
ShownText ShowText(std::string_view bytes, CodePage code_page) {
  ShownText shown{{}, 0};
  shown.text.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (IsControlCharacter(byte) || (byte >= 128 && code_page == CodePage::kNone)) {
      shown.text += ControlSubstitute(byte);
      shown.width += 4;
    } else if (byte >= 128) {
      // kNone was dealt with above, so anything but kCp437 is kCp866 here, and the index lies in
      // 0-127.
      shown.text += (code_page == CodePage::kCp437 ? kCp437 : kCp866)[byte - 128];
      shown.width += 1;
    } else {
      shown.text += c;
      shown.width += 1;
    }
  }
  return shown;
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

std::string ShowableConsoleText(std::string_view text, std::optional<CodePage> code_page) {
  // Only the last character is spared: "abc\r\n" keeps its line feed, but the carriage return
  // comes out as \x0D.
  bool line_end = !text.empty() && (text.back() == '\n' || text.back() == '\r');
  std::string_view body = line_end ? text.substr(0, text.size() - 1) : text;
  std::string shown = code_page ? ShowText(body, *code_page).text : ShowableText(body);
  if (line_end) shown += text.back();
  return shown;
}

}  // namespace bbs
