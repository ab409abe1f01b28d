#pragma once

// What an existence check found, for comparing in a test: none when its look-up failed.

#include <optional>

#include "common/host/dos_file_system.h"

namespace bbs::testing {

inline std::optional<Existence> What(const DosResult<Found>& found) {
  if (found.failed()) return std::nullopt;
  return found.value().what;
}

}  // namespace bbs::testing
