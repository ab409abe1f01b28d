#pragma once

// Each kind of record as its line (record_line.h), and the table's heading for each kind.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/bbsdump/dump_options.h"
#include "tools/bbsdump/input_file.h"
#include "tools/bbsdump/record_line.h"

namespace bbs {

// An FBASES.DAT record (record_number from 0; the base number is one more).
std::string ShowFileBase(const DumpOptions& options, std::int64_t record_number,
                         std::span<const std::byte> image);

// A USERS.DAT record.
std::string ShowUser(const DumpOptions& options, std::int64_t record_number,
                     std::span<const std::byte> image);

// An EXTENDED.DAT record.
std::string ShowExtended(const DumpOptions& options, std::int64_t record_number,
                         std::span<const std::byte> image);

// An ExtendedRecord's four lines, a length byte above its field noted in record.
std::vector<std::string> ExtendedLines(Record& record, std::span<const std::byte> image);

// The lines up to the last one that is not empty, joined by " | " (and after one when
// leading is set).
void TableLines(TableRow& row, const std::vector<std::string>& lines, bool leading);

// A .DIR entry into line, with the lines of the ExtendedRecord it points to from
// extended_file; gives "" or a message when EXTENDED.DAT cannot be read.
std::string ShowEntry(const DumpOptions& options, std::int64_t record_number,
                      std::span<const std::byte> image, const ExtendedSource& extended_file,
                      std::string& line);

std::string HeadingFor(BbsFileKind kind);

// One record of a file of kind as its line; gives "" or a message when EXTENDED.DAT cannot be
// read.
std::string ShowRecord(const DumpOptions& options, BbsFileKind kind, std::int64_t number,
                       std::span<const std::byte> image, const ExtendedSource& extended_file,
                       std::string& line);

}  // namespace bbs
