#include "common/host/archive_child.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define BBS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BBS_ADDRESS_SANITIZER 1
#endif
#endif

namespace bbs {
namespace {

// The child's connection to the run, at a number of its own once every other descriptor is
// closed.
constexpr int kChildFd = 3;
// Exit codes of a child that never served.
constexpr int kExitCannotConfine = 3;
constexpr int kExitOrphan = 4;

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "the archive reader's seccomp filter knows x86-64 and AArch64"
#endif

// The system calls the child may make on its connection alone.
constexpr long kOnConnection[] = {SYS_read, SYS_write, SYS_recvfrom, SYS_sendto, SYS_recvmsg,
                                  SYS_sendmsg};
// The system calls it may make at all else: memory, its own end, and what the C library does
// of itself (a futex, the clock, the signal mask while it aborts). Any other call fails with
// EPERM and does nothing.
constexpr long kFree[] = {SYS_brk,           SYS_mmap,          SYS_munmap,     SYS_mremap,
                          SYS_madvise,       SYS_mprotect,      SYS_exit,       SYS_exit_group,
                          SYS_rt_sigreturn,  SYS_rt_sigprocmask, SYS_futex,     SYS_clock_gettime,
                          SYS_getrandom,     SYS_gettid,        SYS_getpid};

// The filter, built by hand: the architecture first (a call made through another one's
// numbers ends the process), then the call's number, and for a call on a descriptor that the
// descriptor is the connection.
std::vector<sock_filter> ChildFilter() {
  std::vector<sock_filter> program;
  auto statement = [&](std::uint16_t code, std::uint32_t k) {
    program.push_back(BPF_STMT(code, k));
  };
  // Jumps whose targets are patched once the program is laid out.
  enum Target : std::uint8_t { kAllow, kDeny, kCheckFd };
  struct Patch {
    std::size_t at;
    Target target;
  };
  std::vector<Patch> patches;
  auto jump_if = [&](std::uint32_t k, Target target) {
    patches.push_back({program.size(), target});
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 0));
  };
  statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
  statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  for (long call : kOnConnection) jump_if(static_cast<std::uint32_t>(call), kCheckFd);
  for (long call : kFree) jump_if(static_cast<std::uint32_t>(call), kAllow);
  const std::size_t deny = program.size();
  statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
  // The descriptor: the whole 64-bit argument, high half 0 and low half the connection.
  const std::size_t check_fd = program.size();
  statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0]) + 4);
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2));
  statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0]));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kChildFd, 1, 0));
  statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
  const std::size_t allow = program.size();
  statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  for (const Patch& patch : patches) {
    const std::size_t target = patch.target == kAllow ? allow
                               : patch.target == kDeny ? deny
                                                       : check_fd;
    program[patch.at].jt = static_cast<std::uint8_t>(target - patch.at - 1);
  }
  return program;
}

// The child's address space now, from /proc/self/statm; 0 when it cannot be read.
std::uint64_t AddressSpaceBytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long pages = 0;
  const bool read = std::fscanf(file, "%llu", &pages) == 1;
  std::fclose(file);
  return read ? pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

class ChildEnd final : public ArchiveChildEnd {
 public:
  int Receive(std::span<std::byte> buffer, std::size_t& size) override {
    for (;;) {
      ssize_t got = ::recv(kChildFd, buffer.data(), buffer.size(), MSG_TRUNC);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno;
      if (static_cast<std::size_t>(got) > buffer.size()) return EMSGSIZE;
      size = static_cast<std::size_t>(got);
      return 0;
    }
  }
  int Send(std::span<const std::byte> message) override {
    for (;;) {
      ssize_t put = ::send(kChildFd, message.data(), message.size(), MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      return static_cast<std::size_t>(put) == message.size() ? 0 : EMSGSIZE;
    }
  }
};

// The child: nothing of the run's is left to it but its connection, it cannot outlive the run,
// the run's signals are the run's, and its limits are set before it reads a byte of an archive.
[[noreturn]] void RunChild(int fd, pid_t parent, ArchiveServe serve) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(kExitOrphan);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(signal, &ignore, nullptr);
  struct sigaction fatal {};
  fatal.sa_handler = SIG_DFL;
  sigemptyset(&fatal.sa_mask);
  ::sigaction(SIGXCPU, &fatal, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (fd != kChildFd && ::dup2(fd, kChildFd) < 0) ::_exit(kExitCannotConfine);
  ::close_range(0, kChildFd - 1, 0);
  ::close_range(kChildFd + 1, ~0U, 0);
  ::tzset();  // the zone read now, while files can still be opened
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
#if !defined(BBS_ADDRESS_SANITIZER)
  // AddressSanitizer reserves terabytes of address space of its own: under it the memory limit
  // is left off, and the time limit still holds.
  const std::uint64_t space = AddressSpaceBytes();
  if (space == 0) ::_exit(kExitCannotConfine);
  const rlimit memory{space + kArchiveMemoryMax, space + kArchiveMemoryMax};
  if (::setrlimit(RLIMIT_AS, &memory) != 0) ::_exit(kExitCannotConfine);
#endif
  std::vector<sock_filter> filter = ChildFilter();
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    ::_exit(kExitCannotConfine);
  }
  ChildEnd end;
  serve(end);
  ::_exit(0);
}

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class PosixArchiveChild final : public ArchiveChild {
 public:
  explicit PosixArchiveChild(ArchiveServe serve) : serve_(serve) {}
  ~PosixArchiveChild() override { Stop(); }
  PosixArchiveChild(const PosixArchiveChild&) = delete;
  PosixArchiveChild& operator=(const PosixArchiveChild&) = delete;

  int Start() override {
    if (pid_ > 0) return 0;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return errno;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      const int error = errno;
      ::close(ends[0]);
      ::close(ends[1]);
      return error;
    }
    if (pid == 0) RunChild(ends[1], parent, serve_);
    ::close(ends[1]);
    fd_ = ends[0];
    pid_ = pid;
    have_cpu_clock_ = ::clock_getcpuclockid(pid_, &cpu_clock_) == 0;
    rlimit cpu{};
    if (::prlimit(pid_, RLIMIT_CPU, nullptr, &cpu) == 0) cpu_hard_ = cpu.rlim_max;
    return 0;
  }

  void BeginArchive() override {
    left_ns_ = static_cast<std::int64_t>(kArchiveWorkMilliseconds) * 1'000'000;
    if (pid_ <= 0 || !have_cpu_clock_) return;
    // The processor time it has used, and one second more (to the second, as the kernel counts
    // it): the time the run waits for it ends the archive first, unless the run cannot wait.
    timespec used{};
    if (::clock_gettime(cpu_clock_, &used) != 0) return;
    rlim_t soft = static_cast<rlim_t>(used.tv_sec) + 2;
    if (cpu_hard_ != RLIM_INFINITY) soft = std::min(soft, cpu_hard_);
    const rlimit cpu{soft, cpu_hard_};
    ::prlimit(pid_, RLIMIT_CPU, &cpu, nullptr);
  }

  int Send(std::span<const std::byte> message) override {
    if (fd_ < 0) return EPIPE;
    for (;;) {
      ssize_t put = ::send(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      return static_cast<std::size_t>(put) == message.size() ? 0 : EMSGSIZE;
    }
  }

  Wait Receive(std::span<std::byte> buffer, std::size_t& size, int milliseconds) override {
    if (fd_ < 0) return Wait::kGone;
    if (left_ns_ <= 0) return Wait::kOverTime;
    const std::int64_t wait_ns =
        std::min<std::int64_t>(left_ns_, static_cast<std::int64_t>(milliseconds) * 1'000'000);
    pollfd ready{fd_, POLLIN, 0};
    const std::int64_t start = MonotonicNanoseconds();
    const int polled = ::poll(&ready, 1, static_cast<int>((wait_ns + 999'999) / 1'000'000));
    const int poll_error = errno;
    left_ns_ -= MonotonicNanoseconds() - start;
    if (polled < 0) return poll_error == EINTR ? Wait::kNothing : Wait::kGone;
    if (polled == 0) return left_ns_ <= 0 ? Wait::kOverTime : Wait::kNothing;
    ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0) return errno == EINTR || errno == EAGAIN ? Wait::kNothing : Wait::kGone;
    // No message is empty: nothing read is the end of the connection.
    if (got == 0 || static_cast<std::size_t>(got) > buffer.size()) return Wait::kGone;
    size = static_cast<std::size_t>(got);
    return Wait::kMessage;
  }

  End Stop() override {
    if (pid_ <= 0) return End::kNeverStarted;
    // A child that has ended keeps the status it ended with; one still running is killed.
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(fd_);
    fd_ = -1;
    pid_ = -1;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) return End::kOverTime;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExitCannotConfine) {
      return End::kCannotConfine;
    }
    return End::kStopped;
  }

 private:
  ArchiveServe serve_;
  pid_t pid_ = -1;
  int fd_ = -1;
  clockid_t cpu_clock_{};
  bool have_cpu_clock_ = false;
  rlim_t cpu_hard_ = RLIM_INFINITY;
  std::int64_t left_ns_ = 0;
};

}  // namespace

std::unique_ptr<ArchiveChild> MakeArchiveChild(ArchiveServe serve) {
  return std::make_unique<PosixArchiveChild>(serve);
}

}  // namespace bbs
