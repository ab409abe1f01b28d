#pragma once

// The inputs of the journal harness (journal_fuzz.cc): an installation of two bases in memory,
// .DIR and EXTENDED.DAT files, and a journal as a killed run would write it, all chosen by the
// input's bytes. Here, outside the code under test, so that building them gives libFuzzer no
// features of its own.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/memory_host.h"

namespace bbs::fuzz {

inline constexpr const char* kJournalData = "/BBS/DATA/";
inline constexpr const char* kJournalFiles = "/BBS/FILES/";
// A file outside the installation, which a journal may name and a link may lead to.
inline constexpr const char* kJournalVictim = "/OUTSIDE/VICTIM.DAT";

struct JournalInput {
  std::uint32_t base = 0;    // the journal's base: 1, 2, or 3 (no such base)
  std::string dir_paths[2];  // the two bases' .DIR files
  std::string journal;
};

// Fills host with the installation and gives the journal: any bytes after the first byte when
// it is even; else a well-formed journal over files also made from the bytes, naming each file
// by its own identity, by none or by the victim's, the .DIR file or EXTENDED.DAT at times a link
// to the victim, and the TICs to erase by what they are or not quite.
JournalInput MakeJournalInput(std::string_view bytes, MemoryHost& host);

// What is wrong with the files after putting back a journal of base (files by their paths, as
// MemoryHost::FilesUnder gives them), or empty: only the base's own .DIR file (own_dir),
// EXTENDED.DAT and FBASES.DAT may change, and only when something was put_back; FBASES.DAT
// only in the base's ACS; a toggled .DIR file only in offline bits; an appended file is only
// cut back or removed; no file is made. With erases_tics (a journal of a base whose listing is
// TIC files), TICs of the download folder may be gone too, but then nothing is put back.
std::string WrongPutBack(std::map<std::string, std::string> before,
                         const std::map<std::string, std::string>& after, std::uint32_t base,
                         const std::string& own_dir, bool toggling, bool put_back,
                         bool erases_tics = false);

}  // namespace bbs::fuzz
