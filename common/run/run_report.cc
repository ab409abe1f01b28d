/*
 * Opens, checks and writes the file a run's report goes to, keeping it apart from the BBS's own
 * files. OpenReportFile hands back an open file that WriteReportFile then fills; both give 0 or an
 * error number, with a reason in why for the refusals that need words. ReportPlaceRefusal checks
 * the folder separately, once the data folder is known.
 */
#include "common/run/run_report.h"

#include <cerrno>
#include <cstddef>
#include <span>

#include "common/format/bbs_files.h"
#include "common/util/paths.h"

namespace bbs {
int OpenReportFile(Host& host, const std::string& path, HostFile& file, bool& created,
                   std::string& why) {
  created = false;
  // The name is tested before anything is opened, so a refused name creates no file.
  if (KindOfFileName(HostNameOf(path)) != BbsFileKind::kOther) {
    why = "it has the name of one of the BBS's files";
    return EINVAL;
  }
  // Made new where nothing is; else the file there is opened, never through a link.
  file = HostFile(host, path, OpenMode::kCreateNew);
  if (file.error() == 0) {
    created = true;
  } else if (file.error() == EEXIST) {
    file = HostFile(host, path, OpenMode::kCreate);
  }
  if (int err = file.error(); err != 0) {
    why = err == ELOOP ? "it is a symbolic link" : std::string();
    return err;
  }
  HostFileInfo info;
  // The checks from here on look at the opened file, not at its path, so they hold for the very
  // file that will be written.
  if (int err = file.Identify(info); err != 0) {
    file.Close();
    return err;
  }
  if (info.kind != HostFileKind::kRegular) {
    file.Close();
    why = "it is not a regular file";
    return EINVAL;
  }
  if (info.links > 1) {
    file.Close();
    why = "it has another name, which may be one of the BBS's files";
    return EINVAL;
  }
  return 0;
}

std::string ReportPlaceRefusal(Host& host, const std::string& path,
                               const std::string& data_folder) {
  HostFileInfo folder, data;
  // Comparing device and inode finds the same folder under two spellings; inode 0 does not count
  // as a match.
  if (host.Stat(HostDirectoryOf(path), folder) == 0 && host.Stat(data_folder, data) == 0 &&
      folder.device == data.device && folder.inode == data.inode && folder.inode != 0) {
    return "it is in the data folder";
  }
  return {};
}

int WriteReportFile(HostFile& file, std::string_view text) {
  // Emptying the file first keeps the tail of a longer, earlier report from staying behind a
  // shorter one.
  if (int err = file.Truncate(0); err != 0) return err;
  // The host writes all of it, or says why not.
  std::size_t written = 0;
  if (int err = file.Write(0, std::as_bytes(std::span(text.data(), text.size())), written);
      err != 0) {
    return err;
  }
  return file.Sync();
}

}  // namespace bbs
