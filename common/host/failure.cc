/*
 * Turns a failed operation into an IoFailure exception and its two texts. A host errno is first
 * folded into a DOS number by DosErrorFromErrno; FailIo then throws that number with a location
 * hashed from the call site. FailureReport prints both, while FailureWords describes the cause,
 * best from the errno itself, since several errnos share one DOS number.
 */
#include "common/host/failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/util/hash.h"

namespace bbs {

CodeLocation LocationOf(const std::source_location& where) {
  // FNV-1a over "file:line:column", the file without its directory so that every build of the
  // same source prints the same location. The column tells apart two calls on one line.
  std::string_view file = where.file_name();
  if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  Fnv1a fnv;
  fnv.Add(file);
  fnv.Add(':');
  fnv.Add(std::to_string(where.line()));
  fnv.Add(':');
  fnv.Add(std::to_string(where.column()));
  const std::uint32_t hash = fnv.value();
  // The high half is the segment: a hash of 0x1234ABCD shows as 1234:ABCD.
  return {static_cast<std::uint16_t>(hash >> 16), static_cast<std::uint16_t>(hash & 0xFFFF)};
}

void FailIo(DosError dos_number, const std::source_location& where) {
  throw IoFailure{dos_number, LocationOf(where), nullptr};
}

void FailIo(DosError dos_number, const std::source_location& where, FailedFile file) {
  throw IoFailure{dos_number, LocationOf(where),
                  std::make_shared<const FailedFile>(std::move(file))};
}

std::string FailureWords(DosError dos_number, int host_error) {
  // A host errno goes straight to strerror; only without one is an errno picked from the DOS
  // number.
  if (host_error == 0) {
    switch (dos_number) {
      case kErrReadPastEnd:
        return "Read past the end of the file";
      case kErrIncompleteWrite:
        host_error = ENOSPC;  // the write stopped short
        break;
      case kErrInvalidHandle:
        host_error = EBADF;
        break;
      case kErrFileNotFound:
      case kErrPathNotFound:
        host_error = ENOENT;
        break;
      case kErrAccessDenied:
        host_error = EACCES;
        break;
      default:
        host_error = EIO;
        break;
    }
  }
  return std::strerror(host_error);
}

std::string FailureReport(const IoFailure& failure) {
  // The longest report, with an 11-character int, takes 41 bytes with its terminator.
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X.\n",
                static_cast<int>(failure.number), static_cast<unsigned>(failure.where.segment),
                static_cast<unsigned>(failure.where.offset));
  return text;
}

DosError DosErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case EEXIST:
      return kErrAccessDenied;
    case EBADF:
      return kErrInvalidHandle;
    case ENOMEM:
      return kErrNotEnoughMemory;
    case EPIPE:
      return kErrWriteFault;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrIncompleteWrite;
    case EIO:
    case ENXIO:
    case ENODEV:
    // Unlisted values, 0 included, end here, so the result is never 0, which DosResult would take
    // for done.
    default:
      return kErrGeneralFailure;
  }
}

}  // namespace bbs
