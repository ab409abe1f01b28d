// The heading of each kind's table, and the form of each kind's records.

#include "tools/bbsdump/record_views.h"

namespace bbs {

// Widths here have to agree with those the Show functions give their cells, since nothing else
// ties them together: USER at -5 stands over the right-aligned five places of ShowUser's number,
// and NAME at 0 over its last text. A change to one needs the same change in the other. A kind
// without a table gets an empty heading.
std::string HeadingFor(BbsFileKind kind) {
  switch (kind) {
    case BbsFileKind::kFileBases:
      return Heading({{"BASE", -4},
                      {"NAME", 30},
                      {"DIR FILE", 12},
                      {"FLAGS", 18},
                      {"ACS", static_cast<int>(file_base::kAcsCapacity)},
                      {"DOWNLOAD PATH", 0}});
    case BbsFileKind::kDir:
      return Heading({{"REC", -5},
                      {"FILE NAME", 12},
                      {"SIZE", -9},
                      {"PTS", -5},
                      {"UPLOADER", 20},
                      {"DATE", 8},
                      {"DAY", -5},
                      {"STATUS", 7},
                      {"EXT", -5},
                      {"DESCRIPTION | EXTENDED LINES", 0}});
    case BbsFileKind::kExtended:
      return Heading({{"REC", -5}, {"LINES", 0}});
    case BbsFileKind::kUsers:
      return Heading({{"USER", -5}, {"NAME", 0}});
    default:
      return {};
  }
}

// Only a .DIR entry can give a message, as it alone is handed extended_file; the other kinds fill
// line and give "". A kind not listed also gives "" but leaves line as the caller had it.
std::string ShowRecord(const DumpOptions& options, BbsFileKind kind, std::int64_t number,
                       std::span<const std::byte> image, const ExtendedSource& extended_file,
                       std::string& line) {
  switch (kind) {
    case BbsFileKind::kFileBases:
      line = ShowFileBase(options, number, image);
      break;
    case BbsFileKind::kUsers:
      line = ShowUser(options, number, image);
      break;
    case BbsFileKind::kExtended:
      line = ShowExtended(options, number, image);
      break;
    case BbsFileKind::kDir:
      return ShowEntry(options, number, image, extended_file, line);
    default:
      break;
  }
  return {};
}

}  // namespace bbs
