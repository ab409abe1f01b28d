#include "common/run/posix_platform.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "common/host/host.h"
#include "common/run/run_end.h"

namespace bbs {
namespace {

volatile std::sig_atomic_t g_break = 0;
volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnInterrupt(int) { g_break = 1; }
extern "C" void OnStop(int signal) {
  if (g_stop == 0) g_stop = signal;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

// The controlling terminal when there is one, else standard error.
class TerminalSink final : public ConsoleSink {
 public:
  TerminalSink() {
    fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) fd_ = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    owned_ = fd_ >= 0;
    if (!owned_) fd_ = STDERR_FILENO;
    terminal_ = ::isatty(fd_) == 1;
  }
  ~TerminalSink() override {
    if (owned_) ::close(fd_);
  }
  bool IsTerminal() const override { return terminal_; }
  int Write(std::string_view bytes) override { return WriteAll(fd_, bytes); }
  void DiscardInput() override {
    if (terminal_) ::tcflush(fd_, TCIFLUSH);
  }

 private:
  int fd_ = -1;
  bool owned_ = false;
  bool terminal_ = false;
};

class StandardOutputSink final : public OutputSink {
 public:
  int Write(std::string_view bytes) override { return WriteAll(STDOUT_FILENO, bytes); }
};

}  // namespace

int RunOnHost(int argc, char** argv, ProgramRun run) {
  PosixHost host;
  return RunOnHost(argc, argv, run, host);
}

int RunOnHost(int argc, char** argv, ProgramRun run, Host& host) {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a record being written is written whole
  ::sigaction(SIGINT, &action, nullptr);
  // A shutdown or a closed terminal: the base in progress is put back, then the process ends by
  // the same signal.
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGHUP, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Without TZ, the C library looks at /etc/localtime again at every conversion of a local
  // time: once per entry for its date, and once per member of an archive read with --diz. The
  // same zone named once is read once.
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);

  int exit_code;
  {
    TerminalSink console;
    StandardOutputSink standard_output;
    Platform platform{host, console, standard_output, &g_break, &g_stop};
    Arguments arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    exit_code = run(platform, arguments);
  }
  if (int signal = g_stop; signal != 0 && exit_code == kExitSignalBase + signal) {
    std::signal(signal, SIG_DFL);
    ::raise(signal);
  }
  return exit_code;
}

}  // namespace bbs
