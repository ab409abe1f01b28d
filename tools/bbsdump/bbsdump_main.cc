// bbsdump: shows the records of a BBS data file (FBASES.DAT, a .DIR file, EXTENDED.DAT or
// USERS.DAT), one per line, as a table or as JSON lines, or a file base as a FILES.BBS
// listing. It only reads. Damaged records are shown with what is wrong with them; nothing in a
// file makes it stop early.

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/host/host.h"
#include "tools/bbsdump/dump_run.h"

namespace bbs {
namespace {

// A file descriptor written whole. bbsdump leaves the signals as it finds them: a reader that
// goes away (bbsdump | head) ends it, as it ends any filter.
class DescriptorSink final : public ConsoleSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  int Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return 0;
  }
  bool IsTerminal() const override { return false; }
  void DiscardInput() override {}

 private:
  int fd_;
};

}  // namespace
}  // namespace bbs

int main(int argc, char** argv) {
  bbs::PosixHost host;
  bbs::DescriptorSink standard_error(STDERR_FILENO);
  bbs::DescriptorSink standard_output(STDOUT_FILENO);
  bbs::Platform platform{host, standard_error, standard_output, nullptr};
  return bbs::RunBbsdump(platform, bbs::Arguments(argv + (argc > 0 ? 1 : 0), argv + argc));
}
