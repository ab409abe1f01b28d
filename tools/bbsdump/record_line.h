#pragma once

// One record's line, as a row of the table or as a JSON object (--json): each record kind
// adds its fields to both, and what is wrong with the record, and Finish gives the one asked
// for.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/bbsdump/dump_options.h"
#include "tools/bbsdump/json_object.h"
#include "tools/bbsdump/table_row.h"

namespace bbs {

class Record {
 public:
  explicit Record(const DumpOptions& options)
      : json_output_(options.json), table_(options.code_page), json_(options.json_code_page) {}

  TableRow& table() { return table_; }
  JsonObject& json() { return json_; }

  void Problem(std::string text) { problems_.push_back(std::move(text)); }

  // A counted string field, with a length byte above its capacity noted.
  std::string Counted(std::span<const std::byte> image, std::size_t offset, std::size_t capacity,
                      std::string_view label);

  std::string Finish();

 private:
  bool json_output_;
  TableRow table_;
  JsonObject json_;
  std::vector<std::string> problems_;
};

}  // namespace bbs
