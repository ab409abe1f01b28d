#pragma once

// The sample installation mksample writes (C:\BBS\DATA with five file bases, two of them on
// the CD-ROM drive D:), in a temporary folder, for tests that run the programs on it as a sysop
// does: off a terminal, with DOS_DRIVE_C and DOS_DRIVE_D naming its drives.
//
//   1  General Files           C:\BBS\FILES\GENERAL\  no listing
//   2  CD-ROM: DOS Utilities   D:\UTILS\              cd-rom, one listed file missing
//   3  CD-ROM: Games           D:\GAMES\              cd-rom
//   4  SDN: Sysop Tools        C:\BBS\FILES\SDN\      one listed file missing
//   5  New Uploads             C:\BBS\FILES\NEWUP\    its .DIR file in its download folder

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/process_run.h"

namespace bbs::testing {

class SampleBbs {
 public:
  // Writes the installation; ok() says whether mksample did.
  SampleBbs();
  bool ok() const { return ok_; }

  std::filesystem::path c() const { return dir_.path() / "c"; }
  std::filesystem::path d() const { return dir_.path() / "d"; }
  std::filesystem::path data() const { return c() / "BBS" / "DATA"; }
  // A host path in the temporary folder, beside the drives.
  std::filesystem::path beside(const std::string& name) const { return dir_.path() / name; }

  // Off a terminal, with the drives set.
  ProcessOptions Options() const;
  // program (a name, or HeldProgramPath's program when options hold the run) with arguments.
  ProcessResult Run(const std::string& program, const std::vector<std::string>& arguments,
                    const ProcessOptions& options) const;
  ProcessResult Run(const std::string& program, const std::vector<std::string>& arguments) const {
    return Run(program, arguments, Options());
  }
  // Every file of both drives.
  std::map<std::string, std::string> Files() const { return Snapshot(dir_.path()); }

 private:
  TempDir dir_;
  bool ok_ = false;
};

}  // namespace bbs::testing
