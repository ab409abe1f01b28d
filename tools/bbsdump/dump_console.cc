/*
 * Words bbsdump's messages and writes them to the console, each with the program's name in front.
 * A usage error also ends the run, by an exception that RunBbsdump turns into the exit code.
 */
#include "tools/bbsdump/dump_console.h"

#include "common/host/path_mapping.h"
#include "tools/bbsdump/exit_codes.h"

namespace bbs {

void Complain(Platform& platform, std::string_view text) {
  platform.console.Write("bbsdump: " + std::string(text) + "\n");
}

void FailUsage(Platform& platform, std::string_view message) {
  Complain(platform, message);
  platform.console.Write("Try 'bbsdump --help' for more information.\n");
  throw RunEnded{kDumpExitUsage};
}

std::string DosErrorText(DosError number) {
  switch (number) {
    case kErrFileNotFound:
      return "file not found";
    case kErrPathNotFound:
      return "path not found";
    case kErrTooManyOpenFiles:
      return "too many open files";
    case kErrAccessDenied:
      return "access denied";
    case kErrGeneralFailure:
      return "device or I/O failure";
    default:
      return "DOS error " + std::to_string(number);
  }
}

void ComplainAboutOpen(Platform& platform, const std::string& path, const std::string& failure) {
  Complain(platform, path + ": " + failure);
  // The failure arrives as text, so this case is known by its words: a caller must pass what
  // DosErrorText gives, or the note about the drive is lost.
  if (failure != DosErrorText(kErrPathNotFound)) return;
  if (std::string note = DriveMappingNote(platform.host, path); !note.empty()) {
    Complain(platform, note);
  }
}

}  // namespace bbs
