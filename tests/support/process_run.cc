#include "tests/support/process_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace bbs::testing {
namespace {

// The pointers lead into texts, which must outlive them and stay unchanged; execve finds the end
// of the list by the closing null.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> ChildEnvironment(const ProcessOptions& options) {
  std::map<std::string, std::string> env;
  // A clean environment: only what the programs may look at, and what the test adds. No
  // locale: a test that shows the console in UTF-8 says so.
  for (const char* name : {"PATH", "HOME"}) {
    if (const char* value = ::getenv(name)) env[name] = value;
  }
  env["TERM"] = "xterm";
  // Later steps win: the test's values replace the defaults above, and unset_env then removes a
  // name wherever it came from.
  for (const auto& [name, value] : options.env) env[name] = value;
  for (const std::string& name : options.unset_env) env.erase(name);
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

// The socket a held program reports to (held/held_main.cc): one in the abstract namespace, so
// that nothing is left on disk.
class HoldSocket {
 public:
  HoldSocket() {
    static std::atomic<int> next = 0;
    // The process id keeps names apart between test processes running at once, the counter within
    // one process.
    name_ = "@bbs-hold-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name_.data(), name_.size());
    // A leading zero byte is what puts the name in the abstract namespace. The '@' stands in for
    // it in name_, since an environment variable cannot hold a zero byte.
    address.sun_path[0] = '\0';
    // Counts just the bytes of the name: in the abstract namespace trailing zeros would be part of
    // it, so passing the full structure size would bind a different name.
    socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 1) != 0) {
      throw std::runtime_error("cannot make the hold socket");
    }
  }
  ~HoldSocket() {
    if (connection_ >= 0) ::close(connection_);
    if (fd_ >= 0) ::close(fd_);
  }
  HoldSocket(const HoldSocket&) = delete;
  HoldSocket& operator=(const HoldSocket&) = delete;
  const std::string& name() const { return name_; }
  // The listening socket until the program has connected, then the connection until it ends.
  int PollFd() const { return connection_ >= 0 ? connection_ : (accepted_ ? -1 : fd_); }
  // The program has connected: its message is read.
  void Accept() {
    connection_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Set even when accept4 fails, so that PollFd gives -1 from then on instead of offering the
    // listening socket again.
    accepted_ = true;
    if (connection_ < 0) return;
    char c;
    // Reads a byte at a time up to the newline that ends the message, or until the connection
    // ends.
    while (::read(connection_, &c, 1) == 1 && c != '\n') {
    }
  }
  void Release() {
    if (connection_ >= 0 && ::write(connection_, "g", 1) != 1) Close();
  }
  // The program has gone on (its end of the connection is closed).
  void Close() {
    if (connection_ >= 0) ::close(connection_);
    // With accepted_ still true, PollFd now gives -1, which takes the socket out of the poll.
    connection_ = -1;
  }
  bool accepted() const { return accepted_; }

 private:
  std::string name_;
  int fd_ = -1;
  int connection_ = -1;
  bool accepted_ = false;
};

std::map<std::string, int> ReadCalls(const std::string& path) {
  // Stays empty when the file is missing or empty; a kind listed twice keeps its last count.
  std::map<std::string, int> calls;
  std::ifstream in(path);
  std::string kind;
  int count;
  while (in >> kind >> count) calls[kind] = count;
  return calls;
}

}  // namespace

std::string ProgramPath(const std::string& name) { return std::string(BBS_BIN_DIR) + "/" + name; }

std::string HeldProgramPath(const std::string& name) {
  return std::string(BBS_HELD_BIN_DIR) + "/" + name;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  ProcessOptions with_test_env = options;
  std::optional<HoldSocket> hold;
  if (!options.hold_at.empty()) {
    hold.emplace();
    with_test_env.env["BBS_TEST_HOLD"] = options.hold_at;
    with_test_env.env["BBS_TEST_HOLD_SOCKET"] = hold->name();
    if (options.clock_step_after_hold_ms > 0) {
      with_test_env.env["BBS_TEST_CLOCK_STEP"] = std::to_string(options.clock_step_after_hold_ms);
    }
  }
  std::string calls_path;
  if (options.count_calls) {
    char name[] = "/tmp/bbs-calls-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    calls_path = name;
    with_test_env.env["BBS_TEST_CALLS"] = calls_path;
  }
  std::vector<std::string> env_text = ChildEnvironment(with_test_env);

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  int master = -1;
  pid_t pid;
  if (options.terminal) {
    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    pid = ::forkpty(&master, nullptr, nullptr, &size);
  } else {
    pid = ::fork();
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (!options.terminal) {
      ::setsid();  // no controlling terminal at all
      int null_in = ::open("/dev/null", O_RDONLY);
      ::dup2(null_in, STDIN_FILENO);
      ::dup2(err_pipe[1], STDERR_FILENO);
    }
    ::dup2(out_pipe[1], STDOUT_FILENO);
    if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv = CStrings(argv_text);
    std::vector<char*> envp = CStrings(env_text);
    ::execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  ProcessResult result;
  int console_fd = options.terminal ? master : err_pipe[0];
  bool console_open = true;
  bool output_open = true;
  bool callback_done = !options.on_output;
  int status = 0;
  bool reaped = false;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buffer[65536];
  while (console_open || output_open) {
    auto now = std::chrono::steady_clock::now();
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    auto wait = std::min<std::chrono::microseconds>(left, std::chrono::milliseconds(100));
    timespec wait_spec{static_cast<time_t>(wait.count() / 1000000),
                       static_cast<long>(wait.count() % 1000000) * 1000};
    pollfd fds[3] = {{console_open ? console_fd : -1, POLLIN, 0},
                     {output_open ? out_pipe[0] : -1, POLLIN, 0},
                     {hold ? hold->PollFd() : -1, POLLIN, 0}};
    int ready = ::ppoll(fds, 3, &wait_spec, nullptr);
    if (ready < 0 && errno != EINTR) break;
    if (hold && fds[2].fd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!hold->accepted()) {
        hold->Accept();
        result.held = true;
        if (!options.on_hold || options.on_hold(master, pid)) hold->Release();
      } else {
        hold->Close();  // the program went on
      }
    }
    if (console_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t got = ::read(console_fd, buffer, sizeof buffer);
      if (got <= 0) {
        console_open = false;  // EIO on the master once the child has gone
      } else {
        result.console.append(buffer, static_cast<std::size_t>(got));
        if (!callback_done) callback_done = options.on_output(result.console, master, pid);
      }
    }
    if (output_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t got = ::read(out_pipe[0], buffer, sizeof buffer);
      if (got <= 0) {
        output_open = false;
      } else {
        result.standard_output.append(buffer, static_cast<std::size_t>(got));
      }
    }
    // The master only reports the end once every holder of the slave is gone; a finished
    // child with nothing left to read ends the loop too.
    if (options.terminal && console_open && ::waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      while (true) {
        ssize_t got = ::read(console_fd, buffer, sizeof buffer);
        if (got <= 0) break;
        result.console.append(buffer, static_cast<std::size_t>(got));
      }
      console_open = false;
      while (output_open) {
        ssize_t got = ::read(out_pipe[0], buffer, sizeof buffer);
        if (got <= 0) break;
        result.standard_output.append(buffer, static_cast<std::size_t>(got));
      }
      output_open = false;
    }
  }
  if (!reaped) ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (master >= 0) ::close(master);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  if (!calls_path.empty()) {
    result.calls = ReadCalls(calls_path);
    std::remove(calls_path.c_str());
  }
  return result;
}

std::string PlainText(const std::string& console) {
  std::string plain;
  for (std::size_t i = 0; i < console.size(); ++i) {
    if (console[i] == '\x1b' && i + 1 < console.size() && console[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < console.size() && !(console[end] >= '@' && console[end] <= '~')) ++end;
      // Leaves i on the sequence's final byte, which the loop's own step then passes: ESC [1;31mHi
      // becomes Hi. A sequence cut off by the end of the text is dropped whole.
      i = end;
      continue;
    }
    // Drops a carriage return only when a newline follows; a lone one stays in the text.
    if (console[i] == '\r' && i + 1 < console.size() && console[i + 1] == '\n') continue;
    plain.push_back(console[i]);
  }
  return plain;
}

std::vector<std::string> WithData(const std::vector<std::string>& arguments,
                                  const std::string& data) {
  std::vector<std::string> out;
  // Only an argument that is exactly DATA is replaced; one that merely contains it is kept.
  for (const std::string& argument : arguments) out.push_back(argument == "DATA" ? data : argument);
  return out;
}

}  // namespace bbs::testing
