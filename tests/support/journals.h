#pragma once

// Journals as a killed run leaves them, built from the files' bytes before and after what the
// run wrote, for tests that start from a killed run's files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/format/records.h"
#include "common/journal/journal_format.h"

namespace bbs::testing {

struct JournaledFile {
  FileRole role = FileRole::kBaseDir;
  std::string before;  // its bytes when the base started (empty for a created file)
  std::string after;   // its bytes as the run left them
  std::size_t record_size = file_entry::kSize;
  bool created = false;
};

// An importer's journal of base (whose FBASES.DAT record is record) after the run wrote what
// takes each file from before to after.
std::string AppendingJournal(std::uint32_t base, const FileBaseRecord& record,
                             const std::vector<JournaledFile>& files,
                             const ListingFile* erased_listing = nullptr,
                             bool dir_in_download = false, std::uint32_t nonce = 0x5EED);
// Which file path names itself (a link is none), as a run journals it: 0 0 for no regular file.
FileIdentity IdentityOf(const std::filesystem::path& path);

// The journal with each file named by its identity on the host, as a run names them: FBASES.DAT
// at fbases, then the header's files in its order (an importer's .DIR file and EXTENDED.DAT,
// SHELVER's .DIR file) at files; 0 0 for a path that names no regular file.
std::string WithIdentities(const std::string& journal, const std::filesystem::path& fbases,
                           const std::vector<std::filesystem::path>& files);

// What the TIC at path is now (a TIC the run read), all zeros when it is not there.
TicIdentity TicIdentityOf(const std::filesystem::path& path);

// Such a journal (of a base whose listing is TIC files) once its records are all written: the
// TICs it erases listed after its announcements, each as it is now in folder.
std::string WithTicErasures(const std::string& journal, const std::filesystem::path& folder,
                            const std::vector<std::string>& names);

// SHELVER's journal of base after it toggled the first `toggled` records of a .DIR file that
// held dir_before, in blocks of block_records; acs_field is the ACS field it set, or empty.
std::string StatusJournal(std::uint32_t base, const FileBaseRecord& record,
                          const std::string& dir_before, std::size_t toggled,
                          std::size_t block_records, const std::string& acs_field = "",
                          std::uint32_t nonce = 0x5EED);

// The bytes of a .DIR file with the offline bit of its first count records inverted.
std::string Toggled(std::string dir, std::size_t count);

}  // namespace bbs::testing
