#pragma once

// How a run ends before its last step. Nothing deep in the programs decides how the process
// ends: a stop throws RunEnded after its message is on the screen, a failing file or console
// operation throws IoFailure, and RunProgram (program.h) turns either into the exit code.

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>

namespace bbs {

// DOS failure numbers the programs report.
inline constexpr int kErrFileNotFound = 2;
inline constexpr int kErrPathNotFound = 3;
inline constexpr int kErrTooManyOpenFiles = 4;
inline constexpr int kErrAccessDenied = 5;
inline constexpr int kErrInvalidHandle = 6;
inline constexpr int kErrNotEnoughMemory = 8;
inline constexpr int kErrWriteFault = 29;
inline constexpr int kErrReadPastEnd = 100;
inline constexpr int kErrIncompleteWrite = 101;
inline constexpr int kErrGeneralFailure = 162;  // 150 + DOS's critical error "general failure"
inline constexpr int kErrHeapOverflow = 203;    // memory ran out
inline constexpr int kErrUnexpected = 217;      // a fault of the program's own

// The run has ended after its message was shown.
struct RunEnded {
  int exit_code;
  int signal = 0;  // SIGTERM or SIGHUP when one ended the run, which then ends by it
};

// Where in a program a failing operation was asked for, shown as SSSS:OOOO. Derived from the
// source file's name, line and column, so one place always gives the same location.
struct CodeLocation {
  std::uint16_t segment;
  std::uint16_t offset;
};
CodeLocation LocationOf(const std::source_location& where);

// The file a failing operation was on, named on the console before the failure report.
struct FailedFile {
  std::string operation;  // "open", "read", "write", "close", "erase", "lock"
  std::string dos_path;   // as the program named it
  std::string host_path;  // where that is on the host; empty when no folder there holds it
  int host_error = 0;     // the host's errno; 0 for a failure of the program's own
};

// A file or console operation failed with a DOS failure number.
struct IoFailure {
  int number;
  CodeLocation where;
  std::shared_ptr<const FailedFile> file = nullptr;  // null for the console
};

[[noreturn]] void FailIo(int dos_number, const std::source_location& where);
[[noreturn]] void FailIo(int dos_number, const std::source_location& where, FailedFile file);

// The system's words for the failure: the host's message for its errno ("No such file or
// directory"), or for a failure of the program's own, words for its DOS number.
std::string FailureWords(int dos_number, int host_error);

// "Runtime error NNN at SSSS:OOOO." followed by a line feed.
std::string FailureReport(const IoFailure& failure);

// The one table that maps a host errno onto the DOS failure number closest in meaning.
int DosErrorFromErrno(int err);

}  // namespace bbs
