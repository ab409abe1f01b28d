// A program as the tests that need a moment of a run start it: the same run on the real host,
// seen through a FaultHost with no rules, whose hook can hold the run just before a chosen file
// operation until the test lets it go on. The moment is then certain on any machine, however
// fast or loaded, instead of a guess at the time a run takes. Only the tests build this; the
// installed programs have no such hold.
//
// The environment names the hold (process_run.h starts these programs with it):
//   BBS_TEST_HOLD         "KIND NTH [TEXT]": the NTH call (from 1) of that kind (list, stat,
//                         open, read, write, size, truncate, close, remove, opendir, any, or
//                         pause: a wait between two tries of the lock) whose path holds TEXT
//   BBS_TEST_HOLD_SOCKET  a Unix socket ("@name" for one in the abstract namespace) the test
//                         listens on
//   BBS_TEST_CALLS        a file that gets the number of calls of every kind made by the run
//   BBS_TEST_CLOCK_STEP   milliseconds: once the run goes on from its hold, each reading of its
//                         clock is that much later than the one before
// At the hold the program connects to the socket, sends "held N\n" (N the call's number among
// all calls) and waits until a byte comes, the test closes the connection, or a signal is caught
// (a SIGINT, SIGTERM or SIGHUP sent at the hold takes effect before the call).

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "common/host/host.h"
#include "common/run/posix_platform.h"
#include "tests/support/fault_host.h"

#if defined(BBS_HELD_SHELVER)
#include "shelver/shelver.h"
#define BBS_HELD_RUN bbs::RunShelver
#elif defined(BBS_HELD_PACKER)
#include "packer/packer.h"
#define BBS_HELD_RUN bbs::RunPacker
#elif defined(BBS_HELD_ROMFILER)
#include "importers/romfiler.h"
#define BBS_HELD_RUN bbs::RunRomfiler
#else
#include "importers/echofiler.h"
#define BBS_HELD_RUN bbs::RunEchofiler
#endif

namespace bbs::testing {
namespace {

struct HoldRequest {
  bool any = true;
  HostOp op = HostOp::kList;
  int nth = 0;  // 0: no hold
  std::string text;
};

bool OpNamed(const std::string& name, HostOp& op) {
  for (const HostOpName& entry : kHostOpNames) {
    if (name == entry.name) {
      op = entry.op;
      return true;
    }
  }
  return false;
}

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "held program: %s\n", what);
  std::_Exit(125);
}

HoldRequest ReadHoldRequest() {
  HoldRequest hold;
  const char* text = std::getenv("BBS_TEST_HOLD");
  if (text == nullptr) return hold;
  std::istringstream words(text);
  std::string kind;
  words >> kind >> hold.nth >> hold.text;
  hold.any = kind == "any";
  if (!hold.any && !OpNamed(kind, hold.op)) Broken("unknown kind in BBS_TEST_HOLD");
  if (hold.nth < 1) Broken("no call number in BBS_TEST_HOLD");
  return hold;
}

void Hold(int call) {
  const char* name = std::getenv("BBS_TEST_HOLD_SOCKET");
  if (name == nullptr) Broken("BBS_TEST_HOLD without BBS_TEST_HOLD_SOCKET");
  // The stop signals wait until the hold has begun, so that one sent at the hold ends it.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
  ::sigprocmask(SIG_BLOCK, &stops, &before);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::size_t length = std::strlen(name);
  if (fd < 0 || length == 0 || length >= sizeof address.sun_path) Broken("no socket");
  std::memcpy(address.sun_path, name, length);
  if (name[0] == '@') address.sun_path[0] = '\0';
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    Broken("cannot reach the test's socket");
  }
  std::string message = "held " + std::to_string(call) + "\n";
  if (::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
    Broken("cannot write to the test's socket");
  }
  pollfd wait{fd, POLLIN, 0};
  // A byte or the end of the connection lets the run go on; so does a signal caught (EINTR).
  while (::ppoll(&wait, 1, nullptr, &before) < 0 && errno != EINTR) {
  }
  ::close(fd);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void WriteCalls(const FaultHost& host) {
  const char* path = std::getenv("BBS_TEST_CALLS");
  if (path == nullptr) return;
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) Broken("cannot write BBS_TEST_CALLS");
  std::fprintf(file, "any %d\n", host.total_calls());
  for (const HostOpName& entry : kHostOpNames) {
    std::fprintf(file, "%s %d\n", entry.name, host.calls(entry.op));
  }
  std::fclose(file);
}

FaultHost* g_host = nullptr;

// The program's run, its calls written out as it ends: before a stop signal ends the process.
int RunAndCount(bbs::Platform& platform, const bbs::Arguments& arguments) {
  const int exit_code = BBS_HELD_RUN(platform, arguments);
  WriteCalls(*g_host);
  return exit_code;
}

}  // namespace
}  // namespace bbs::testing

int main(int argc, char** argv) {
  using namespace bbs::testing;
  bbs::PosixHost real;
  FaultHost host(real);
  const HoldRequest hold = ReadHoldRequest();
  const char* clock_step = std::getenv("BBS_TEST_CLOCK_STEP");
  const std::int64_t step = clock_step == nullptr ? 0 : std::atoll(clock_step);
  if (hold.nth > 0) {
    host.SetHook(
        [&hold, &host, step, seen = 0](HostOp op, int call, const std::string& path) mutable {
          // A pause is no file operation: "any" counts the operations alone.
          if (hold.any ? op == HostOp::kPause : op != hold.op) return;
          if (!hold.text.empty() && path.find(hold.text) == std::string::npos) return;
          if (++seen != hold.nth) return;
          Hold(call);
          if (step > 0) host.SetClockStep(step);
        });
  }
  g_host = &host;
  return bbs::RunOnHost(argc, argv, RunAndCount, host);
}
