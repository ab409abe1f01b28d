/*
 * Reads a data file in blocks of whole records and writes one line for each record, then one for
 * any bytes left over. DumpRecords opens the input and, for a .DIR file, the EXTENDED.DAT its
 * entries point into, and passes every record image to ShowRecord. Damage inside a record becomes
 * part of its line, while a failed read ends the run with a message. Lines gather in DumpOutput,
 * which has to be flushed before its failure flag tells the whole result.
 */
#include "tools/bbsdump/dump.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/host/dos_file_system.h"
#include "common/util/paths.h"
#include "tools/bbsdump/dump_console.h"
#include "tools/bbsdump/dump_output.h"
#include "tools/bbsdump/exit_codes.h"
#include "tools/bbsdump/input_file.h"
#include "tools/bbsdump/record_views.h"

namespace bbs {
namespace {

// The line for the bytes after the last whole record.
std::string PartialRecordLine(const DumpOptions& options, std::uint64_t offset, std::uint64_t bytes,
                              std::size_t size) {
  // With 100-byte records, a 250-byte file gives offset 200 and 50 bytes here.
  if (options.json) {
    return "{\"partial_record\":{\"offset\":" + std::to_string(offset) +
           ",\"bytes\":" + std::to_string(bytes) + ",\"record_size\":" + std::to_string(size) +
           "}}";
  }
  return "!! partial record at byte " + std::to_string(offset) + ": " + std::to_string(bytes) +
         " of " + std::to_string(size) + " bytes";
}

}  // namespace

int DumpRecords(Platform& platform, const DumpOptions& options) {
  DosFileSystem files(platform.host);
  // The kind must be set and have a record size above 0, since the file size is divided by it
  // below; ParseDumpCommandLine sees to both.
  const BbsFileKind kind = *options.kind;
  const std::size_t size = RecordSizeOf(kind);

  InputFile input(files);
  if (std::string failure = input.Open(options.file); !failure.empty()) {
    ComplainAboutOpen(platform, options.file, failure);
    return kDumpExitUnreadable;
  }

  // Set when EXTENDED.DAT could not be had. The records are still shown, and only the exit code
  // tells of it at the end.
  bool unreadable = false;
  InputFile extended_input(files);
  ExtendedSource extended_file;
  if (kind == BbsFileKind::kDir) {
    extended_file =
        OpenExtendedFor(platform, files, options.file.substr(0, DosNameStart(options.file)),
                        options.extended_path, extended_input, unreadable);
  }

  DumpOutput output(platform.standard_output);
  if (!options.json) output.Line(HeadingFor(kind));
  const std::uint64_t whole = input.size() / size;
  constexpr std::uint64_t kBlockRecords = 256;
  std::vector<std::byte> block;
  for (std::uint64_t first = 0; first < whole; first += kBlockRecords) {
    // The last block may be shorter: 600 records are read as 256, 256 and 88.
    const std::uint64_t count = std::min(kBlockRecords, whole - first);
    block.resize(count * size);
    if (std::string failure = input.ReadAt(first * size, block); !failure.empty()) {
      // Flushed first, so that the records already shown come out ahead of the message.
      output.Flush();
      Complain(platform, options.file + ": " + failure);
      return kDumpExitUnreadable;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      std::span<const std::byte> image(block.data() + i * size, size);
      std::string line;
      if (std::string failure = ShowRecord(options, kind, static_cast<std::int64_t>(first + i),
                                           image, extended_file, line);
          !failure.empty()) {
        output.Flush();
        Complain(platform, extended_file.path + ": " + failure);
        return kDumpExitUnreadable;
      }
      output.Line(line);
    }
  }
  if (std::uint64_t tail = input.size() - whole * size; tail > 0) {
    output.Line(PartialRecordLine(options, whole * size, tail, size));
  }
  output.Flush();
  if (output.failed()) {
    Complain(platform, "cannot write the output");
    return kDumpExitUnreadable;
  }
  return unreadable ? kDumpExitUnreadable : kExitOk;
}

}  // namespace bbs
