#pragma once

// Who a program is, for the screens every program shows: the name it is started by, its own
// version and its banner. Each program defines its own, beside its run.

#include <string_view>

namespace bbs {

struct ProgramIdentity {
  std::string_view command_name;  // the name it is started by: "romfiler"
  // Its own version, as the banner shows it after a "v": "1.10" for ROMFILER. The package the
  // programs come in has a version of its own.
  std::string_view version;
  std::string_view banner_name;  // "ROMFILER ", in light green
  std::string_view banner_description;
  // An importer clears the screen before its banner and leaves an empty line before its usage
  // screen; SHELVER ends its banner with an empty line instead.
  bool clears_screen;
  // What --help adds after the usage screen, when the screen's own words could mislead.
  std::string_view help_note = {};
};

}  // namespace bbs
