/*
 * Opens an archive through the given DOS file system, lets the reader look for a description and
 * cleans the text found; a failed open and an archive without a description both give an empty
 * list.
 */
#include "tests/support/archive_descriptions.h"

#include "common/host/host_file.h"

namespace bbs::testing {

std::vector<std::string> ReadArchiveDescription(ArchiveDescriptionReader& reader,
                                                DosFileSystem& files, std::string_view dos_path) {
  HostFile file;
  if (files.OpenToRead(dos_path, file) != 0) return {};
  const ArchiveDescriptionReader::Text found = reader.ReadText(file);
  std::vector<std::string> lines;
  if (found.found == archive_protocol::ArchiveFound::kDescription) {
    lines = CleanDescriptionText(found.text);
  }
  file.Close();  // read only: nothing is lost when the close fails
  return lines;
}

}  // namespace bbs::testing
