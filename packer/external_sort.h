#pragma once

// Sorts more records than memory holds: runs of at most run_records sorted in memory and
// written to a scratch file (scratch_file.h), then merged as they are read back, each run
// through a buffer of its own. Records that compare equal come out in the order they went in.
// A sort that fits one run never touches a file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "packer/scratch_file.h"

namespace bbs {

template <typename T, typename Less>
class ExternalSort {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // scratch makes the file runs go to, when there is more than one.
  ExternalSort(std::function<std::unique_ptr<ScratchFile>()> scratch, Less less,
               std::size_t run_records, std::size_t merge_bytes)
      : scratch_(std::move(scratch)),
        less_(less),
        run_records_(run_records),
        merge_bytes_(merge_bytes) {
    run_.reserve(run_records_);
  }

  void Add(const T& item) {
    run_.push_back(item);
    if (run_.size() == run_records_) WriteRun();
  }

  // Gives every record, in order; once.
  template <typename Each>
  void ForEach(Each each) {
    std::stable_sort(run_.begin(), run_.end(), less_);
    if (runs_.empty()) {
      for (const T& item : run_) each(item);
      run_.clear();
      return;
    }
    WriteRun();
    std::vector<T>().swap(run_);
    // Each run read through its buffer; the least of their heads next, ties to the earlier run.
    const std::size_t per_run =
        std::max<std::size_t>(1, merge_bytes_ / sizeof(T) / std::max<std::size_t>(1, runs_.size()));
    struct Cursor {
      std::uint64_t next;  // the next record of the file to read
      std::uint64_t end;
      std::vector<T> buffer;
      std::size_t at = 0;
    };
    std::vector<Cursor> cursors;
    for (const auto& [first, count] : runs_) cursors.push_back({first, first + count, {}, 0});
    auto fill = [&](Cursor& cursor) {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(per_run, cursor.end - cursor.next));
      cursor.buffer.resize(count);
      cursor.at = 0;
      if (count == 0) return;
      file_->Read(cursor.next * sizeof(T), std::as_writable_bytes(std::span(cursor.buffer)));
      cursor.next += count;
    };
    for (Cursor& cursor : cursors) fill(cursor);
    // A heap of the runs by their heads: the least first, ties to the earlier run.
    auto after = [&](std::size_t a, std::size_t b) {
      const T& x = cursors[a].buffer[cursors[a].at];
      const T& y = cursors[b].buffer[cursors[b].at];
      if (less_(y, x)) return true;
      if (less_(x, y)) return false;
      return a > b;
    };
    std::vector<std::size_t> heap;
    for (std::size_t i = 0; i < cursors.size(); ++i) {
      if (!cursors[i].buffer.empty()) heap.push_back(i);
    }
    std::make_heap(heap.begin(), heap.end(), after);
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), after);
      Cursor& least = cursors[heap.back()];
      each(least.buffer[least.at]);
      if (++least.at == least.buffer.size()) fill(least);
      if (least.buffer.empty()) {
        heap.pop_back();
      } else {
        std::push_heap(heap.begin(), heap.end(), after);
      }
    }
  }

 private:
  void WriteRun() {
    if (run_.empty()) return;
    std::stable_sort(run_.begin(), run_.end(), less_);
    if (!file_) file_ = scratch_();
    file_->Write(written_ * sizeof(T), std::as_bytes(std::span(run_)));
    runs_.emplace_back(written_, run_.size());
    written_ += run_.size();
    run_.clear();
  }

  std::function<std::unique_ptr<ScratchFile>()> scratch_;
  Less less_;
  std::size_t run_records_;
  std::size_t merge_bytes_;
  std::vector<T> run_;
  std::unique_ptr<ScratchFile> file_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs_;  // first record, count
  std::uint64_t written_ = 0;
};

}  // namespace bbs
