#pragma once

// The failures of file and console operations, as the programs report them: the DOS failure
// numbers, where in the program the operation was asked for, and the file it was on. A failing
// operation throws IoFailure; RunProgram (run/program.h) shows its report and exits with its
// number.

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace bbs {

// The DOS failure numbers the programs report.
enum DosNumber : int {
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNotEnoughMemory = 8,
  kErrWriteFault = 29,
  kErrReadPastEnd = 100,
  kErrIncompleteWrite = 101,
  kErrGeneralFailure = 162,  // 150 + DOS's critical error "general failure"
  kErrHeapOverflow = 203,    // memory ran out
  kErrUnexpected = 217,      // a fault of the program's own
};

// A DOS failure number, as "Runtime error NNN" shows it and as the process exits with it; 0
// for none. A type of its own, so that an errno value cannot pass for one: a DosError is made
// from one of the numbers above, from a constant (a literal in a test), or from an errno value
// by DosErrorFromErrno; an int that holds a number at run time does not convert. It reads as
// its number wherever an int is asked for (an exit code, a comparison).
class DosError {
 public:
  constexpr DosError() = default;
  constexpr DosError(DosNumber number) : number_(number) {}
  consteval DosError(int number) : number_(number) {}  // only from a constant
  constexpr operator int() const { return number_; }

 private:
  int number_ = 0;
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
  std::string operation;  // "open", "read", "write", "close", "sync", "erase", "lock"
  std::string dos_path;   // as the program named it
  std::string host_path;  // where that is on the host; empty when no folder there holds it
  int host_error = 0;     // the host's errno; 0 for a failure of the program's own
  // The file is a symbolic link where a file the run reads, writes or erases should be, and was
  // refused as such (nothing is ever opened through one): its line says so in place of the
  // host's words.
  bool is_link = false;
};

// What a step that can fail answers: done, with what it found (a DosResult<T> carries a T;
// DosResult<> nothing), or failed, with its DOS failure number and the file it failed on, for
// the line the failure report gets before it. The answer carries its own failure, so nothing
// has to be asked of the file system after it.
template <typename T = void>
class [[nodiscard]] DosResult {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  // Done.
  DosResult() requires std::is_void_v<T> {}
  // Done, with what the step found.
  DosResult(Value value) requires(!std::is_void_v<T>) : value_(std::move(value)) {}
  // Failed (number is not 0) on file.
  DosResult(DosError number, FailedFile file) : number_(number), file_(std::move(file)) {}
  // The failure of a step this one built on, as this one's own (other.failed() is true).
  template <typename U>
  requires(!std::is_same_v<T, U>) DosResult(DosResult<U> other)
      : number_(other.number()), file_(std::move(other.file())) {}

  bool failed() const { return number_ != 0; }
  DosError number() const { return number_; }       // 0 when done
  const FailedFile& file() const { return file_; }  // what it failed on; empty when done
  FailedFile& file() { return file_; }
  // What the step found (done only).
  const Value& value() const requires(!std::is_void_v<T>) { return value_; }
  Value& value() requires(!std::is_void_v<T>) { return value_; }

  // Compares as its number: `files.Erase(path) != 0` is a failure.
  friend bool operator==(const DosResult& result, DosError dos_number) {
    return result.number_ == dos_number;
  }

 private:
  DosError number_;
  FailedFile file_;
  Value value_{};
};

// A file or console operation failed with a DOS failure number.
struct IoFailure {
  DosError number;
  CodeLocation where;
  std::shared_ptr<const FailedFile> file = nullptr;  // null for the console
};

[[noreturn]] void FailIo(DosError dos_number, const std::source_location& where);
[[noreturn]] void FailIo(DosError dos_number, const std::source_location& where, FailedFile file);
// Ends the run with a step's failure (failed() must be true).
template <typename T>
[[noreturn]] void FailIo(DosResult<T> failed, const std::source_location& where) {
  FailIo(failed.number(), where, std::move(failed.file()));
}

// The system's words for the failure: the host's message for its errno ("No such file or
// directory"), or for a failure of the program's own, words for its DOS number.
std::string FailureWords(DosError dos_number, int host_error);

// "Runtime error NNN at SSSS:OOOO." followed by a line feed.
std::string FailureReport(const IoFailure& failure);

// The one table that maps a host errno onto the DOS failure number closest in meaning.
DosError DosErrorFromErrno(int err);

}  // namespace bbs
