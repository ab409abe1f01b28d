#include "common/run/run_tally.h"

#include <algorithm>
#include <utility>

namespace bbs {

bool BaseTally::DidAnything() const {
  return added > 0 || updated > 0 || archives_not_read > 0 || set_offline > 0 || set_online > 0 ||
         toggled > 0 || tics_waiting > 0 || removed > 0 || merged > 0 || sorted > 0 ||
         !passed.empty() || !notes.empty() || left_as_it_was;
}

void RunTally::SetRange(std::int64_t first, std::int64_t last) {
  first_ = first;
  last_ = last;
  done_through_ = first - 1;
  // A tally for each base, made room for at once: growing by doubling held a run over 1,000
  // bases in two copies for a moment.
  if (last >= first)
    bases_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(last - first + 1, 65536)));
}

void RunTally::StartBase(std::int64_t base, std::string_view name) {
  in_hand_ = base;
  changing_ = false;
  BaseTally tally;
  tally.number = base;
  tally.name = name;
  bases_.push_back(std::move(tally));
}

void RunTally::CountBase(std::int64_t base, std::string_view name) {
  BaseTally tally;
  tally.number = base;
  tally.name = name;
  bases_.push_back(std::move(tally));
}

void RunTally::EndBase() {
  if (in_hand_ == 0) return;
  done_through_ = in_hand_;
  in_hand_ = 0;
  changing_ = false;
}

void RunTally::PutBack(const std::vector<std::uint32_t>& bases) {
  if (bases.empty()) return;
  const std::int64_t first = *std::min_element(bases.begin(), bases.end());
  if (first > done_through_) return;
  // The first of them is where the run stopped; the others count as never reached.
  for (BaseTally& base : bases_) {
    if (base.number > first && std::find(bases.begin(), bases.end(), base.number) != bases.end()) {
      base.not_reached = true;
    }
  }
  done_through_ = first - 1;
  in_hand_ = first;
  changing_ = true;
}

BaseTally& RunTally::current() {
  if (bases_.empty()) return outside_;
  return bases_.back();
}

void RunTally::Pass(PassedOver why, std::string_view name, std::string_view reason) {
  current().passed.Add(why, name, reason);
}

std::string RefusalReason(Refusal refusal, std::string_view download_path,
                          std::string_view outcome) {
  std::string text = RefusalText(refusal, download_path, outcome);
  if (text.starts_with(" is ")) text.erase(0, 4);
  return text;
}

}  // namespace bbs
