#include "common/host/archive_child.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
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
// The child's exit codes when it does not end by the run's kill.
constexpr int kExitCannotConfine = 3;
constexpr int kExitOrphan = 4;
constexpr int kExitFailed = 5;  // what it serves threw

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "the archive reader's seccomp filter knows x86-64 and AArch64"
#endif

// The system calls the child may make on its connection alone.
constexpr long kOnConnection[] = {SYS_read,   SYS_write,   SYS_recvfrom,
                                  SYS_sendto, SYS_recvmsg, SYS_sendmsg};
// The system calls it may make at all else: memory, its own end, and what the C library does
// of itself (a futex, the clock, the signal mask while it aborts). Any other call fails with
// EPERM and does nothing.
constexpr long kFree[] = {SYS_brk,          SYS_mmap,           SYS_munmap, SYS_mremap,
                          SYS_madvise,      SYS_mprotect,       SYS_exit,   SYS_exit_group,
                          SYS_rt_sigreturn, SYS_rt_sigprocmask, SYS_futex,  SYS_clock_gettime,
                          SYS_getrandom,    SYS_gettid,         SYS_getpid};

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
#if defined(BBS_ADDRESS_SANITIZER)
  // The sanitizers test whether memory can be read by writing it to a pipe of their own, and
  // write their reports to standard error (left open for them): in these builds alone the
  // descriptor is not looked at, and pipes may be made and closed.
  for (long call : kOnConnection) jump_if(static_cast<std::uint32_t>(call), kAllow);
  for (long call : {SYS_pipe2, SYS_close}) jump_if(static_cast<std::uint32_t>(call), kAllow);
#else
  for (long call : kOnConnection) jump_if(static_cast<std::uint32_t>(call), kCheckFd);
#endif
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
    const std::size_t target = patch.target == kAllow  ? allow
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

// The messages themselves travel through memory both processes share, each side looking for the
// other's next message for a few microseconds before it sleeps: an archive's round trip then costs
// no system call and no wake-up while both are busy. A side that sleeps says so first, and is
// woken by one byte on the connection, which also tells the run when the child has ended.
struct Shared {
  std::atomic<std::uint32_t> run_count{0};  // messages the run has put in run_message
  std::atomic<std::uint32_t> child_count{0};
  std::atomic<std::uint32_t> run_sleeping{0};  // the run waits on the connection
  std::atomic<std::uint32_t> child_sleeping{0};
  std::atomic<std::uint32_t> run_size{0};
  std::atomic<std::uint32_t> child_size{0};
  alignas(64) std::byte run_message[kArchiveMessageMax];
  alignas(64) std::byte child_message[kArchiveMessageMax];
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// How long either side looks for the other's message before it sleeps; none on one processor,
// where looking only keeps the other from running.
constexpr std::int64_t kRunLookNanoseconds = 100'000;
constexpr std::int64_t kChildLookNanoseconds = 200'000;

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void Relax() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Looks for a change of count from seen for up to nanoseconds.
bool LookFor(const std::atomic<std::uint32_t>& count, std::uint32_t seen,
             std::int64_t nanoseconds) {
  if (count.load(std::memory_order_acquire) != seen) return true;
  if (nanoseconds <= 0) return false;
  const std::int64_t start = MonotonicNanoseconds();
  for (int turn = 1;; ++turn) {
    Relax();
    if (count.load(std::memory_order_acquire) != seen) return true;
    if (turn % 64 == 0 && MonotonicNanoseconds() - start > nanoseconds) return false;
  }
}

// Puts message in place for the other side, and wakes it when it sleeps.
int Post(int fd, std::span<const std::byte> message, std::byte* place,
         std::atomic<std::uint32_t>& size, std::atomic<std::uint32_t>& count,
         std::atomic<std::uint32_t>& other_sleeping) {
  if (message.size() > kArchiveMessageMax) return EMSGSIZE;
  if (!message.empty()) std::memcpy(place, message.data(), message.size());
  size.store(static_cast<std::uint32_t>(message.size()), std::memory_order_relaxed);
  count.fetch_add(1, std::memory_order_seq_cst);
  if (other_sleeping.exchange(0, std::memory_order_seq_cst) != 0) {
    const char wake = 'w';
    if (::send(fd, &wake, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN) return errno;
  }
  return 0;
}

// Takes the waiting wake-up bytes: false once the other side has closed the connection.
bool DrainWakes(int fd) {
  char bytes[64];
  for (;;) {
    ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got > 0) continue;
    if (got == 0) return false;
    return errno == EAGAIN || errno == EINTR;
  }
}

bool SeveralProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

class ChildEnd final : public ArchiveChildEnd {
 public:
  ChildEnd(Shared& shared, bool look) : shared_(shared), look_(look) {}

  int Receive(std::span<std::byte> buffer, std::size_t& size) override {
    const std::int64_t look = look_ ? kChildLookNanoseconds : 0;
    while (!LookFor(shared_.run_count, seen_, look)) {
      shared_.child_sleeping.store(1, std::memory_order_seq_cst);
      if (shared_.run_count.load(std::memory_order_seq_cst) != seen_) {
        shared_.child_sleeping.store(0, std::memory_order_relaxed);
        break;
      }
      char wake;
      ssize_t got = ::recv(kChildFd, &wake, 1, 0);
      if (got == 0) {
        size = 0;  // the run has closed the connection
        return 0;
      }
      if (got < 0 && errno != EINTR) return errno;
    }
    seen_ = shared_.run_count.load(std::memory_order_acquire);
    size = shared_.run_size.load(std::memory_order_relaxed);
    if (size > buffer.size() || size > kArchiveMessageMax) return EMSGSIZE;
    std::memcpy(buffer.data(), shared_.run_message, size);
    return 0;
  }
  int Send(std::span<const std::byte> message) override {
    return Post(kChildFd, message, shared_.child_message, shared_.child_size, shared_.child_count,
                shared_.run_sleeping);
  }

 private:
  Shared& shared_;
  bool look_;
  std::uint32_t seen_ = 0;
};

// The child: nothing of the run's is left to it but its connection, it cannot outlive the run,
// the run's signals are the run's, and its limits are set before it reads a byte of an archive.
[[noreturn]] void RunChild(int fd, pid_t parent, Shared& shared, bool look, ArchiveServe serve) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(kExitOrphan);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
    ::sigaction(signal, &ignore, nullptr);
  struct sigaction fatal {};
  fatal.sa_handler = SIG_DFL;
  sigemptyset(&fatal.sa_mask);
  ::sigaction(SIGXCPU, &fatal, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (fd != kChildFd && ::dup2(fd, kChildFd) < 0) ::_exit(kExitCannotConfine);
#if defined(BBS_ADDRESS_SANITIZER)
  ::close_range(0, STDERR_FILENO - 1, 0);
#else
  ::close_range(0, kChildFd - 1, 0);
#endif
  ::close_range(kChildFd + 1, ~0U, 0);
  ::tzset();  // the zone read now, while files can still be opened
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // What it may map beyond what it holds now (under AddressSanitizer, beyond the terabytes it
  // reserved at its start, which it maps its heap into).
  const std::uint64_t space = AddressSpaceBytes();
  if (space == 0) ::_exit(kExitCannotConfine);
  const rlimit memory{space + kArchiveMemoryMax, space + kArchiveMemoryMax};
  if (::setrlimit(RLIMIT_AS, &memory) != 0) ::_exit(kExitCannotConfine);
  std::vector<sock_filter> filter = ChildFilter();
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    ::_exit(kExitCannotConfine);
  }
  ChildEnd end(shared, look);
  // Nothing thrown may leave here: above this frame is the run's own code, in the child's copy.
  try {
    serve(end);
  } catch (...) {
    ::_exit(kExitFailed);
  }
  ::_exit(0);
}

class PosixArchiveChild final : public ArchiveChild {
 public:
  explicit PosixArchiveChild(ArchiveServe serve) : serve_(serve) {}
  ~PosixArchiveChild() override { Stop(); }
  PosixArchiveChild(const PosixArchiveChild&) = delete;
  PosixArchiveChild& operator=(const PosixArchiveChild&) = delete;

  int Start() override {
    if (pid_ > 0) return 0;
    void* memory =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return errno;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
      const int error = errno;
      ::munmap(memory, sizeof(Shared));
      return error;
    }
    shared_ = new (memory) Shared;
    seen_ = 0;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      const int error = errno;
      ::close(ends[0]);
      ::close(ends[1]);
      Unmap();
      return error;
    }
    if (pid == 0) RunChild(ends[1], parent, *shared_, look_, serve_);
    ::close(ends[1]);
    fd_ = ends[0];
    pid_ = pid;
    have_cpu_clock_ = ::clock_getcpuclockid(pid_, &cpu_clock_) == 0;
    rlimit cpu{};
    if (::prlimit(pid_, RLIMIT_CPU, nullptr, &cpu) == 0) cpu_hard_ = cpu.rlim_max;
    cpu_soft_ = RLIM_INFINITY;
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
    if (soft == cpu_soft_) return;  // as it stands
    const rlimit cpu{soft, cpu_hard_};
    if (::prlimit(pid_, RLIMIT_CPU, &cpu, nullptr) == 0) cpu_soft_ = soft;
  }

  int Send(std::span<const std::byte> message) override {
    if (fd_ < 0) return EPIPE;
    return Post(fd_, message, shared_->run_message, shared_->run_size, shared_->run_count,
                shared_->child_sleeping);
  }

  Wait Receive(std::span<std::byte> buffer, std::size_t& size, int milliseconds) override {
    if (fd_ < 0) return Wait::kGone;
    if (left_ns_ <= 0) return Wait::kOverTime;
    const std::int64_t start = MonotonicNanoseconds();
    // The time this wait counts against the archive: at most what it was allowed to take, so
    // that a run stopped meanwhile (Ctrl-Z) does not find the archive over its time on waking.
    const std::int64_t allowed_ns =
        static_cast<std::int64_t>(milliseconds) * 1'000'000 + kRunLookNanoseconds + 1'000'000;
    auto count_time = [&] { left_ns_ -= std::min(MonotonicNanoseconds() - start, allowed_ns); };
    const std::atomic<std::uint32_t>& count = shared_->child_count;
    if (!LookFor(count, seen_, look_ ? kRunLookNanoseconds : 0)) {
      shared_->run_sleeping.store(1, std::memory_order_seq_cst);
      if (count.load(std::memory_order_seq_cst) == seen_) {
        const std::int64_t wait_ns =
            std::min<std::int64_t>(left_ns_ - (MonotonicNanoseconds() - start),
                                   static_cast<std::int64_t>(milliseconds) * 1'000'000);
        pollfd ready{fd_, POLLIN, 0};
        const int polled =
            ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(wait_ns, 0) / 1'000'000 + 1));
        const int poll_error = errno;
        count_time();
        if (polled < 0) return poll_error == EINTR ? Wait::kNothing : Wait::kGone;
        // A message posted just before the child ended is still its message.
        const bool ended = polled > 0 && (!DrainWakes(fd_) || (ready.revents & POLLHUP) != 0);
        if (count.load(std::memory_order_acquire) == seen_) {
          if (ended || (ready.revents & POLLERR) != 0) return Wait::kGone;
          return left_ns_ <= 0 ? Wait::kOverTime : Wait::kNothing;
        }
      } else {
        count_time();
      }
      shared_->run_sleeping.store(0, std::memory_order_relaxed);
    } else {
      count_time();
    }
    seen_ = count.load(std::memory_order_acquire);
    // The child's size is read once and bounded; what it writes meanwhile lands in this copy
    // at worst, and the copy is what the run decodes.
    size = shared_->child_size.load(std::memory_order_relaxed);
    if (size == 0 || size > buffer.size() || size > kArchiveMessageMax) return Wait::kGone;
    std::memcpy(buffer.data(), shared_->child_message, size);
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
    Unmap();
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) return End::kOverTime;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExitCannotConfine) {
      return End::kCannotConfine;
    }
    return End::kStopped;
  }

 private:
  void Unmap() {
    if (shared_ == nullptr) return;
    shared_->~Shared();
    ::munmap(shared_, sizeof(Shared));
    shared_ = nullptr;
  }

  ArchiveServe serve_;
  const bool look_ = SeveralProcessors();
  Shared* shared_ = nullptr;
  std::uint32_t seen_ = 0;  // the child's messages taken
  pid_t pid_ = -1;
  int fd_ = -1;
  clockid_t cpu_clock_{};
  bool have_cpu_clock_ = false;
  rlim_t cpu_hard_ = RLIM_INFINITY;
  rlim_t cpu_soft_ = RLIM_INFINITY;  // the limit last set
  std::int64_t left_ns_ = 0;
};

}  // namespace

std::unique_ptr<ArchiveChild> MakeArchiveChild(ArchiveServe serve) {
  return std::make_unique<PosixArchiveChild>(serve);
}

}  // namespace bbs
