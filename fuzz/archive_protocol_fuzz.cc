// The run's side of the archive child's protocol, fed whatever a fooled child could send: the
// input chooses the archive's length, then is the child's messages one after another (a two-byte
// length, then the bytes; a length of 0xFFFF means the child's time ran out, 0xFFFE that it
// ended). Properties: the run reads nothing of the archive for the child outside the archive or
// past 4 MiB in all, every message it sends is whole and within the largest; a refused archive
// has its child stopped and no lines, a read one only clean lines from at most 64 KiB of text; a
// message the run takes encodes back to exactly its bytes; and the run's own decoder of the run's
// messages (the child's side) never fails on them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/format/archive_description.h"
#include "common/format/archive_protocol.h"
#include "common/format/confined_archive_reader.h"
#include "common/host/archive_child.h"
#include "common/host/host.h"
#include "common/host/host_file.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"

namespace {

namespace protocol = bbs::archive_protocol;

struct Step {
  enum Kind { kMessage, kOverTime, kGone } kind = kMessage;
  std::string bytes;
};

class ReplayChild final : public bbs::ArchiveChild {
 public:
  explicit ReplayChild(std::deque<Step> script) : script_(std::move(script)) {}
  int Start() override {
    running = true;
    return 0;
  }
  void BeginArchive() override {}
  int Send(std::span<const std::byte> message) override {
    FUZZ_CHECK(running, "a message to a child that is not running");
    FUZZ_CHECK(message.size() >= protocol::kHeadSize && message.size() <= protocol::kMessageMax,
               "a message of %zu bytes", message.size());
    FUZZ_CHECK(protocol::DecodeRunMessage(message).has_value(),
               "the run sent what its child cannot decode");
    return 0;
  }
  Wait Receive(std::span<std::byte> buffer, std::size_t& size, int /*milliseconds*/) override {
    if (script_.empty()) return Wait::kGone;
    Step step = std::move(script_.front());
    script_.pop_front();
    if (step.kind == Step::kOverTime) return Wait::kOverTime;
    if (step.kind == Step::kGone || step.bytes.size() > buffer.size()) return Wait::kGone;
    std::memcpy(buffer.data(), step.bytes.data(), step.bytes.size());
    size = step.bytes.size();
    if (auto decoded = protocol::DecodeChildMessage(
            std::as_bytes(std::span(step.bytes.data(), step.bytes.size())))) {
      // A message taken is in its one encoding.
      std::vector<std::byte> again(protocol::kMessageMax);
      const std::size_t length = decoded->kind == protocol::Kind::kRead
                                     ? protocol::EncodeRead(again, decoded->offset, decoded->length)
                                     : protocol::EncodeDone(again, decoded->found, decoded->text);
      FUZZ_CHECK(
          length == step.bytes.size() && std::memcmp(again.data(), step.bytes.data(), length) == 0,
          "a message decoded that does not encode back to its bytes");
    }
    return Wait::kMessage;
  }
  End Stop() override {
    running = false;
    return End::kStopped;
  }
  bool running = false;

 private:
  std::deque<Step> script_;
};

// Counts what the run reads of the archive.
class CountingHost final : public bbs::HostWrapper {
 public:
  CountingHost(bbs::Host& inner, std::uint64_t size) : HostWrapper(inner), size_(size) {}
  int Read(int handle, std::uint64_t offset, std::span<std::byte> buffer,
           std::size_t& count) override {
    // The archive's first bytes are read as far as they go; every block the child asks for
    // lies within the archive.
    FUZZ_CHECK(offset == 0 || (offset <= size_ && buffer.size() <= size_ - offset),
               "a read of %zu bytes at %llu of a file of %llu", buffer.size(),
               static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size_));
    FUZZ_CHECK(buffer.size() <= protocol::kBlockMax, "a read of %zu bytes", buffer.size());
    const int error = inner().Read(handle, offset, buffer, count);
    read += offset == 0 && first_ ? count : buffer.size();
    first_ = false;
    return error;
  }
  std::uint64_t read = 0;

 private:
  std::uint64_t size_;
  bool first_ = true;
};

bool IsControl(unsigned char c) { return c < 32 || c == 127; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // 1 byte to 6 MiB: a small archive read whole at first, or a large one read in blocks.
  const std::size_t archive_size = 1 + ((static_cast<std::size_t>(data[0]) << 16 |
                                         static_cast<std::size_t>(data[1]) << 8 | data[2]) %
                                        (6 * 1024 * 1024));
  std::deque<Step> script;
  for (std::size_t at = 3; at + 2 <= size;) {
    const std::size_t length = static_cast<std::size_t>(data[at] | data[at + 1] << 8);
    at += 2;
    if (length == 0xFFFF) {
      script.push_back({Step::kOverTime, {}});
    } else if (length == 0xFFFE) {
      script.push_back({Step::kGone, {}});
    } else {
      const std::size_t take = std::min(length, size - at);
      script.push_back(
          {Step::kMessage, std::string(reinterpret_cast<const char*>(data) + at, take)});
      at += take;
    }
  }

  bbs::fuzz::MemoryHost memory;
  memory.PutFile("/GAME.7Z", std::string(archive_size, 'a'));
  CountingHost host(memory, archive_size);
  bbs::HostFile archive(host, "/GAME.7Z", bbs::OpenMode::kReadOnly);
  FUZZ_CHECK(archive.error() == 0, "no archive");
  auto owned = std::make_unique<ReplayChild>(std::move(script));
  ReplayChild& child = *owned;
  bbs::ConfinedArchiveReader reader(std::move(owned));
  bbs::ArchiveReading reading = reader.Read(archive, nullptr);
  archive.Close();

  FUZZ_CHECK(host.read <= bbs::kArchiveReadMax, "%llu bytes read for the child",
             static_cast<unsigned long long>(host.read));
  if (reading.refusal != bbs::ArchiveRefusal::kNone) {
    FUZZ_CHECK(!child.running, "a refused archive's child still runs");
    FUZZ_CHECK(reading.lines.empty(), "a refused archive with lines");
  }
  std::size_t total = 0;
  for (const std::string& line : reading.lines) {
    total += line.size();
    for (char c : line) FUZZ_CHECK(!IsControl(static_cast<unsigned char>(c)), "a control byte");
    FUZZ_CHECK(line.empty() || line.back() != ' ', "a trailing blank");
  }
  FUZZ_CHECK(total <= bbs::kDescriptionFileMax, "%zu characters", total);

  // The child's own decoder, over the same bytes as the run's messages.
  (void)protocol::DecodeRunMessage(std::as_bytes(std::span(data, size)));
  return 0;
}
