/*
 * Writes the entries of one .DIR file, or of every base in FBASES.DAT, as FILES.BBS text on
 * standard output. WriteFilesBbs picks the route, and both routes end in WriteBase, which reads
 * entries in blocks, filters them by date, fetches their extended lines through LinesOf and has
 * ListingLines form the text. Most trouble is told on the console and remembered while the listing
 * goes on, so Finish must come last to flush the output and settle the exit code.
 */
#include "tools/bbsdump/files_bbs.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/format/records.h"
#include "common/host/dos_file_system.h"
#include "common/host/showable_text.h"
#include "common/util/paths.h"
#include "tools/bbsdump/dump_console.h"
#include "tools/bbsdump/dump_output.h"
#include "tools/bbsdump/exit_codes.h"
#include "tools/bbsdump/input_file.h"
#include "tools/bbsdump/listing_lines.h"

namespace bbs {
namespace {

constexpr std::uint64_t kBlockRecords = 256;

// Holds what one run shares between its bases: the output buffer, whether something could not be
// read, and whether a base heading has been written. It keeps references to the platform and the
// options, which must outlive it.
class ListingWriter {
 public:
  ListingWriter(Platform& platform, const DumpOptions& options)
      : platform_(platform),
        options_(options),
        files_(platform.host),
        output_(platform.standard_output) {}

  // The listing of the .DIR file at dir_path, its pointers into extended; heading, when not
  // empty, goes before the first entry written. A .DIR file that is not there is an empty
  // base when missing_is_empty is set.
  void WriteBase(const std::string& dir_path, const ExtendedSource& extended,
                 const std::string& heading, bool missing_is_empty);

  // The bases of FBASES.DAT at fbases_path, in order.
  void WriteEveryBase(const std::string& fbases_path);

  // The listing of the .DIR file options name.
  void WriteOneBase();

  int Finish();

 private:
  // Text from the BBS's files as the console shows it.
  std::string Shown(std::string_view bytes) const {
    // For messages only; the listing itself carries the stored bytes.
    return options_.code_page ? ShowText(bytes, *options_.code_page).text : ShowableText(bytes);
  }
  // Does not stop anything by itself: the caller decides whether to go on, and Finish turns the
  // flag into the exit code.
  void Fail(const std::string& text) {
    Complain(platform_, text);
    unreadable_ = true;
  }
  // The extended lines an entry's pointer names; none when it names none, or after saying
  // why on the console when the record cannot be had.
  std::vector<std::string> LinesOf(const std::string& dir_path, std::uint64_t number,
                                   const FileEntryRecord& entry, const ExtendedSource& extended,
                                   std::uint64_t& without_extended);

  Platform& platform_;
  const DumpOptions& options_;
  DosFileSystem files_;
  DumpOutput output_;
  bool unreadable_ = false;
  bool any_base_written_ = false;
};

// Whatever goes wrong here costs the entry only its extended lines; the entry is still listed.
std::vector<std::string> ListingWriter::LinesOf(const std::string& dir_path, std::uint64_t number,
                                                const FileEntryRecord& entry,
                                                const ExtendedSource& extended,
                                                std::uint64_t& without_extended) {
  const std::int32_t pointer = entry.extended();
  if (pointer == file_entry::kNoExtended) return {};
  // Counted rather than reported one by one, so WriteBase can give a single message for the whole
  // base.
  if (extended.file == nullptr) {
    ++without_extended;
    return {};
  }
  const std::string which = dir_path + ": entry " + std::to_string(number) + " (" +
                            Shown(ListedNameOf(entry.file_name())) + ")";
  // kNoExtended was dealt with above, so any negative pointer left is a damaged one.
  if (pointer < 0 || pointer >= extended.count) {
    Fail(which + ": its extended pointer " + std::to_string(pointer) + " names no record of " +
         extended.path + " (" + std::to_string(extended.count) +
         " records); written without extended lines");
    return {};
  }
  std::array<std::byte, extended::kSize> image;
  if (std::string failure =
          extended.file->ReadAt(static_cast<std::uint64_t>(pointer) * extended::kSize, image);
      !failure.empty()) {
    Fail(extended.path + ": " + failure + "; " + which + " written without extended lines");
    return {};
  }
  ExtendedRecord record = ExtendedRecord::Decode(image);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < extended::kLineCount; ++i) lines.push_back(record.line(i));
  return lines;
}

void ListingWriter::WriteBase(const std::string& dir_path, const ExtendedSource& extended,
                              const std::string& heading, bool missing_is_empty) {
  InputFile dir(files_);
  if (std::string failure = dir.Open(dir_path); !failure.empty()) {
    // A base whose .DIR file does not exist is passed over without a message. Other failures, a
    // missing folder among them, are still reported.
    if (missing_is_empty && failure == DosErrorText(kErrFileNotFound)) return;
    ComplainAboutOpen(platform_, dir_path, failure);
    unreadable_ = true;
    return;
  }
  const std::uint64_t whole = dir.size() / file_entry::kSize;
  std::uint64_t without_extended = 0;  // entries that point into an EXTENDED.DAT not read
  std::uint64_t undated = 0;           // entries --since could not judge
  // An empty heading counts as already written, so a single .DIR file's listing starts straight
  // with its entries.
  bool headed = heading.empty();
  std::vector<std::byte> block;
  for (std::uint64_t first = 0; first < whole; first += kBlockRecords) {
    const std::uint64_t count = std::min(kBlockRecords, whole - first);
    block.resize(count * file_entry::kSize);
    // The entries of earlier blocks stay in the listing; only the rest of this base is given up.
    if (std::string failure = dir.ReadAt(first * file_entry::kSize, block); !failure.empty()) {
      Fail(dir_path + ": " + failure);
      return;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      const FileEntryRecord entry = FileEntryRecord::Decode(
          std::span<const std::byte>(block.data() + i * file_entry::kSize, file_entry::kSize));
      // Filtered before LinesOf is called, so an entry left out causes no read of EXTENDED.DAT and
      // no message about its pointer.
      if (options_.since) {
        const std::optional<CalendarDay> day = EntryDay(entry.upload_date());
        if (!day) ++undated;
        // An entry dated on the --since day itself is kept. One without a readable date is left
        // out and counted.
        if (!day || *day < *options_.since) continue;
      }
      // Held back until an entry is about to be written, so a base that is empty or wholly
      // filtered out leaves no heading and no blank line.
      if (!headed) {
        // A blank line between two bases' listings.
        if (any_base_written_) output_.Bytes("\r\n");
        output_.Bytes(heading + "\r\n");
        headed = true;
        any_base_written_ = true;
      }
      // The entry number passed on counts from 0, as the record numbers of the dump do.
      output_.Bytes(ListingLines(*options_.listing, entry,
                                 LinesOf(dir_path, first + i, entry, extended, without_extended)));
    }
  }
  if (without_extended > 0) {
    // An empty path means no EXTENDED.DAT was found; a path without an open file means it was
    // found or named but could not be read.
    Fail(dir_path + ": " + std::to_string(without_extended) +
         (without_extended == 1 ? " entry points" : " entries point") + " into " +
         (extended.path.empty() ? std::string(kExtendedName) + ", which is not there"
                                : extended.path + ", which cannot be read") +
         "; written without extended lines");
  }
  if (undated > 0) {
    // Only a notice: unlike Fail, it leaves the exit code as it is.
    Complain(platform_, dir_path + ": " + std::to_string(undated) +
                            (undated == 1 ? " entry" : " entries") +
                            " with no date as MM/DD/YY, left out by --since");
  }
  if (std::uint64_t tail = dir.size() - whole * file_entry::kSize; tail > 0) {
    Fail(dir_path + ": a partial record at byte " + std::to_string(whole * file_entry::kSize) +
         ": " + std::to_string(tail) + " of " + std::to_string(file_entry::kSize) +
         " bytes, not listed");
  }
}

void ListingWriter::WriteOneBase() {
  InputFile extended_input(files_);
  // The input is declared before the source and lives until WriteBase returns, as the entries'
  // lines are read while the listing is written.
  const ExtendedSource extended =
      OpenExtendedFor(platform_, files_, options_.file.substr(0, DosNameStart(options_.file)),
                      options_.extended_path, extended_input, unreadable_);
  WriteBase(options_.file, extended, {}, false);
}

void ListingWriter::WriteEveryBase(const std::string& fbases_path) {
  InputFile fbases(files_);
  if (std::string failure = fbases.Open(fbases_path); !failure.empty()) {
    ComplainAboutOpen(platform_, fbases_path, failure);
    // Without FBASES.DAT there is no base to list, so the run ends here; the message is already
    // written.
    throw RunEnded{kDumpExitUnreadable};
  }
  const std::string data_path = fbases_path.substr(0, DosNameStart(fbases_path));
  // EXTENDED.DAT in the data path, when it is there.
  InputFile extended_input(files_);
  // One EXTENDED.DAT is opened once and serves every base. No path is passed, since --extended is
  // refused for FBASES.DAT.
  const ExtendedSource extended =
      OpenExtendedFor(platform_, files_, data_path, std::nullopt, extended_input, unreadable_);
  const std::uint64_t bases = fbases.size() / file_base::kSize;
  std::array<std::byte, file_base::kSize> image;
  for (std::uint64_t i = 0; i < bases; ++i) {
    if (std::string failure = fbases.ReadAt(i * file_base::kSize, image); !failure.empty()) {
      Fail(fbases_path + ": " + failure);
      return;
    }
    const FileBaseRecord base = FileBaseRecord::Decode(image);
    const BaseDir dir = BaseDirOf(base, data_path, kDirWhereBaseSays);
    // Bases are numbered from 1 in the heading. A missing .DIR file is taken as an empty base
    // here, while WriteOneBase, where the user named the file, reports it.
    WriteBase(dir.dos_path, extended,
              "Base " + std::to_string(i + 1) + ": " + ListingText(base.name()), true);
  }
}

int ListingWriter::Finish() {
  // The last bytes may still be in the buffer, so the failure flag is complete only after this
  // flush.
  output_.Flush();
  if (output_.failed()) {
    Complain(platform_, "cannot write the output");
    return kDumpExitUnreadable;
  }
  return unreadable_ ? kDumpExitUnreadable : kExitOk;
}

}  // namespace

// Needs the kind and the listing form to be set, as ParseDumpCommandLine leaves them when
// --files-bbs is given; any kind but FBASES.DAT is read as a .DIR file.
int WriteFilesBbs(Platform& platform, const DumpOptions& options) {
  ListingWriter writer(platform, options);
  if (*options.kind == BbsFileKind::kFileBases) {
    writer.WriteEveryBase(options.file);
  } else {
    writer.WriteOneBase();
  }
  return writer.Finish();
}

}  // namespace bbs
