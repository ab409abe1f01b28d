#pragma once

// The descriptions inside archives, read in the child that reads archives for the run
// (host/archive_child.h) and never in the run itself, so that no archive can hold the run, take
// its memory, or do anything through a fooled library. The run reads the archive's bytes through
// its own host, as it reads every file, and hands the child the first 64 KiB and then each block
// the child asks for (archive_protocol.h); the child answers with the description file's text,
// which the run cleans (CleanDescriptionText). While it waits, Ctrl-C and the stop signals end the
// run as anywhere else (Interruptions::Moment::kWaiting, a few times a second at least), and the
// child is killed with it.
//
// An archive that takes the child more than its second, or more memory than it may have, or that
// makes the child end or answer what no sound reader answers, is refused: the child is killed
// (and started again for the next archive) and the archive counts as one without a description.
// A child kept from an earlier archive that ends or fails at this one may have died while it
// waited: it is started again and the archive read once more, and only a child that fails on the
// same archive twice has the archive refused.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/archive_child.h"
#include "common/host/dos_file_system.h"
#include "common/host/host.h"
#include "common/host/host_file.h"
#include "common/host/interruptions.h"

namespace bbs {

// Why an archive was not read.
enum class ArchiveRefusal : std::uint8_t {
  kNone,          // read: the lines are its description, or there is none
  kOverTime,      // more than kArchiveWorkMilliseconds of work
  kOverMemory,    // more than kArchiveMemoryMax of memory
  kReaderFailed,  // the child ended, or answered what no sound reader answers
  kNoReader,      // no child could be started, or it could not be confined
};

struct ArchiveReading {
  std::vector<std::string> lines;  // the cleaned lines of its description
  ArchiveRefusal refusal = ArchiveRefusal::kNone;
};

class ConfinedArchiveReader {
 public:
  // The child is started on the first archive; the real one is
  // MakeArchiveChild(ServeArchiveReads).
  explicit ConfinedArchiveReader(std::unique_ptr<ArchiveChild> child);
  ~ConfinedArchiveReader();
  ConfinedArchiveReader(const ConfinedArchiveReader&) = delete;
  ConfinedArchiveReader& operator=(const ConfinedArchiveReader&) = delete;

  // The description inside archive, a regular file open for reading, read from its start;
  // interruptions (may be null) is asked at every wait for the child.
  ArchiveReading Read(HostFile& archive, Interruptions* interruptions);
  // The same for the file at dos_path, opened for reading through files (and asking its
  // interruptions) and closed again. A file that cannot be opened has no description.
  ArchiveReading ReadFile(DosFileSystem& files, std::string_view dos_path);

 private:
  ArchiveReading Serve(HostFile& archive, std::uint64_t size, std::size_t head_size,
                       Interruptions* interruptions);
  // Stops the child and gives the refusal: why, unless the child's end says otherwise.
  ArchiveReading Refuse(ArchiveRefusal why);

  std::unique_ptr<ArchiveChild> child_;
  std::unique_ptr<std::byte[]> block_;     // the archive's bytes, read for the child
  std::unique_ptr<std::byte[]> sent_;      // a message to the child
  std::unique_ptr<std::byte[]> received_;  // a message from it
  bool cannot_confine_ = false;            // a child could not confine itself: none reads
  int archives_served_ = 0;                // by the child now running, since it started
};

// What the child runs: reads each archive the run begins (ArchiveDescriptionReader, through a
// host whose one file is the archive the run serves) and answers, until the connection ends.
void ServeArchiveReads(ArchiveChildEnd& end);

}  // namespace bbs
