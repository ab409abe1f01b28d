#pragma once

// Runs a piece of code that may end the run through the I/O failure report, and says with
// which failure number (0 when it ran to its end).

#include <functional>

#include "common/host/failure.h"

namespace bbs::testing {

inline int FailureNumber(const std::function<void()>& body) {
  try {
    body();
  } catch (const IoFailure& failure) {
    return failure.number;
  }
  return 0;
}

// The failure itself; number 0 when there was none.
inline IoFailure FailureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const IoFailure& failure) {
    return failure;
  }
  return IoFailure{0, {0, 0}};
}

}  // namespace bbs::testing
