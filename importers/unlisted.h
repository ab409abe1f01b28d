#pragma once

// The files of a base's download folder that no listing names (--unlisted): every regular file
// with a DOS name that has no entry in the base's .DIR file gets one, in the order of the names.
// Never taken: the listings and description files (FILES.BBS, DESCRIPT.ION, FILE_ID.DIZ,
// DESC.SDI, in any letter case), hidden files (a name starting with "."), anything that is not
// a regular file, and the base's own .DIR file when it lives in the folder. A name that is not a
// DOS name (IsDosFileName, and without a blank, which no listing could name) gets no entry
// either; ROMFILER reports it as it reports a listed one.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/entry_names.h"
#include "common/run/program.h"
#include "common/run/screens.h"
#include "importers/importer_profile.h"

namespace bbs {

class UnlistedFiles {
 public:
  // download_path ends in its separator; dir_path is the DOS
  // path of the base's .DIR file. not_a_dos_name is called for each name that is not a DOS name
  // and might be a file, in the order of the names.
  UnlistedFiles(Session& session, const ImporterProfile& program, std::string download_path,
                const std::string& dir_path,
                std::function<void(std::string_view name)> not_a_dos_name = {});

  // Reads the folder's names (once: through the file system's index of the folder) and puts
  // them in order. A folder that cannot be read holds none.
  void Read();
  // The next file to get an entry, with its size, skipping every name names holds (when
  // given); false after the last. Each file's existence is checked as a listed file's is:
  // ROMFILER takes a file whose check fails with size 0, ECHOFILER only a regular file.
  bool Next(const EntryNames* names, std::string& name, std::uint32_t& size);
  // Back to the first name.
  void Rewind() { next_ = 0; }
  // How many names Next may give at most.
  std::size_t size() const { return order_.size(); }

 private:
  // The DOS path of name in the folder, in a buffer kept for the next one.
  const std::string& PathOf(std::string_view name);
  bool IsTheDirFile(std::string_view name);

  Session& session_;
  const ImporterProfile& program_;
  std::string download_path_;
  std::string dir_path_;
  std::string dir_file_name_;  // the .DIR file's name, folded
  std::string dir_host_path_;  // found when a name in the folder could be it
  bool dir_host_path_known_ = false;
  std::function<void(std::string_view)> not_a_dos_name_;

  // The names, each a two-byte length and its bytes, and their offsets in order.
  std::string spellings_;
  std::vector<std::uint32_t> order_;
  std::size_t next_ = 0;
  std::string path_;
};

}  // namespace bbs
