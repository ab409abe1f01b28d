#include "common/run/screens.h"

#include <string>

#include "common/host/exit_codes.h"
#include "common/host/run_end.h"

namespace bbs {
namespace {

struct BannerText {
  std::string_view name;
  std::string_view description;
};

BannerText BannerFor(Program program) {
  switch (program) {
    case Program::kRomfiler:
      return {"ROMFILER ", "Imports files from CD-ROM into Renegade file bases"};
    case Program::kEchofiler:
      return {"ECHOFILER ", "Imports files from SDN echoes into Renegade file bases"};
    case Program::kShelver:
      break;
  }
  return {"SHELVER ", "Toggles the offline status of files in Renegade file bases"};
}

}  // namespace

std::string_view CommandName(Program program) {
  switch (program) {
    case Program::kRomfiler:
      return "romfiler";
    case Program::kEchofiler:
      return "echofiler";
    case Program::kShelver:
      break;
  }
  return "shelver";
}

std::string_view ProgramVersion(Program program) {
  switch (program) {
    case Program::kRomfiler:
      return "1.10";
    case Program::kEchofiler:
      return "1.00";
    case Program::kShelver:
      break;
  }
  return "1.01";
}

void ShowBanner(Console& console, Program program) {
  if (program != Program::kShelver) console.ClearScreen();
  BannerText text = BannerFor(program);
  console.SetColour(kLightGreen);
  console.Write(text.name);
  console.SetColour(kWhite);
  console.Write("v" + std::string(ProgramVersion(program)) + " ");
  console.SetColour(kCyan);
  console.Write(": ");
  console.SetColour(kYellow);
  console.Write(text.description);
  console.SetColour(kCyan);
  console.WriteLine(" - Quillbrook Ltd.");
  console.Write("  Freeware for Renegade sysops, from the ");
  console.SetColour(kWhite);
  console.Write("Q");
  console.SetColour(kCyan);
  console.WriteLine("uillbrook Ltd. toolbox");
  if (program == Program::kShelver) console.WriteLine();
}

void ShowUsage(Console& console, Program program, std::string_view syntax,
               std::initializer_list<UsageParameter> parameters) {
  if (program != Program::kShelver) console.WriteLine();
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
    auto code = static_cast<unsigned char>(c);
    if (code >= 32 && code <= 253) shown.push_back(c);
  }
  console.SetColour(kMagenta);
  console.Write(shown);
  console.SetColour(status_colour);
  console.Write(status);
}

}  // namespace bbs
