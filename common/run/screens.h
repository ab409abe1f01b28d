#pragma once

// What every program shows: its banner, its usage screen, the standard error stop and the area
// line written for each file base.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "common/run/console.h"
#include "common/run/program_identity.h"

namespace bbs {

// The banner: the program's name, version and description, then the toolbox line.
void ShowBanner(Console& console, const ProgramIdentity& program);

struct UsageParameter {
  std::string_view label;
  std::vector<std::string_view> lines;  // the first follows the label on its line
};

// The usage screen, then the run ends with exit code 1.
[[noreturn]] void ShowUsage(Console& console, const ProgramIdentity& program,
                            std::string_view syntax,
                            std::initializer_list<UsageParameter> parameters);

// Colour 12, the message and a line break; close_files (when given); colour 7 and one space;
// the run ends with exit code 1.
[[noreturn]] void StopWithError(Console& console, std::string_view message,
                                const std::function<void()>& close_files = {});

// A message that starts with the host's text (a path as typed on the command line, shown as it
// is), then the BBS's; and a note, when not empty, as one more line of the host's text.
struct StopMessage {
  std::string_view host;
  std::string_view text;
  std::string_view note = {};
};
[[noreturn]] void StopWithError(Console& console, const StopMessage& message,
                                const std::function<void()>& close_files = {});

// "Area " in yellow, the base number and ": " in light red, the base name in magenta without
// its characters below 32 or above 253, then the status text in its colour. No line break.
void ShowAreaLine(Console& console, std::int64_t base, std::string_view base_name,
                  std::string_view status, int status_colour);

}  // namespace bbs
