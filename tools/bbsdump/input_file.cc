/*
 * Opens and reads files by DOS path, handing each error back as words, with an empty string for
 * success. OpenExtendedFor uses this to find and open EXTENDED.DAT and counts its records from the
 * size that Open stored, so Open has to succeed before size() means anything.
 */
#include "tools/bbsdump/input_file.h"

#include "common/format/bbs_files.h"
#include "common/format/records.h"
#include "tools/bbsdump/dump_console.h"
#include "tools/bbsdump/exit_codes.h"

namespace bbs {

std::string InputFile::Open(std::string_view path) {
  if (DosResult<> opened = files_.Open(path, OpenMode::kReadOnly, file_); opened.failed()) {
    // A directory (or a device) cannot be opened as a file either.
    if (opened.number() == kErrAccessDenied && !Finds(files_.Check(path), Existence::kPresent)) {
      return "not a file";
    }
    return DosErrorText(opened.number());
  }
  if (int err = file_.Size(size_); err != 0) return DosErrorText(DosErrorFromErrno(err));
  return {};
}

std::string InputFile::ReadAt(std::uint64_t offset, std::span<std::byte> buffer) {
  // One read may bring fewer bytes than asked for, so buffer and offset move on together until the
  // buffer is full. A read of 0 bytes is the file's end; without that check the loop would never
  // finish.
  while (!buffer.empty()) {
    std::size_t count = 0;
    if (int err = file_.Read(offset, buffer, count); err != 0) {
      return DosErrorText(DosErrorFromErrno(err));
    }
    if (count == 0) return "the file ended early";
    buffer = buffer.subspan(count);
    offset += count;
  }
  return {};
}

ExtendedSource OpenExtendedFor(Platform& platform, DosFileSystem& files, std::string_view folder,
                               const std::optional<std::string>& given, InputFile& input,
                               bool& unreadable) {
  ExtendedSource source;
  std::optional<std::string> path = given;
  if (!path) {
    std::string beside = std::string(folder) + std::string(kExtendedName);
    if (Finds(files.Check(beside), Existence::kPresent)) path = beside;
  }
  if (!path) return source;
  source.path = *path;
  if (std::string failure = input.Open(*path); !failure.empty()) {
    ComplainAboutOpen(platform, *path, failure);
    if (given) throw RunEnded{kDumpExitUnreadable};
    unreadable = true;
    return source;
  }
  source.file = &input;
  // Whole records only: the division drops a partial one at the end, so a file two and a half
  // records long counts 2.
  source.count = static_cast<std::int64_t>(input.size() / extended::kSize);
  return source;
}

}  // namespace bbs
