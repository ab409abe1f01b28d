#pragma once

// The process that reads inside archives for a run: a child of the run, started on the first
// archive and kept for the rest, since an archive may be made to fool the library that reads it.
// The kernel holds it to what an archive may cost, whatever the archive declares: its address
// space to kArchiveMemoryMax more than it held when it started, its processor time to a second or
// two beyond what it had used when the archive began, and a seccomp filter that lets it do nothing
// but compute, allocate memory and talk on its one connection to the run. The run gives it each
// archive's bytes, and takes its answer, through messages on that connection (archive_protocol.h);
// the run counts the time it waits for the child against kArchiveWorkMilliseconds, and kills the
// child at an archive that breaks a limit, or when the run ends. A child that died is started
// again at the next archive.
//
// ArchiveChild is the seam: the tests and the fuzz harness give the run one that answers what
// they choose.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace bbs {

// What one archive may cost, whatever it declares.
inline constexpr int kArchiveWorkMilliseconds = 1000;
inline constexpr std::uint64_t kArchiveMemoryMax = 32 * 1024 * 1024;
// The longest message either side may send.
inline constexpr std::size_t kArchiveMessageMax = 80 * 1024;

// The child's end of its connection, as the code that serves the run sees it.
class ArchiveChildEnd {
 public:
  // Waits for the next message and puts it into buffer: 0 with its size (0 once the run has
  // closed the connection), or an errno value (EMSGSIZE for one longer than buffer).
  virtual int Receive(std::span<std::byte> buffer, std::size_t& size) = 0;
  // Sends one message whole: 0 or an errno value.
  virtual int Send(std::span<const std::byte> message) = 0;

 protected:
  ~ArchiveChildEnd() = default;
};

// What the child runs, confined, until the connection ends.
using ArchiveServe = void (*)(ArchiveChildEnd& end);

class ArchiveChild {
 public:
  enum class Wait {
    kMessage,   // a whole message is in the buffer
    kNothing,   // nothing yet (a signal arrived, or the time asked for passed): ask again
    kOverTime,  // the archive has had its time: stop the child
    kGone,      // the child ended, or sent what no child may send (too long, not whole)
  };
  // How a stopped child ended.
  enum class End {
    kStopped,        // it was running, or ended of itself: killed or reaped
    kOverTime,       // its processor time limit ended it
    kCannotConfine,  // it could not put its limits on itself, and ended before any work
    kNeverStarted,   // there was none
  };

  virtual ~ArchiveChild() = default;

  // Starts the child when none runs: 0, or an errno value.
  virtual int Start() = 0;
  // An archive begins: its time starts again, and the child's processor time limit is set
  // for it.
  virtual void BeginArchive() = 0;
  // Sends one message whole without waiting: 0, or an errno value (the child takes nothing
  // more, or has ended).
  virtual int Send(std::span<const std::byte> message) = 0;
  // Waits at most milliseconds for the child's next message.
  virtual Wait Receive(std::span<std::byte> buffer, std::size_t& size, int milliseconds) = 0;
  // Ends the child (killed when it still runs), waits for its end and says how it ended.
  virtual End Stop() = 0;
};

// The real one: a forked child that runs serve.
std::unique_ptr<ArchiveChild> MakeArchiveChild(ArchiveServe serve);

}  // namespace bbs
