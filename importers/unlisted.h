#pragma once

// The files of a base's download folder that no listing names (--unlisted): every regular file
// with a DOS name that has no entry in the base's .DIR file gets one, in the order of the names,
// named in upper case as DOS shows every name. Never taken: the listings and description files
// (FILES.BBS, DESCRIPT.ION, FILE_ID.DIZ, DESC.SDI, in any letter case), hidden files (a name
// starting with "."), in a run that reads TIC files every TIC, anything that cannot be seen as a
// regular file, and the installation's own files under their names, wherever they stand:
// FBASES.DAT, USERS.DAT, EXTENDED.DAT, the journal and every base's .DIR file (a download folder
// may be the data directory itself). A name that is not a DOS name (IsDosFileName: its characters
// too) gets no entry either; ROMFILER reports it as it reports a listed one. Nor does a file
// that is a link leading outside the folder, is one of the installation's own files by its
// identity, or is larger than an entry's size field holds: each gets a line.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/entry_names.h"
#include "common/run/program.h"
#include "common/run/screens.h"
#include "importers/importer.h"
#include "importers/importer_profile.h"

namespace bbs {

class UnlistedFiles {
 public:
  // download_path ends in its separator. not_a_dos_name is called for each name that is not a
  // DOS name and might be a file, in the order of the names.
  // refused is called once for each file that is there but is never entered (a link leading
  // outside the folder, one of the installation's own files, one too large), with why; without
  // it, the file's line is shown on a line of its own (ShowRefused).
  using Refused = std::function<void(std::string_view name, Refusal why)>;
  UnlistedFiles(Session& session, ImportRun& run, std::string download_path,
                std::function<void(std::string_view name)> not_a_dos_name = {},
                Refused refused = {});

  // Reads the folder's names (once: through the file system's index of the folder) and puts
  // them in order. A folder that cannot be read holds none.
  void Read();
  // The next file to get an entry, with its name in upper case and its size, skipping every
  // file names holds (when given); false after the last. Only a file whose existence check
  // finds a regular file is taken.
  bool Next(const EntryNames* names, std::string& name, std::uint32_t& size);
  // Back to the first name.
  void Rewind() { next_ = 0; }
  // How many names Next may give at most.
  std::size_t size() const { return order_.size(); }

 private:
  // The DOS path of name in the folder, in a buffer kept for the next one.
  const std::string& PathOf(std::string_view name);

  Session& session_;
  ImportRun& run_;
  std::string download_path_;
  std::function<void(std::string_view)> not_a_dos_name_;
  Refused refused_line_;

  // The names, packed (packed_names.h), and their offsets in order.
  std::string spellings_;
  std::vector<std::uint32_t> order_;
  std::size_t next_ = 0;
  std::size_t counted_ = 0;  // the names before this one were counted in the run's tally
  std::string path_;
  EntryNames refused_;  // the files refused, each told once
};

}  // namespace bbs
