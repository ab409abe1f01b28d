// bbsdump: shows the records of a BBS data file (FBASES.DAT, a .DIR file, EXTENDED.DAT or
// USERS.DAT), one per line, as a table or as JSON lines. It only reads. Damaged records are shown
// with what is wrong with them; nothing in a file makes it stop early.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/bbs_files.h"
#include "common/format/byte_codec.h"
#include "common/format/records.h"
#include "common/host/dos_file_system.h"
#include "common/host/failure.h"
#include "common/host/host.h"
#include "common/host/host_file.h"
#include "common/host/path_mapping.h"
#include "common/run/program.h"
#include "common/run/run_end.h"
#include "common/util/ascii.h"
#include "common/util/paths.h"
#include "tools/text_view.h"

namespace bbs {
namespace {

// The usage text that --help writes to standard output as it stands. It states the kinds, code
// pages and exit codes that ParseCommandLine, Main and Dump put into effect, so a change to any of
// those has to be made here too.
constexpr std::string_view kHelp =
    R"(Usage: bbsdump [OPTION]... FILE
Show the records of a BBS data file, one record per line. bbsdump only reads.

FILE is FBASES.DAT, a .DIR file, EXTENDED.DAT or USERS.DAT; its kind is told from its
name (in any letter case) unless --kind gives it. FILE may be a host path or a DOS path
such as C:\BBS\DATA\FBASES.DAT, with drive X: taken from the environment variable
DOS_DRIVE_X; names are matched without regard to letter case.

For a .DIR file, the extended description lines each entry points to are shown when
EXTENDED.DAT lies beside the .DIR file, or when --extended names it.

Options:
  --kind KIND       the kind of FILE: fbases, dir, extended or users
  --extended FILE   the EXTENDED.DAT that a .DIR file's pointers name
  --json            one JSON object per line instead of a table, in plain ASCII;
                    every text is the code page's characters (\uXXXX), and where it
                    holds bytes 128 to 255 its bytes follow as NAME_bytes, in which
                    \u0080 to \u00FF stand for those bytes; control characters are
                    \u0000 to \u001F and \u007F in both
  --codepage CP     the DOS code page of the texts, in the table and the JSON: 437
                    (the default, or the environment variable BBS_CODEPAGE when it is
                    set), 866, or none (bytes 128 to 255 shown as \xNN, and in JSON
                    as \u0080 to \u00FF with no NAME_bytes); control characters are
                    always shown as \xNN. The table is in UTF-8 when the locale is
                    (the first of LC_ALL, LC_CTYPE and LANG that is set and not
                    empty); with any other locale bytes 128 to 255 go out as they are
  -h, --help        show this help and exit
  --version         show the version and exit

Damaged records are shown, marked with "!!" in the table and listed under "problems"
in JSON: a length byte larger than its field, an extended description pointer that is
negative (other than -1) or past the end of EXTENDED.DAT, a size remainder above 127,
and a partial record at the end of the file.

Exit status: 0 when the file was shown (damaged records included), 1 when a file could
not be read or the output could not be written, 2 for a usage error.
)";

// The files bbsdump shows: those of records.
using Kind = BbsFileKind;

// Turns the value of --kind into a kind, folding the case first so that "DIR" and "dir" both
// match. An empty or unknown word gives nothing, which ParseCommandLine turns into a usage error.
std::optional<Kind> KindFromWord(std::string_view word) {
  std::string folded = FoldCase(word);
  if (folded == "fbases") return Kind::kFileBases;
  if (folded == "dir") return Kind::kDir;
  if (folded == "extended") return Kind::kExtended;
  if (folded == "users") return Kind::kUsers;
  return std::nullopt;
}

// Tells the kind from the last component of the path alone, so folder names have no influence. A
// kind whose record size is 0 gives nothing. This check matters because Dump divides the file size
// by the record size.
std::optional<Kind> KindFromName(std::string_view path) {
  const Kind kind = KindOfFileName(path.substr(DosNameStart(path)));
  if (RecordSizeOf(kind) == 0) return std::nullopt;
  return kind;
}

// Gives the wording for a DOS error number. ComplainAboutOpen compares against this text to
// recognise a missing path, so each number needs wording of its own.
std::string DosErrorText(DosError number) {
  switch (number) {
    case kErrFileNotFound:
      return "file not found";
    case kErrPathNotFound:
      return "path not found";
    case kErrTooManyOpenFiles:
      return "too many open files";
    case kErrAccessDenied:
      return "access denied";
    case kErrGeneralFailure:
      return "device or I/O failure";
    default:
      return "DOS error " + std::to_string(number);
  }
}

// Standard output, written in large blocks.
class Output {
 public:
  // Covers the ways out of Dump that do not flush themselves. A write failure found here can no
  // longer change the exit code, which is why Dump flushes before it asks failed().
  ~Output() { Flush(); }
  void Line(std::string_view text) {
    buffer_ += text;
    buffer_ += '\n';
    // Lines collect until 65536 bytes are waiting, so a large file does not cost one write call
    // for each record.
    if (buffer_.size() >= 1 << 16) Flush();
  }
  // Hands the waiting lines to stdio and then flushes stdio as well, since a full disk may only
  // show up at that second step. The buffer is emptied even after a failure. Those lines are
  // dropped, and failed_ stays set for the rest of the run.
  void Flush() {
    if (!buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size()) {
      failed_ = true;
    }
    buffer_.clear();
    if (std::fflush(stdout) != 0) failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  std::string buffer_;
  bool failed_ = false;
};

void Complain(std::string_view text) {
  // The precision argument is needed because a string_view need not end in a zero byte.
  std::fprintf(stderr, "bbsdump: %.*s\n", static_cast<int>(text.size()), text.data());
}

// A file that could not be opened; for a missing folder on a drive, the line the other tools
// give after it, naming the drive's variable or the host folder that was tried.
void ComplainAboutOpen(Host& host, const std::string& path, const std::string& failure) {
  Complain(path + ": " + failure);
  // InputFile::Open hands back a message and not a number, so the missing path is recognised by
  // its text. Other failures get the first line only.
  if (failure != DosErrorText(kErrPathNotFound)) return;
  if (std::string note = DriveMappingNote(host, path); !note.empty()) Complain(note);
}

// A file opened read-only by its DOS path.
class InputFile {
 public:
  // Keeps a reference to files, which must outlive this object.
  explicit InputFile(DosFileSystem& files) : files_(files) {}

  // Gives "" or a message.
  std::string Open(std::string_view path) {
    // On success file_ is open and its size is taken once, below. Later reads rely on that size
    // even if the file changes meanwhile.
    if (DosResult opened = files_.Open(path, OpenMode::kReadOnly, file_); opened.failed()) {
      // A directory (or a device) cannot be opened as a file either.
      if (opened.number == kErrAccessDenied && files_.Check(path).answer != Existence::kPresent) {
        // "Access denied" alone would mislead when the path names something other than a regular
        // file, so Check is asked before the message is chosen.
        return "not a file";
      }
      return DosErrorText(opened.number);
    }
    if (int err = file_.Size(size_); err != 0) return DosErrorText(DosErrorFromErrno(err));
    return {};
  }
  std::uint64_t size() const { return size_; }

  // Reads exactly buffer.size() bytes at offset; gives "" or a message.
  std::string ReadAt(std::uint64_t offset, std::span<std::byte> buffer) {
    // A single read may return fewer bytes than asked for, so the loop moves the buffer and the
    // offset on by what arrived until nothing is left to fill. An empty buffer succeeds without a
    // read.
    while (!buffer.empty()) {
      std::size_t count = 0;
      if (int err = file_.Read(offset, buffer, count); err != 0) {
        return DosErrorText(DosErrorFromErrno(err));
      }
      // A read of zero bytes means the end of the file, for example when it has shrunk since Open
      // took its size. Without this test the loop would never end.
      if (count == 0) return "the file ended early";
      buffer = buffer.subspan(count);
      offset += count;
    }
    return {};
  }

 private:
  DosFileSystem& files_;
  HostFile file_;
  std::uint64_t size_ = 0;
};

// EXTENDED.DAT for looking up the records that .DIR entries point to.
struct ExtendedSource {
  // Null when no EXTENDED.DAT is in use; ShowEntry then leaves pointers of 0 or more unchecked.
  // The file is not owned here: it belongs to Dump and must stay open while records are shown.
  InputFile* file = nullptr;
  // The number of whole records in the file. Valid pointers run from 0 to count - 1.
  std::int64_t count = 0;
};

struct Options {
  // Empty until --kind or the file's name settles it. Dump reads it without a test, so Main has to
  // fill it first.
  std::optional<Kind> kind;
  bool json = false;
  // Set only by --extended. Dump treats a file named here as required, but one it finds by itself
  // as optional.
  std::optional<std::string> extended_path;
  // How the table shows bytes 128-255: decoded from this code page into UTF-8, or, without one
  // (a locale that is not UTF-8), as they are, as the other tools show them there.
  std::optional<CodePage> code_page = CodePage::kCp437;
  // The code page of the JSON's texts, which are Unicode whatever the locale.
  CodePage json_code_page = CodePage::kCp437;
  std::string file;
};

// One record's fields as table cells and JSON members, and what is wrong with it.
class Record {
 public:
  // Keeps a reference to options, which must outlive the record. The Show functions fill both the
  // table text and the JSON text for each record, whatever the output form, and Finish picks one.
  // Fields appear in the order of the calls.
  explicit Record(const Options& options) : options_(options) {}

  // Adds a column of the table. Text wider than the column is not cut, so it pushes the later
  // columns to the right.
  void Cell(std::string_view bytes, std::size_t width, bool right = false) {
    AddCell(Shown(bytes), width, right);
  }
  void NumberCell(std::int64_t value, std::size_t width) {
    std::string text = std::to_string(value);
    AddCell({text, text.size()}, width, true);
  }
  // Adds text with neither padding nor a gap after it, for the free-length column at the end of a
  // row.
  void Last(std::string_view bytes) { table_ += Shown(bytes).text; }
  // Adds text without the conversion that Shown does, so it is meant for the tool's own separators
  // and notes and not for bytes from the file.
  void Raw(std::string_view text) { table_ += text; }

  // json_value must already be valid JSON, since it is added as it is; only the name is quoted
  // here. The first member opens the brace that Finish closes, giving for example
  // {"user":0,"name":"...".
  void Member(std::string_view name, std::string_view json_value) {
    json_ += json_.empty() ? "{" : ",";
    json_ += JsonString(name);
    json_ += ':';
    json_ += json_value;
  }
  // The text as the code page's characters, and where that is not the bytes as they are, the
  // bytes beside it as NAME_bytes.
  void TextMember(std::string_view name, std::string_view bytes) {
    Member(name, JsonText(bytes, options_.json_code_page));
    if (TextDiffersFromBytes(bytes, options_.json_code_page)) {
      Member(std::string(name) + "_bytes", JsonString(bytes));
    }
  }
  // The same for lines of text: NAME_bytes when any of them differs.
  void LinesMember(std::string_view name, const std::vector<std::string>& lines) {
    // Both lists are built in full, because whether the second is needed is known only after the
    // last line. If one line differs, NAME_bytes holds all the lines, so the same index means the
    // same line in both lists.
    bool differs = false;
    std::string texts = "[", bytes = "[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      texts += (i > 0 ? "," : "") + JsonText(lines[i], options_.json_code_page);
      bytes += (i > 0 ? "," : "") + JsonString(lines[i]);
      differs = differs || TextDiffersFromBytes(lines[i], options_.json_code_page);
    }
    Member(name, texts + "]");
    if (differs) Member(std::string(name) + "_bytes", bytes + "]");
  }
  void NumberMember(std::string_view name, std::int64_t value) {
    Member(name, std::to_string(value));
  }
  void BoolMember(std::string_view name, bool value) { Member(name, value ? "true" : "false"); }

  // Keeps a note for Finish, in the order found. The table shows these texts unconverted, so they
  // are built from fixed labels and numbers and not from the file's strings.
  void Problem(std::string text) { problems_.push_back(std::move(text)); }

  // A counted string field, with a length byte above its capacity noted.
  std::string Counted(std::span<const std::byte> image, std::size_t offset, std::size_t capacity,
                      std::string_view label) {
    // The raw length byte is read separately so that the note can give the value found in the
    // file. With a capacity of 12 and a length byte of 20, the label "file name" gives "file name
    // length 20 > 12". The field is still decoded and shown.
    std::uint8_t length = DecodeU8(image, offset);
    if (length > capacity) {
      Problem(std::string(label) + " length " + std::to_string(length) + " > " +
              std::to_string(capacity));
    }
    return DecodeCounted(image, offset, capacity);
  }

  // Ends the record and returns its line. In JSON it adds to json_, so it is to be called once,
  // after all members and problems are in.
  std::string Finish() {
    if (options_.json) {
      std::string list = "[";
      for (std::size_t i = 0; i < problems_.size(); ++i) {
        if (i > 0) list += ',';
        list += JsonString(problems_[i]);
      }
      // Written even when nothing is wrong, as an empty list, so each record's object has a
      // "problems" member.
      Member("problems", list + "]");
      return json_ + "}";
    }
    // The table line is a copy that gets the notes after "  !! ", separated by "; ". Spaces left
    // at its end by padding or by an empty last column are then removed.
    std::string line = table_;
    if (!problems_.empty()) {
      line += "  !! ";
      for (std::size_t i = 0; i < problems_.size(); ++i) {
        if (i > 0) line += "; ";
        line += problems_[i];
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }

 private:
  ShownText Shown(std::string_view bytes) const {
    // Here the width comes from ShowText and not from the text's size, because one character can
    // take several bytes in UTF-8. Without a code page, the width is the byte count.
    if (options_.code_page) return ShowText(bytes, *options_.code_page);
    std::string text = ShowableText(bytes);
    std::size_t width = text.size();
    return {std::move(text), width};
  }
  void AddCell(const ShownText& shown, std::size_t width, bool right) {
    // The subtraction is unsigned, so it is done only when the text is narrower than the column;
    // otherwise it would wrap to a huge count. The number 42 in a right-aligned column of 5
    // becomes three spaces and "42", then the gap of two spaces.
    std::string pad(width > shown.width ? width - shown.width : 0, ' ');
    table_ += right ? pad + shown.text : shown.text + pad;
    table_ += "  ";
  }

  const Options& options_;
  std::string table_;
  std::string json_;
  std::vector<std::string> problems_;
};

std::string Heading(std::initializer_list<std::pair<std::string_view, int>> columns) {
  // Each column: its title and width; a negative width aligns right; 0 is the last column.
  std::string line;
  for (auto [title, width] : columns) {
    // Follows the same padding and two-space gap as AddCell, so that titles stand over their
    // columns. {"SIZE", -9} becomes five spaces, "SIZE" and the gap.
    std::size_t size = static_cast<std::size_t>(width < 0 ? -width : width);
    std::string pad(size > title.size() ? size - title.size() : 0, ' ');
    line += width < 0 ? pad + std::string(title) : std::string(title) + pad;
    if (width != 0) line += "  ";
  }
  return line;
}

// Names the two known flags and gives the remaining bits together as one hexadecimal number, so no
// set bit goes unseen. Both known flags give "cd-rom,dir-in-path", which exactly fills the column
// of 18; no flags at all give "-".
std::string FlagsText(std::uint8_t flags) {
  std::string text;
  auto add = [&](std::string_view word) {
    if (!text.empty()) text += ',';
    text += word;
  };
  if (flags & file_base::kFlagCdRom) add("cd-rom");
  if (flags & file_base::kFlagDirInDownloadPath) add("dir-in-path");
  std::uint8_t other = flags & ~(file_base::kFlagCdRom | file_base::kFlagDirInDownloadPath);
  if (other != 0) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", other);
    add(hex);
  }
  return text.empty() ? "-" : text;
}

// Tells online from offline by one bit and adds the other set bits as a hexadecimal suffix.
// "offline" fills the column of 7 exactly, so a status with a suffix runs past it.
std::string StatusText(std::uint8_t status) {
  std::string text = (status & file_entry::kStatusOffline) ? "offline" : "online";
  std::uint8_t other = status & ~file_entry::kStatusOffline;
  if (other != 0) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "+0x%02X", other);
    text += hex;
  }
  return text;
}

// The room the download path has before the flags begin.
constexpr std::size_t kDownloadPathRoom =
    file_base::kFlagsOffset - file_base::kDownloadPathOffset - 1;

std::string ShowFileBase(const Options& options, std::int64_t record_number,
                         std::span<const std::byte> image) {
  // The path and the flags come from this decoded record. The name, the dir name and the ACS are
  // taken from the image through Counted instead, so that their length bytes are checked.
  FileBaseRecord base = FileBaseRecord::Decode(image);
  Record record(options);
  std::string name =
      record.Counted(image, file_base::kNameOffset, file_base::kNameCapacity, "name");
  std::string dir_name =
      record.Counted(image, file_base::kDirNameOffset, file_base::kDirNameCapacity, "dir name");
  // The path is not read through Counted because its limit here is the space before the flags. A
  // longer length byte means the text overlaps the fields behind it, so that is what the note
  // says.
  std::uint8_t path_length = DecodeU8(image, file_base::kDownloadPathOffset);
  if (path_length > kDownloadPathRoom) {
    record.Problem("download path length " + std::to_string(path_length) +
                   " runs into the flags and ACS");
  }
  std::string acs = record.Counted(image, file_base::kAcsOffset, file_base::kAcsCapacity, "ACS");
  // Bases are numbered from 1 in the output: the record at the start of the file is base 1.
  std::int64_t number = record_number + 1;
  record.NumberMember("base", number);
  record.TextMember("name", name);
  record.TextMember("dir_name", dir_name);
  // The file's name is not stored in the record; it is the dir name with the suffix added.
  record.TextMember("dir_file", dir_name + std::string(kDirSuffix));
  record.TextMember("download_path", base.download_path());
  record.NumberMember("flags", base.flags());
  record.BoolMember("cd_rom", base.is_cd_rom());
  record.BoolMember("dir_in_download_path", base.dir_in_download_path());
  record.TextMember("acs", acs);
  record.NumberCell(number, 4);
  record.Cell(name, 30);
  record.Cell(dir_name + std::string(kDirSuffix), 12);
  record.Cell(FlagsText(base.flags()), 18);
  record.Cell(acs, file_base::kAcsCapacity);
  record.Last(base.download_path());
  return record.Finish();
}

std::string ShowUser(const Options& options, std::int64_t record_number,
                     std::span<const std::byte> image) {
  Record record(options);
  std::string name = record.Counted(image, user::kNameOffset, user::kNameCapacity, "name");
  // Users keep the record's own number, unlike file bases. Record 0 is still shown, with a remark
  // in the table below.
  record.NumberMember("user", record_number);
  record.TextMember("name", name);
  record.NumberCell(record_number, 5);
  record.Last(name);
  if (record_number == 0) record.Raw("  (record 0: no user)");
  return record.Finish();
}

std::vector<std::string> ExtendedLines(Record& record, std::span<const std::byte> image) {
  std::vector<std::string> lines;
  // Line i starts at i * kLineWidth, so the image must hold a whole record. Length problems go to
  // the record passed in, with lines counted from 1 in their labels.
  for (std::size_t i = 0; i < extended::kLineCount; ++i) {
    lines.push_back(record.Counted(image, i * extended::kLineWidth, extended::kLineCapacity,
                                   "line " + std::to_string(i + 1)));
  }
  return lines;
}

// The lines up to the last one that is not empty, joined by " | " (and after one when
// leading is set).
void TableLines(Record& record, const std::vector<std::string>& lines, bool leading) {
  // Empty lines at the end are dropped but those in between are kept, so the lines "A", "", "B",
  // "" become "A |  | B". Nothing is added when all are empty.
  std::size_t used = lines.size();
  while (used > 0 && lines[used - 1].empty()) --used;
  for (std::size_t i = 0; i < used; ++i) {
    if (leading || i > 0) record.Raw(" | ");
    record.Last(lines[i]);
  }
}

std::string ShowExtended(const Options& options, std::int64_t record_number,
                         std::span<const std::byte> image) {
  Record record(options);
  std::vector<std::string> lines = ExtendedLines(record, image);
  record.NumberMember("record", record_number);
  record.LinesMember("lines", lines);
  record.NumberCell(record_number, 5);
  TableLines(record, lines, false);
  return record.Finish();
}

// Gives "" or a message when EXTENDED.DAT cannot be read.
std::string ShowEntry(const Options& options, std::int64_t record_number,
                      std::span<const std::byte> image, const ExtendedSource& extended_file,
                      std::string& line) {
  FileEntryRecord entry = FileEntryRecord::Decode(image);
  Record record(options);
  std::string file_name =
      record.Counted(image, file_entry::kNameOffset, file_entry::kNameCapacity, "file name");
  std::string description = record.Counted(image, file_entry::kDescriptionOffset,
                                           file_entry::kDescriptionCapacity, "description");
  std::string uploader = record.Counted(image, file_entry::kUploaderNameOffset,
                                        file_entry::kUploaderNameCapacity, "uploader name");
  std::string date =
      record.Counted(image, file_entry::kDateOffset, file_entry::kDateCapacity, "upload date");
  // Sizes are stored as blocks of 128 bytes and a remainder, so a proper remainder is 0 to 127. A
  // larger one is reported and still added as it stands.
  if (entry.size_remainder() > 127) {
    record.Problem("size remainder " + std::to_string(entry.size_remainder()) + " > 127");
  }
  // Widened to 64 bits before the multiplication, so a large block count cannot overflow. 10
  // blocks and a remainder of 5 give 1285 bytes.
  std::int64_t size = std::int64_t{entry.blocks()} * 128 + entry.size_remainder();
  std::int32_t pointer = entry.extended();
  // Stays empty when no extended record was read. The JSON then shows null, which can be told
  // apart from a record whose lines are all empty.
  std::optional<std::vector<std::string>> lines;
  // kNoExtended itself matches neither branch: it means the entry has no extended description and
  // is no problem. Values below it are damage. Values from 0 up are looked up only when an
  // EXTENDED.DAT is open.
  if (pointer < file_entry::kNoExtended) {
    record.Problem("extended pointer " + std::to_string(pointer) + " is negative");
  } else if (pointer >= 0 && extended_file.file != nullptr) {
    // Records count from 0, so with 10 records the pointer 9 is the last valid one and 10 is
    // already past the end.
    if (pointer >= extended_file.count) {
      record.Problem("extended pointer " + std::to_string(pointer) + " is past the end of " +
                     std::string(kExtendedName) + " (" + std::to_string(extended_file.count) +
                     " records)");
    } else {
      std::array<std::byte, extended::kSize> extended_image;
      std::string failure = extended_file.file->ReadAt(
          static_cast<std::uint64_t>(pointer) * extended::kSize, extended_image);
      // A failed read concerns the whole file and not this record, so it goes back to Dump, which
      // ends the run. A bad pointer is only noted on the record.
      if (!failure.empty()) return failure;
      // ExtendedLines needs a record for its notes. This one is thrown away, so damaged lengths
      // inside the extended record are not listed under the .DIR entry; they appear when
      // EXTENDED.DAT itself is shown.
      Record scratch(options);
      lines = ExtendedLines(scratch, extended_image);
    }
  }

  record.NumberMember("record", record_number);
  record.TextMember("file_name", file_name);
  record.TextMember("description", description);
  record.NumberMember("points", entry.points());
  record.NumberMember("unused", entry.unused_field());
  record.NumberMember("size", size);
  record.NumberMember("blocks", entry.blocks());
  record.NumberMember("remainder", entry.size_remainder());
  record.NumberMember("uploader_number", entry.uploader_number());
  record.TextMember("uploader_name", uploader);
  record.TextMember("date", date);
  record.NumberMember("day_number", entry.day_number());
  record.NumberMember("status", entry.status());
  record.BoolMember("offline", (entry.status() & file_entry::kStatusOffline) != 0);
  record.NumberMember("extended", pointer);
  if (lines) {
    record.LinesMember("extended_lines", *lines);
  } else {
    record.Member("extended_lines", "null");
  }

  record.NumberCell(record_number, 5);
  record.Cell(file_name, 12);
  record.NumberCell(size, 9);
  record.NumberCell(entry.points(), 5);
  // The uploader's number and name share one column, and a long name runs past its 20 places.
  record.Cell(std::to_string(entry.uploader_number()) + " " + uploader, 20);
  record.Cell(date, 8);
  record.NumberCell(entry.day_number(), 5);
  record.Cell(StatusText(entry.status()), 7);
  if (pointer == file_entry::kNoExtended) {
    record.Cell("-", 5, true);
  } else {
    record.NumberCell(pointer, 5);
  }
  record.Last(description);
  if (lines) TableLines(record, *lines, true);
  // The table mentions this field only when it is not zero, while the JSON always has it.
  if (entry.unused_field() != 0) {
    record.Raw("  [unused: " + std::to_string(entry.unused_field()) + "]");
  }
  line = record.Finish();
  return {};
}

// The widths and their order must match the cells that the Show function for the same kind adds;
// nothing checks this.
std::string HeadingFor(Kind kind) {
  switch (kind) {
    case Kind::kFileBases:
      return Heading({{"BASE", -4},
                      {"NAME", 30},
                      {"DIR FILE", 12},
                      {"FLAGS", 18},
                      {"ACS", static_cast<int>(file_base::kAcsCapacity)},
                      {"DOWNLOAD PATH", 0}});
    case Kind::kDir:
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
    case Kind::kExtended:
      return Heading({{"REC", -5}, {"LINES", 0}});
    case Kind::kUsers:
      return Heading({{"USER", -5}, {"NAME", 0}});
    default:
      return {};
  }
}

int Usage(std::string_view message) {
  Complain(message);
  std::fputs("Try 'bbsdump --help' for more information.\n", stderr);
  return kExitUsage;
}

// One record as its line; gives "" or a message when EXTENDED.DAT cannot be read.
std::string ShowRecord(const Options& options, Kind kind, std::int64_t number,
                       std::span<const std::byte> image, const ExtendedSource& extended_file,
                       std::string& line) {
  // Only the .DIR case can fail, because only there is a second file read while a record is being
  // shown. The other kinds note damage inside the line.
  switch (kind) {
    case Kind::kFileBases:
      line = ShowFileBase(options, number, image);
      break;
    case Kind::kUsers:
      line = ShowUser(options, number, image);
      break;
    case Kind::kExtended:
      line = ShowExtended(options, number, image);
      break;
    case Kind::kDir:
      return ShowEntry(options, number, image, extended_file, line);
    default:
      break;
  }
  return {};
}

// The line for the bytes after the last whole record.
std::string PartialRecordLine(const Options& options, std::uint64_t offset, std::uint64_t bytes,
                              std::size_t size) {
  // In JSON this is an object of its own form, without the members of a record, so a reader can
  // tell it by its "partial_record" key. With records of 100 bytes, a file of 1050 bytes gives
  // offset 1000 and 50 bytes.
  if (options.json) {
    return "{\"partial_record\":{\"offset\":" + std::to_string(offset) +
           ",\"bytes\":" + std::to_string(bytes) + ",\"record_size\":" + std::to_string(size) +
           "}}";
  }
  return "!! partial record at byte " + std::to_string(offset) + ": " + std::to_string(bytes) +
         " of " + std::to_string(size) + " bytes";
}

// Opens the file, finds the EXTENDED.DAT of a .DIR file, and then shows the whole records in
// blocks, followed by a line for leftover bytes. It needs options.kind and options.file to be set.
int Dump(const Options& options, Host& host) {
  DosFileSystem files(host);
  Kind kind = *options.kind;
  std::size_t size = RecordSizeOf(kind);

  InputFile input(files);
  if (std::string failure = input.Open(options.file); !failure.empty()) {
    ComplainAboutOpen(host, options.file, failure);
    return kExitUnreadable;
  }

  int exit_code = kExitOk;
  // Declared at this level because extended_file points to it throughout the loop over the
  // records.
  InputFile extended_input(files);
  ExtendedSource extended_file;
  std::optional<std::string> path = options.extended_path;
  if (kind == Kind::kDir) {
    if (!path) {
      // Everything before the name is kept, so the path stays in the form the user gave. If no
      // such file is present, the entries are shown without extended lines and without a
      // complaint.
      std::string beside =
          options.file.substr(0, DosNameStart(options.file)) + std::string(kExtendedName);
      if (files.Check(beside).answer == Existence::kPresent) path = beside;
    }
    if (path) {
      if (std::string failure = extended_input.Open(*path); !failure.empty()) {
        ComplainAboutOpen(host, *path, failure);
        // A file the user named must open, or nothing is shown. One that was merely found beside
        // the .DIR file is complained about and left out; the entries are still shown, but the
        // exit code tells that a file could not be read.
        if (options.extended_path) return kExitUnreadable;
        exit_code = kExitUnreadable;
      } else {
        extended_file.file = &extended_input;
        // The division drops a partial record at the end, so a pointer to it counts as past the
        // end.
        extended_file.count = static_cast<std::int64_t>(extended_input.size() / extended::kSize);
      }
    }
  }

  Output output;
  if (!options.json) output.Line(HeadingFor(kind));
  std::uint64_t whole = input.size() / size;
  constexpr std::uint64_t kBlockRecords = 256;
  std::vector<std::byte> block;
  for (std::uint64_t first = 0; first < whole; first += kBlockRecords) {
    // The last block holds what is left: 600 records are read as 256, 256 and 88.
    std::uint64_t count = std::min(kBlockRecords, whole - first);
    block.resize(count * size);
    if (std::string failure = input.ReadAt(first * size, block); !failure.empty()) {
      // Lines already collected go out before the message, so that the output shows how far the
      // run came. None of the records in the failed block are shown.
      output.Flush();
      Complain(options.file + ": " + failure);
      return kExitUnreadable;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      std::span<const std::byte> image(block.data() + i * size, size);
      std::string line;
      if (std::string failure = ShowRecord(options, kind, static_cast<std::int64_t>(first + i),
                                           image, extended_file, line);
          !failure.empty()) {
        output.Flush();
        // path holds a name here: ShowRecord fails only when reading EXTENDED.DAT, and that file
        // is used only after path was set.
        Complain(*path + ": " + failure);
        return kExitUnreadable;
      }
      output.Line(line);
    }
  }
  // What whole records leave over. It is reported as damage in the output and does not change the
  // exit code.
  if (std::uint64_t tail = input.size() - whole * size; tail > 0) {
    output.Line(PartialRecordLine(options, whole * size, tail, size));
  }
  // The last lines are still in the buffer, so failed() means something only after this flush. A
  // write failure takes the place of the exit code gathered so far.
  output.Flush();
  if (output.failed()) {
    Complain("cannot write the output");
    return kExitUnreadable;
  }
  return exit_code;
}

// The command line's options into options and its files into files: the exit code when the run
// ends there (--help, --version, a usage error), else nothing.
std::optional<int> ParseCommandLine(int argc, char** argv, Options& options,
                                    std::vector<std::string>& files, bool& code_page_given) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // A lone "-" is taken as a file name, and after "--" so is everything else, which allows names
    // that begin with a dash.
    if (options_end || argument == "-" || !argument.starts_with("-")) {
      files.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_end = true;
      continue;
    }
    std::string name = argument;
    std::optional<std::string> value;
    // Only long options are split at the first "=", so "--kind=dir" becomes the name "--kind" and
    // the value "dir".
    if (std::size_t equals = argument.find('=');
        argument.starts_with("--") && equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    // Takes the value after "=" if there was one, even an empty one, and otherwise uses up the
    // next argument by moving i on. That argument is taken even if it begins with a dash.
    auto take_value = [&]() -> std::optional<std::string> {
      if (value) return value;
      if (i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    if (name == "-h" || name == "--help") {
      std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
      // Flushed here so that a failed write shows in the exit code. Arguments after this one are
      // not looked at.
      return std::fflush(stdout) == 0 ? kExitOk : kExitUnreadable;
    } else if (name == "--version") {
      std::printf("bbsdump %s\n", BBS_VERSION);
      return std::fflush(stdout) == 0 ? kExitOk : kExitUnreadable;
    } else if (name == "--json" && !value) {
      options.json = true;
    } else if (name == "--kind") {
      std::optional<std::string> word = take_value();
      if (!word) return Usage("option '--kind' needs a value");
      options.kind = KindFromWord(*word);
      if (!options.kind) {
        return Usage("unknown kind '" + *word + "' (fbases, dir, extended or users)");
      }
    } else if (name == "--extended") {
      options.extended_path = take_value();
      if (!options.extended_path) return Usage("option '--extended' needs a file");
    } else if (name == "--codepage") {
      std::optional<std::string> word = take_value();
      if (!word) return Usage("option '--codepage' needs a value");
      std::optional<CodePage> code_page = ParseCodePage(*word);
      if (!code_page) return Usage("unknown code page '" + *word + "' (437, 866 or none)");
      options.code_page = *code_page;
      // Tells Main not to consult the environment. The value alone would not show this, since
      // options starts out with a code page already.
      code_page_given = true;
    } else {
      return Usage("unknown option '" + argument + "'");
    }
  }
  return std::nullopt;
}

// Settles everything Dump relies on: the command line first, then the code pages, and last the
// file and its kind. A usage error ends the run before a data file is opened.
int Main(int argc, char** argv) {
  Options options;
  std::vector<std::string> files;
  bool code_page_given = false;
  if (std::optional<int> ended = ParseCommandLine(argc, argv, options, files, code_page_given)) {
    return *ended;
  }
  PosixHost host;
  // The environment is asked only without --codepage, so an unknown code page set there does not
  // stop a run that names its own.
  if (!code_page_given) {
    // The code page the other tools show the BBS's texts in.
    std::optional<CodePage> code_page = ChosenCodePage(host);
    if (!code_page) {
      return Usage("unknown code page '" + *host.GetEnv("BBS_CODEPAGE") +
                   "' in BBS_CODEPAGE (437, 866 or none)");
    }
    options.code_page = *code_page;
  }
  // Must come before the reset below, which can empty code_page. The JSON keeps its code page
  // whatever the locale.
  options.json_code_page = *options.code_page;
  // The table is written in the locale's character set, as the other tools write their screen:
  // with a locale that is not UTF-8, bytes 128-255 go out as they are (none still shows them
  // as \xNN).
  if (options.code_page != CodePage::kNone && !LocaleIsUtf8(host)) options.code_page.reset();
  if (files.empty()) return Usage("no file given");
  if (files.size() > 1) return Usage("one file at a time");
  options.file = files[0];
  // --kind wins over the name, so a renamed file can still be shown.
  if (!options.kind) options.kind = KindFromName(options.file);
  if (!options.kind) {
    return Usage("cannot tell the kind of '" + options.file + "' from its name; give --kind");
  }
  // Can be tested only now, because the kind may have come from the file's name.
  if (options.extended_path && *options.kind != Kind::kDir) {
    return Usage("--extended goes with a .DIR file");
  }
  return Dump(options, host);
}

}  // namespace
}  // namespace bbs

int main(int argc, char** argv) { return bbs::Main(argc, argv); }
