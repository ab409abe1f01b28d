#pragma once

// The journal's lines on the console (journal.h says when each is told).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/host.h"
#include "common/journal/journal.h"
#include "common/run/console.h"

namespace bbs {

class ConsoleJournalReport final : public JournalReport {
 public:
  // host: where the journal's place is looked at, to say what lets a run keep one.
  ConsoleJournalReport(Console& console, Host& host) : console_(console), host_(host) {}

  // "No journal can be kept in PATH (REASON): ..." and what lets a run keep one, in yellow.
  void CannotJournal(std::string_view path, std::string_view reason) override;
  // "PATH cannot be synced (REASON): ...", in yellow, once a run.
  void CannotSync(std::string_view path, std::string_view reason) override;
  // One line in yellow for a base put back, a base changed since, or a journal not obeyed.
  void PutBackFound(std::string_view path, const PutBackResult& result) override;
  // "Could not put back PATH" in light red, one line each.
  void NotPutBack(const std::vector<std::string>& paths) override;

  // Each line told, in order, for the run's report.
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  void Tell(std::uint8_t colour, const std::string& line);

  Console& console_;
  Host& host_;
  std::vector<std::string> lines_;
};

}  // namespace bbs
