#pragma once

// Which of the three programs is running, for what tells them apart: their screens, and the
// few steps where the two importers differ.

namespace bbs {

enum class Program { kRomfiler, kEchofiler, kShelver };

}  // namespace bbs
