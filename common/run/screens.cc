/*
 * Writes the fixed screens piece by piece through a Console, setting the colour before each run of
 * text. The usage screen and the error stops do not return: once their text is written they throw
 * RunEnded, which RunProgram catches and turns into the exit code, so a caller's later steps are
 * skipped. The banner and the usage screen both read clears_screen and must agree on it.
 */
#include "common/run/screens.h"

#include <string>

#include "common/run/run_end.h"

namespace bbs {
void ShowBanner(Console& console, const ProgramIdentity& program) {
  if (program.clears_screen) console.ClearScreen();
  console.SetColour(kLightGreen);
  console.Write(program.banner_name);
  console.SetColour(kWhite);
  console.Write("v" + std::string(program.version) + " ");
  console.SetColour(kCyan);
  console.Write(": ");
  console.SetColour(kYellow);
  console.Write(program.banner_description);
  console.SetColour(kCyan);
  console.WriteLine(" - Quillbrook Ltd.");
  console.Write("  Freeware for Renegade sysops, from the ");
  console.SetColour(kWhite);
  console.Write("Q");
  console.SetColour(kCyan);
  console.WriteLine("uillbrook Ltd. toolbox");
  // Either this or the first step of ShowUsage writes an empty line, not both, so a usage screen
  // right after the banner is set off by one.
  if (!program.clears_screen) console.WriteLine();
}

void ShowUsage(Console& console, const ProgramIdentity& program, std::string_view syntax,
               std::initializer_list<UsageParameter> parameters) {
  if (program.clears_screen) console.WriteLine();
  console.SetColour(kCyan);
  console.WriteLine("USAGE:");
  console.WriteLine(syntax);
  console.WriteLine();
  for (const UsageParameter& parameter : parameters) {
    console.SetColour(kLightRed);
    console.Write(" -");
    console.SetColour(kWhite);
    console.Write(parameter.label);
    console.SetColour(kCyan);
    // The label has no line end of its own; with no lines, the next parameter would follow on the
    // same row.
    for (std::string_view line : parameter.lines) console.WriteLine(line);
  }
  console.SetColour(kLightGrey);
  console.Write(" ");
  throw RunEnded{kExitStop};
}

void StopWithError(Console& console, std::string_view message,
                   const std::function<void()>& close_files) {
  StopWithError(console, StopMessage{{}, message}, close_files);
}

void StopWithError(Console& console, const StopMessage& message,
                   const std::function<void()>& close_files) {
  console.SetColour(kLightRed);
  console.WriteHost(message.host);
  console.WriteLine(message.text);
  if (!message.note.empty()) console.WriteHostLine(message.note);
  // Runs before the throw; if it throws itself, that exception leaves here in place of RunEnded.
  if (close_files) close_files();
  console.SetColour(kLightGrey);
  console.Write(" ");
  throw RunEnded{kExitStop};
}

void ShowAreaLine(Console& console, std::int64_t base, std::string_view base_name,
                  std::string_view status, int status_colour) {
  console.SetColour(kYellow);
  console.Write("Area ");
  console.SetColour(kLightRed);
  console.Write(std::to_string(base) + ": ");
  std::string shown;
  for (char c : base_name) {
    // Where char is signed, byte 129 would be -127 and fail the test below; as unsigned it is
    // kept.
    auto code = static_cast<unsigned char>(c);
    if (code >= 32 && code <= 253) shown.push_back(c);
  }
  console.SetColour(kMagenta);
  console.Write(shown);
  console.SetColour(status_colour);
  console.Write(status);
}

}  // namespace bbs
