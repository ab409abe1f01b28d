/*
 * Registers a callback that tells the file system which paths belong to the installation, and
 * prints the line for a file refused as an entry. The callback holds the session and the bases
 * file by reference, so both must outlive its use, and it reads the data path when it runs, not
 * when it is registered.
 */
#include "common/run/own_files.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/format/bbs_files.h"
#include "common/format/records.h"
#include "common/run/screens.h"

namespace bbs {

void WatchOwnFiles(Session& session, RecordFile& bases) {
  session.files.SetOwnFiles([&session, &bases](DosFileSystem& files) {
    const std::string& data_path = session.data_path;
    for (std::string_view name : {kFileBasesName, kUsersName, kExtendedName, kJournalName}) {
      files.AddOwnFile(data_path + std::string(name));
    }
    if (!bases.is_open()) return;
    const std::int64_t was = bases.Position();
    std::array<std::byte, file_base::kSize> image;
    for (std::int64_t base = 0; base < bases.Count(); ++base) {
      bases.Seek(base);
      bases.Read(image);
      const FileBaseRecord record = FileBaseRecord::Decode(image);
      const BaseDir kept = BaseDirOf(record, data_path, session.dir_rule);
      // The two rules can give one base two paths; the second is added just when it differs.
      const BaseDir said = BaseDirOf(record, data_path, kDirWhereBaseSays);
      files.AddOwnFile(kept.dos_path);
      if (said.dos_path != kept.dos_path) files.AddOwnFile(said.dos_path);
    }
    bases.Seek(was);
  });
}

void ShowRefused(Console& console, std::string_view download_path, std::string_view name,
                 Refusal refusal, bool open_line, std::string_view outcome) {
  std::string line(name);
  line += RefusalText(refusal, download_path, outcome);
  if (open_line) {
    console.SetColour(kLightGrey);
    console.WriteLine();
    console.Write(line);
    return;
  }
  // The caller's colour comes back after a closed line, while the open-line branch leaves light
  // grey set for what follows.
  const int colour = console.colour();
  console.SetColour(kLightGrey);
  if (!console.at_line_start()) console.WriteLine();
  console.WriteLine(line);
  console.SetColour(colour);
}

}  // namespace bbs
