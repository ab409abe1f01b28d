// The run's side of reading archives in a child: a child that answers what no sound reader
// answers, or breaks a limit, is stopped and the archive refused, with nothing read for it
// outside the archive or past what one archive may cost; a sound answer gives the cleaned
// description. Then the real child: what its confinement leaves it.

#include "common/format/confined_archive_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/format/archive_description.h"
#include "common/format/archive_protocol.h"
#include "common/host/archive_child.h"
#include "tests/support/archive_maker.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"

#if defined(__SANITIZE_ADDRESS__)
#define BBS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BBS_TEST_ASAN 1
#endif
#endif

namespace bbs::testing {
namespace {

namespace protocol = archive_protocol;

std::string Message(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string ReadMessage(std::uint64_t offset, std::uint32_t length) {
  std::byte out[protocol::kMessageMax];
  return Message(std::span(out, protocol::EncodeRead(out, offset, length)));
}

std::string DoneMessage(protocol::ArchiveFound found, std::string_view text) {
  std::vector<std::byte> out(protocol::kMessageMax);
  return Message(std::span(out).first(protocol::EncodeDone(out, found, text)));
}

// What the scripted child does when the run next waits for it.
struct Step {
  enum Kind { kSend, kOverTime, kGone } kind = kSend;
  std::string message;
};

Step Send(std::string message) { return {Step::kSend, std::move(message)}; }

// A child that plays its script, one step each time the run waits, and keeps what the run sent.
class ScriptedChild final : public ArchiveChild {
 public:
  explicit ScriptedChild(std::deque<Step> script, End end = End::kStopped)
      : script_(std::move(script)), end_(end) {}

  int Start() override {
    ++starts;
    if (start_error != 0) return start_error;
    running_ = true;
    return 0;
  }
  void BeginArchive() override {}
  int Send(std::span<const std::byte> message) override {
    sent.push_back(Message(message));
    return running_ ? 0 : EPIPE;
  }
  Wait Receive(std::span<std::byte> buffer, std::size_t& size, int /*milliseconds*/) override {
    if (script_.empty()) return Wait::kGone;
    Step step = std::move(script_.front());
    script_.pop_front();
    if (step.kind == Step::kOverTime) return Wait::kOverTime;
    if (step.kind == Step::kGone) return Wait::kGone;
    if (step.message.size() > buffer.size()) return Wait::kGone;
    std::memcpy(buffer.data(), step.message.data(), step.message.size());
    size = step.message.size();
    return Wait::kMessage;
  }
  End Stop() override {
    if (!running_) return End::kNeverStarted;
    running_ = false;
    ++stops;
    return end_;
  }

  int starts = 0;
  int stops = 0;
  int start_error = 0;
  std::vector<std::string> sent;

 private:
  std::deque<Step> script_;
  End end_;
  bool running_ = false;
};

class ConfinedArchiveReaderTest : public ::testing::Test {
 protected:
  ConfinedArchiveReaderTest() : host_(posix_), files_(host_) {
    host_.SetEnv("DOS_DRIVE_C", tmp_.str());
  }

  // The archive (any bytes) read through the child Use gave.
  ArchiveReading Read(const std::string& bytes) {
    WriteFile(tmp_.path() / "GAME.ZIP", bytes);
    return reader_->ReadFile(files_, "C:\\GAME.ZIP");
  }

  ScriptedChild& Use(std::deque<Step> script, ArchiveChild::End end = ArchiveChild::End::kStopped) {
    auto child = std::make_unique<ScriptedChild>(std::move(script), end);
    ScriptedChild& kept = *child;
    reader_.emplace(std::move(child));
    return kept;
  }

  TempDir tmp_;
  PosixHost posix_;
  FaultHost host_;
  DosFileSystem files_;
  std::optional<ConfinedArchiveReader> reader_;
};

// Every way a fooled child can answer: the archive is refused, the child stopped, and the run
// reads nothing outside the archive or past 4 MiB of it for the child.
TEST_F(ConfinedArchiveReaderTest, AChildThatMisbehavesIsStoppedAndItsArchiveRefused) {
  const std::string big(5 * 1024 * 1024, 'x');
  std::deque<Step> over_the_read_limit;
  for (std::uint64_t at = 65536; at + 65536 <= big.size(); at += 65536) {
    over_the_read_limit.push_back(Send(ReadMessage(at, 65536)));
  }
  struct Case {
    const char* what;
    std::deque<Step> script;
    ArchiveChild::End end;
    ArchiveRefusal refusal;
  };
  const std::string done_mismatch = DoneMessage(protocol::ArchiveFound::kDescription, "text") + "x";
  std::string read_with_bytes = ReadMessage(70000, 10) + "x";
  std::string unknown_kind = ReadMessage(70000, 10);
  unknown_kind[0] = 9;
  std::string read_flag = ReadMessage(70000, 10);
  read_flag[2] = 1;
  const Case cases[] = {
      {"it ends at once",
       {{Step::kGone, {}}},
       ArchiveChild::End::kStopped,
       ArchiveRefusal::kReaderFailed},
      {"its time runs out",
       {{Step::kOverTime, {}}},
       ArchiveChild::End::kStopped,
       ArchiveRefusal::kOverTime},
      {"its CPU limit ends it",
       {{Step::kGone, {}}},
       ArchiveChild::End::kOverTime,
       ArchiveRefusal::kOverTime},
      {"it cannot confine itself",
       {{Step::kGone, {}}},
       ArchiveChild::End::kCannotConfine,
       ArchiveRefusal::kNoReader},
      {"it runs out of memory",
       {Send(DoneMessage(protocol::ArchiveFound::kOutOfMemory, ""))},
       ArchiveChild::End::kStopped,
       ArchiveRefusal::kOverMemory},
      {"an empty message", {Send("")}, ArchiveChild::End::kStopped, ArchiveRefusal::kReaderFailed},
      {"a short head",
       {Send(std::string(15, '\x03'))},
       ArchiveChild::End::kStopped,
       ArchiveRefusal::kReaderFailed},
      {"an unknown kind",
       {Send(unknown_kind)},
       ArchiveChild::End::kStopped,
       ArchiveRefusal::kReaderFailed},
      {"a byte of the head set",
       {Send(read_flag)},
       ArchiveChild::End::kStopped,
       ArchiveRefusal::kReaderFailed},
      {"a read with bytes after it",
       {Send(read_with_bytes)},
       ArchiveChild::End::kStopped,
       ArchiveRefusal::kReaderFailed},
      {"a read of nothing",
       {Send(ReadMessage(70000, 0))},
       ArchiveChild::End::kStopped,
       ArchiveRefusal::kReaderFailed},
      {"a read of more than a block",
       {Send(ReadMessage(70000, 65537))},
       ArchiveChild::End::kStopped,
       ArchiveRefusal::kReaderFailed},
      {"a read past the end",
       {Send(ReadMessage(big.size() - 10, 11))},
       ArchiveChild::End::kStopped,
       ArchiveRefusal::kReaderFailed},
      {"a read from far past the end",
       {Send(ReadMessage(~0ULL - 5, 10))},
       ArchiveChild::End::kStopped,
       ArchiveRefusal::kReaderFailed},
      {"reads over 4 MiB in all", over_the_read_limit, ArchiveChild::End::kStopped,
       ArchiveRefusal::kReaderFailed},
      {"a text longer than it says",
       {Send(done_mismatch)},
       ArchiveChild::End::kStopped,
       ArchiveRefusal::kReaderFailed},
      {"text with nothing found",
       {Send(DoneMessage(protocol::ArchiveFound::kNothing, "") + "t")},
       ArchiveChild::End::kStopped,
       ArchiveRefusal::kReaderFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedChild& child = Use(c.script, c.end);
    int reads = 0;
    std::uint64_t read_bytes = 0;
    host_.SetHook([&](HostOp op, int, const std::string&) {
      if (op == HostOp::kRead) ++reads;
    });
    ArchiveReading reading = Read(big);
    EXPECT_EQ(reading.refusal, c.refusal);
    EXPECT_TRUE(reading.lines.empty());
    EXPECT_EQ(child.stops, 1);
    // Each Data the run sent carries at most a block, and all of them at most 4 MiB with the
    // head.
    for (const std::string& sent : child.sent) {
      ASSERT_GE(sent.size(), protocol::kHeadSize);
      EXPECT_LE(sent.size(), protocol::kMessageMax);
      read_bytes += sent.size() - protocol::kHeadSize;
    }
    EXPECT_LE(read_bytes, kArchiveReadMax);
    EXPECT_EQ(static_cast<std::size_t>(reads), child.sent.size());
  }
}

// A sound answer: the blocks asked for are the archive's own bytes, the text is cleaned, and
// the child is kept for the next archive. A kept child that fails at an archive (it may have died
// while it waited) is started again and the archive read once more; one that fails on the same
// archive twice, or a child started for the archive that fails at it, has it refused. After one
// that cannot confine itself, none is started and every archive is refused.
TEST_F(ConfinedArchiveReaderTest, ASoundChildIsServedAndKept) {
  std::string archive(70000, 'a');
  archive.replace(65536, 4, "WXYZ");
  ScriptedChild& child =
      Use({Send(ReadMessage(65536, 4)),
           Send(DoneMessage(protocol::ArchiveFound::kDescription, "\x1B[1mTop\tline  \r\nTwo\r\n")),
           Send(DoneMessage(protocol::ArchiveFound::kNothing, "")),
           {Step::kGone, {}},
           Send(DoneMessage(protocol::ArchiveFound::kDescription, "Read again")),
           {Step::kGone, {}},
           {Step::kGone, {}},
           {Step::kGone, {}},
           Send(DoneMessage(protocol::ArchiveFound::kNothing, ""))});
  ArchiveReading first = Read(archive);
  EXPECT_EQ(first.refusal, ArchiveRefusal::kNone);
  EXPECT_EQ(first.lines, (std::vector<std::string>{"Top line", "Two"}));
  ASSERT_EQ(child.sent.size(), 2u);
  const auto begin = protocol::DecodeRunMessage(std::as_bytes(std::span(child.sent[0])));
  ASSERT_TRUE(begin);
  EXPECT_EQ(begin->kind, protocol::Kind::kBegin);
  EXPECT_EQ(begin->archive_size, archive.size());
  EXPECT_EQ(begin->bytes.size(), 65536u);
  const auto data = protocol::DecodeRunMessage(std::as_bytes(std::span(child.sent[1])));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->kind, protocol::Kind::kData);
  EXPECT_EQ(Message(data->bytes), "WXYZ");

  EXPECT_EQ(Read("small").refusal, ArchiveRefusal::kNone);
  EXPECT_EQ(child.starts, 2);  // asked each time, started once
  EXPECT_EQ(child.stops, 0);
  const std::size_t sent = child.sent.size();
  ArchiveReading again = Read("small");  // the kept child is gone: a new one reads it
  EXPECT_EQ(again.refusal, ArchiveRefusal::kNone);
  EXPECT_EQ(again.lines, std::vector<std::string>{"Read again"});
  EXPECT_EQ(child.stops, 1);
  ASSERT_EQ(child.sent.size(), sent + 2);
  EXPECT_EQ(child.sent[sent], child.sent[sent + 1]);  // the same Begin, the archive read anew
  EXPECT_EQ(Read("small").refusal, ArchiveRefusal::kReaderFailed);  // twice on this one
  EXPECT_EQ(child.stops, 3);
  EXPECT_EQ(Read("small").refusal, ArchiveRefusal::kReaderFailed);  // started for it: once
  EXPECT_EQ(child.stops, 4);
  EXPECT_EQ(Read("small").refusal, ArchiveRefusal::kNone);
  EXPECT_EQ(child.starts, 8);

  ScriptedChild& unconfined = Use({{Step::kGone, {}}}, ArchiveChild::End::kCannotConfine);
  EXPECT_EQ(Read("small").refusal, ArchiveRefusal::kNoReader);
  EXPECT_EQ(Read("small").refusal, ArchiveRefusal::kNoReader);
  EXPECT_EQ(unconfined.starts, 1);

  ScriptedChild& unstartable = Use({});
  unstartable.start_error = EAGAIN;
  EXPECT_EQ(Read("small").refusal, ArchiveRefusal::kNoReader);
  // An empty file, or one that cannot be read, is no archive: no child is asked.
  EXPECT_EQ(Read("").refusal, ArchiveRefusal::kNone);
  EXPECT_EQ(unstartable.starts, 1);
}

// Ctrl-C or a stop signal while the run waits for the child: the run ends there and the child
// with it.
TEST_F(ConfinedArchiveReaderTest, AnInterruptWhileWaitingStopsTheChild) {
  struct Stopping final : Interruptions {
    void At(Moment moment) override {
      if (moment == Moment::kWaiting) throw std::runtime_error("interrupted");
    }
  } stopping;
  files_.set_interruptions(&stopping);
  ScriptedChild& child = Use({Send(DoneMessage(protocol::ArchiveFound::kNothing, ""))});
  EXPECT_THROW(Read("small"), std::runtime_error);
  EXPECT_EQ(child.stops, 1);
  files_.set_interruptions(nullptr);
}

// The real child, with what its confinement leaves it.

// Reports, as the text of a Done, every call that was not refused.
void TryTheForbidden(ArchiveChildEnd& end) {
  std::string escaped;
  auto refused = [&](const char* what, long result) {
    if (result != -1 || errno != EPERM) escaped += std::string(what) + " ";
  };
  refused("open", ::open("/etc/hostname", O_RDONLY));
  refused("socket", ::socket(AF_INET, SOCK_STREAM, 0));
  refused("kill", ::kill(::getpid(), 0));
#if !defined(BBS_TEST_ASAN)
  // (The sanitizers' builds let the child write anywhere, for their own checks and reports.)
  refused("write to another descriptor", ::write(1, "x", 1));
#endif
  refused("fork", ::fork());
  refused("unlink", ::unlink("/tmp/never-there"));
  std::vector<std::byte> out(protocol::kMessageMax);
  const std::size_t size = protocol::EncodeDone(out, protocol::ArchiveFound::kDescription,
                                                escaped.empty() ? "all refused" : escaped);
  end.Send(std::span(out).first(size));
}

// Takes 64 MiB, and says whether it had them.
void TakeMemory(ArchiveChildEnd& end) {
  void* memory = std::malloc(64 * 1024 * 1024);
  std::vector<std::byte> out(protocol::kMessageMax);
  const std::size_t size =
      protocol::EncodeDone(out, protocol::ArchiveFound::kDescription, memory ? "had it" : "none");
  end.Send(std::span(out).first(size));
}

void Spin(ArchiveChildEnd& /*end*/) {
  volatile unsigned long turns = 0;
  for (;;) turns = turns + 1;
}

// The child's first message, as the run sees it.
std::string FirstAnswer(ArchiveChild& child) {
  child.BeginArchive();
  std::vector<std::byte> buffer(protocol::kMessageMax);
  for (;;) {
    std::size_t size = 0;
    switch (child.Receive(buffer, size, 50)) {
      case ArchiveChild::Wait::kNothing:
        continue;
      case ArchiveChild::Wait::kOverTime:
        return "over time";
      case ArchiveChild::Wait::kGone:
        return "gone";
      case ArchiveChild::Wait::kMessage: {
        auto done = protocol::DecodeChildMessage(std::span(buffer).first(size));
        return done ? std::string(done->text) : "garbled";
      }
    }
  }
}

TEST(ArchiveChildTest, TheChildCanDoNothingButAnswer) {
  std::unique_ptr<ArchiveChild> child = MakeArchiveChild(TryTheForbidden);
  ASSERT_EQ(child->Start(), 0);
  EXPECT_EQ(FirstAnswer(*child), "all refused");
  EXPECT_EQ(child->Stop(), ArchiveChild::End::kStopped);
}

TEST(ArchiveChildTest, TheChildHasItsMemoryLimit) {
  std::unique_ptr<ArchiveChild> child = MakeArchiveChild(TakeMemory);
  ASSERT_EQ(child->Start(), 0);
#if defined(BBS_TEST_ASAN)
  // AddressSanitizer's allocator ends the process where malloc would give null.
  EXPECT_EQ(FirstAnswer(*child), "gone");
#else
  EXPECT_EQ(FirstAnswer(*child), "none");
#endif
}

// The children of this process, by their parents as /proc tells them.
std::vector<pid_t> ChildrenOfThisProcess() {
  std::vector<pid_t> children;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while the folder is read: its stat is then gone.
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // pid (comm) state ppid ...: the name may hold blanks and parentheses, the last ")" ends it.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
        parent == ::getpid()) {
      children.push_back(std::stoi(name));
    }
  }
  return children;
}

// The real child, killed while it waits between two archives: the next, sound archive is read
// by a child started again, and its description is the archive's.
TEST(ArchiveChildTest, AChildKilledWhileItWaitsIsStartedAgainForTheNextArchive) {
  TempDir tmp;
  PosixHost posix;
  FaultHost host(posix);
  host.SetEnv("DOS_DRIVE_C", tmp.str());
  DosFileSystem files(host);
  WriteFile(tmp.path() / "ONE.ZIP", MakeArchive(ArchiveKind::kZip, {{"FILE_ID.DIZ", "First"}}));
  WriteFile(tmp.path() / "TWO.ZIP", MakeArchive(ArchiveKind::kZip, {{"FILE_ID.DIZ", "Second"}}));
  const std::vector<pid_t> others = ChildrenOfThisProcess();
  ConfinedArchiveReader reader(MakeArchiveChild(ServeArchiveReads));
  ArchiveReading first = reader.ReadFile(files, "C:\\ONE.ZIP");
  ASSERT_EQ(first.refusal, ArchiveRefusal::kNone);
  EXPECT_EQ(first.lines, std::vector<std::string>{"First"});
  std::vector<pid_t> children = ChildrenOfThisProcess();
  std::erase_if(children, [&](pid_t pid) { return std::ranges::count(others, pid) > 0; });
  ASSERT_EQ(children.size(), 1u);  // the reader's child, waiting for the next archive
  ASSERT_EQ(::kill(children[0], SIGKILL), 0);
  ArchiveReading second = reader.ReadFile(files, "C:\\TWO.ZIP");
  EXPECT_EQ(second.refusal, ArchiveRefusal::kNone);
  EXPECT_EQ(second.lines, std::vector<std::string>{"Second"});
}

TEST(ArchiveChildTest, AChildThatNeverAnswersRunsOutOfTime) {
  std::unique_ptr<ArchiveChild> child = MakeArchiveChild(Spin);
  ASSERT_EQ(child->Start(), 0);
  EXPECT_EQ(FirstAnswer(*child), "over time");
  child->Stop();
  // Started again, it has its time again.
  ASSERT_EQ(child->Start(), 0);
  EXPECT_EQ(FirstAnswer(*child), "over time");
}

}  // namespace
}  // namespace bbs::testing
