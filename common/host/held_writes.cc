/*
 * Keeps the open files in the order they were opened and marks which of them hold writes, so that
 * WriteOut can flush them first to last. holding_ equals the number of marked places: Hold and
 * Release change the two together and ignore repeated calls and unknown files.
 */
#include "common/host/held_writes.h"

#include <algorithm>

namespace bbs {

HeldWrites::Place* HeldWrites::Find(PendingWrites* file) {
  auto at = std::find_if(places_.begin(), places_.end(),
                         [file](const Place& place) { return place.file == file; });
  return at == places_.end() ? nullptr : &*at;
}

void HeldWrites::Opened(PendingWrites* file, const std::string& host_path) {
  // Dropping the old place first moves a reopened file to the end and keeps one place per file.
  Gone(file);
  places_.push_back(Place{file, &host_path, false});
}

void HeldWrites::Gone(PendingWrites* file) {
  // Must come before the erase, or holding_ would still count a place that no longer exists.
  Release(file);
  std::erase_if(places_, [file](const Place& place) { return place.file == file; });
}

void HeldWrites::Hold(PendingWrites* file) {
  Place* place = Find(file);
  if (place == nullptr || place->holding) return;
  place->holding = true;
  ++holding_;
}

void HeldWrites::Release(PendingWrites* file) {
  Place* place = Find(file);
  if (place == nullptr || !place->holding) return;
  place->holding = false;
  --holding_;
}

bool HeldWrites::Holds(std::string_view host_path) const {
  return std::any_of(places_.begin(), places_.end(), [host_path](const Place& place) {
    return place.holding && *place.host_path == host_path;
  });
}

void HeldWrites::WriteOut() {
  for (std::size_t i = 0; i < places_.size() && holding_ > 0; ++i) {
    if (!places_[i].holding) continue;
    PendingWrites* first = places_[i].file;
    try {
      first->FlushPendingWrites();  // releases itself
    } catch (...) {
      // The run ends at this failure. What the later files hold may point at the records that
      // failed, so none of it goes out.
      Release(first);
      // With A, B and C holding, a failure in B leaves A written and C dropped.
      for (std::size_t later = i + 1; later < places_.size(); ++later) {
        if (places_[later].holding) places_[later].file->DropPendingWrites();
      }
      throw;
    }
  }
}

}  // namespace bbs
