#pragma once

// A file the host opened, closed when its owner is done with it: by Close, which answers how
// the close went, or else when the object goes, on whatever path (a failure or a run's end
// thrown through it among them), the close's answer then unheard. Move-only, so that a handle
// has one owner and is closed once. A layer over the Host's handles: every call it makes is the
// Host's own, one for one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "common/host/host.h"

namespace bbs {

class HostFile {
 public:
  // No file.
  HostFile() = default;
  // Opens path (Host::Open): open when error() is 0, else error() is the host's errno.
  HostFile(Host& host, const std::string& path, OpenMode mode) : host_(&host) {
    int handle = -1;
    error_ = host.Open(path, mode, handle);
    if (error_ == 0) handle_ = handle;
  }
  // Owns a handle the host gave (Host::Open, Host::TryLock).
  HostFile(Host& host, int handle) : host_(&host), handle_(handle) {}

  HostFile(HostFile&& other) noexcept
      : host_(other.host_),
        handle_(std::exchange(other.handle_, -1)),
        error_(std::exchange(other.error_, 0)) {}
  // The file this one held is closed first.
  HostFile& operator=(HostFile&& other) noexcept {
    if (this != &other) {
      Close();
      host_ = other.host_;
      handle_ = std::exchange(other.handle_, -1);
      error_ = std::exchange(other.error_, 0);
    }
    return *this;
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  ~HostFile() { Close(); }

  bool is_open() const { return handle_ >= 0; }
  // The host's handle, -1 when no file is open: for the Host's calls this object has not.
  int handle() const { return handle_; }
  // Why the opening constructor opened nothing: the host's errno, or 0.
  int error() const { return error_; }

  // Closes the file now: 0 or the host's errno. The handle is gone either way; with no file
  // open, nothing is asked of the host and the answer is 0.
  int Close() {
    if (handle_ < 0) return 0;
    return host_->Close(std::exchange(handle_, -1));
  }

  // The Host's calls on this file, as Host has them.
  int Read(std::uint64_t offset, std::span<std::byte> buffer, std::size_t& count) {
    return host_->Read(handle_, offset, buffer, count);
  }
  int Write(std::uint64_t offset, std::span<const std::byte> data, std::size_t& count) {
    return host_->Write(handle_, offset, data, count);
  }
  int Size(std::uint64_t& size) { return host_->FileSize(handle_, size); }
  int Identify(HostFileInfo& info) { return host_->Identify(handle_, info); }
  int Truncate(std::uint64_t size) { return host_->Truncate(handle_, size); }
  int Sync() { return host_->Sync(handle_); }
  void StartWriteBack(std::uint64_t offset, std::uint64_t length) {
    host_->StartWriteBack(handle_, offset, length);
  }

 private:
  Host* host_ = nullptr;
  int handle_ = -1;
  int error_ = 0;
};

}  // namespace bbs
