#pragma once

// An installation of one file base for the importers' end-to-end tests, the programs run on it
// as a user runs them, and the check of the entries an import leaves in its .DIR file, each with
// the lines of its ExtendedRecord.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"

namespace bbs::testing {

struct Want {
  std::string name;  // as laid out in the record
  std::string description;
  std::vector<std::string> extended;  // none: no ExtendedRecord
};

// The entries of DATA/FILES.DIR are exactly `want`, in order, and DATA/EXTENDED.DAT holds
// exactly their ExtendedRecords, each appended in the order of its entry.
void ExpectEntries(const std::filesystem::path& data, const std::vector<Want>& want);

// Drive C: is the test's folder: the data in C:\BBS\DATA (USERS.DAT with the sysop, an empty
// EXTENDED.DAT) and one base, FILES, over the folder C:\FILES\ (files_), which a test fills.
class OneBaseImportTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // The base made a CD-ROM base for ROMFILER and an echo base for ECHOFILER, then the program
  // run over it with the options, under a pseudo-terminal.
  ProcessResult Run(const std::string& program, const std::vector<std::string>& options);

  void ExpectEntries(const std::vector<Want>& want) { testing::ExpectEntries(data_, want); }

  TempDir tmp_;
  std::filesystem::path data_;
  std::filesystem::path files_;
};

}  // namespace bbs::testing
