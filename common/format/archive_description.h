#pragma once

// The description an archive carries inside it: a member named FILE_ID.DIZ (in any letter case)
// at the archive's top level, or lacking one a DESC.SDI, holding up to about ten lines of its
// author's text.
//
// Archives are outside input. One is read into memory alone, never extracted to disk, and only
// through the host's own reads of the file (host.h), so a test or a fuzz harness can give any
// bytes and a dry run reads as the real run does. libarchive reads ZIP, LHA/LZH, RAR, 7-Zip and
// CAB (it has no ARJ reader). Each archive costs a bounded amount: at most kDescriptionFileMax
// bytes of a description file are read whatever its header claims, at most kArchiveReadMax bytes of
// the archive and kArchiveMemberMax member headers are looked at, and anything the library cannot
// read (a damaged, truncated or encrypted archive, a method it lacks, a file that is no archive)
// is simply an archive without a description. What the archive expands to is bounded only by the
// process that reads it: the importers read archives this way in the confined child of
// confined_archive_reader.h alone, never in the run.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/archive_protocol.h"
#include "common/host/host.h"
#include "common/host/host_file.h"

namespace bbs {

inline constexpr std::size_t kDescriptionFileMax = 64 * 1024;
inline constexpr std::uint64_t kArchiveReadMax = 4 * 1024 * 1024;
inline constexpr int kArchiveMemberMax = 4096;

// The lines of a description file's text, cleaned for the BBS: the text ends at a Ctrl-Z; CR LF,
// CR and LF each end a line; every escape sequence (ESC [ ... final byte, ESC ] ... BEL, ESC c,
// ESC ( 0 and the rest) is dropped whole, a tab becomes one blank and every other control character
// (0-31, 127) is dropped; trailing blanks are cut. Bytes 128-255 are kept. Empty lines before the
// first line with text and after the last are dropped, so a text of blanks alone has no lines.
std::vector<std::string> CleanDescriptionText(std::string_view text);

// Reads archives for their descriptions, one after another; the buffers are kept from one
// archive to the next.
class ArchiveDescriptionReader {
 public:
  ArchiveDescriptionReader();

  // The description file inside the archive file, a regular file open for reading, read from its
  // start: its text as it stands (valid until the next read; CleanDescriptionText makes
  // its lines), and what was found. An archive that needed more memory than could be had is
  // kOutOfMemory, with no text; one that holds no description or cannot be read, kNothing.
  struct Text {
    archive_protocol::ArchiveFound found = archive_protocol::ArchiveFound::kNothing;
    std::string_view text;
  };
  Text ReadText(HostFile& file);

 private:
  std::unique_ptr<std::byte[]> head_;   // the archive's first bytes, read first
  std::unique_ptr<std::byte[]> block_;  // the last block read elsewhere in the archive
  std::unique_ptr<char[]> member_;      // a description file's bytes as they are read
  std::string text_;                    // a description file's text
  std::string fallback_;                // a DESC.SDI's text, while a FILE_ID.DIZ may still follow
};

}  // namespace bbs
