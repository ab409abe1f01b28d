#pragma once

// What bbsdump says on its console (standard error): "bbsdump: " and the message.

#include <string>
#include <string_view>

#include "common/host/failure.h"
#include "common/run/platform.h"

namespace bbs {

void Complain(Platform& platform, std::string_view text);

// A usage error: the message and the line that points to --help; the run ends with
// kDumpExitUsage (throws RunEnded).
[[noreturn]] void FailUsage(Platform& platform, std::string_view message);

// The words for a DOS failure number: "file not found".
std::string DosErrorText(DosError number);

// A file that could not be opened; for a missing folder on a drive, the line the other tools
// give after it, naming the drive's variable or the host folder that was tried.
void ComplainAboutOpen(Platform& platform, const std::string& path, const std::string& failure);

}  // namespace bbs
