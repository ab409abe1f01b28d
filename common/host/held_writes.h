#pragma once

// The order in which held-back writes reach the disk. A record file (record_file.h) holds back
// a run of its writes to make them in one go; several files may hold writes at once (an
// importer's EXTENDED.DAT and .DIR file), and they are always written out together, in the
// order the files were opened: a file whose records others point at is opened first
// (EXTENDED.DAT before any .DIR file), so an extended record is on disk before any entry that
// names it. When writing out one file fails, what the files opened after it hold is dropped
// unwritten (it may point at the records that failed), and the failure ends the run.

#include <string>
#include <string_view>
#include <vector>

namespace bbs {

// A file's held-back writes.
class PendingWrites {
 public:
  // Writes them out (Release follows); a failure ends the run at the location of the writes.
  virtual void FlushPendingWrites() = 0;
  // Forgets them unwritten: writing out another file's records failed and the run ends there.
  virtual void DropPendingWrites() = 0;

 protected:
  ~PendingWrites() = default;
};

class HeldWrites {
 public:
  // file has just been opened (again): it comes after every file opened before. host_path
  // names its file for Holds, and outlives its place.
  void Opened(PendingWrites* file, const std::string& host_path);
  // file is gone: it holds nothing and has no place any more.
  void Gone(PendingWrites* file);
  // file now holds writes, or holds none any more.
  void Hold(PendingWrites* file);
  void Release(PendingWrites* file);

  bool empty() const { return holding_ == 0; }
  // Whether the file at host_path holds writes (its size on disk is not yet its size).
  bool Holds(std::string_view host_path) const;
  // Every file's held writes written out, in the files' order.
  void WriteOut();

 private:
  struct Place {
    PendingWrites* file;
    const std::string* host_path;
    bool holding;
  };
  Place* Find(PendingWrites* file);

  std::vector<Place> places_;  // in the order the files were opened
  std::size_t holding_ = 0;
};

}  // namespace bbs
