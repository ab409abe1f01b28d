#include "common/format/confined_archive_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>

#include "common/format/archive_description.h"
#include "common/format/archive_protocol.h"
#include "common/host/host_file.h"

namespace bbs {
namespace {

namespace protocol = archive_protocol;

static_assert(protocol::kMessageMax <= kArchiveMessageMax);
static_assert(protocol::kTextMax == kDescriptionFileMax);

// The longest the run waits for the child before it looks at Ctrl-C and the stop signals again
// (a signal also ends a wait at once).
constexpr int kWaitSliceMilliseconds = 50;

// The child's one file: the archive the run serves, its first bytes from the Begin message and
// every other block asked of the run.
class ServedArchive final : public Host {
 public:
  ServedArchive(ArchiveChildEnd& end, std::span<const std::byte> head, std::uint64_t size,
                std::span<std::byte> message, std::span<std::byte> answer)
      : end_(end), head_(head), size_(size), message_(message), answer_(answer) {}

  bool broken() const { return broken_; }

  int Read(int /*handle*/, std::uint64_t offset, std::span<std::byte> buffer,
           std::size_t& count) override {
    count = 0;
    if (broken_) return EIO;
    if (offset == 0) {
      count = std::min(buffer.size(), head_.size());
      if (count > 0) std::memcpy(buffer.data(), head_.data(), count);
      return 0;
    }
    const std::size_t length = std::min(buffer.size(), protocol::kBlockMax);
    if (length == 0) return 0;
    std::size_t size = protocol::EncodeRead(message_, offset, static_cast<std::uint32_t>(length));
    if (end_.Send(message_.first(size)) != 0 || end_.Receive(answer_, size) != 0 || size == 0) {
      broken_ = true;
      return EIO;
    }
    std::optional<protocol::RunMessage> data = protocol::DecodeRunMessage(answer_.first(size));
    if (!data || data->kind != protocol::Kind::kData || data->bytes.size() > length) {
      broken_ = true;
      return EIO;
    }
    if (data->error != 0) return data->error;
    count = data->bytes.size();
    if (count > 0) std::memcpy(buffer.data(), data->bytes.data(), count);
    return 0;
  }
  int FileSize(int /*handle*/, std::uint64_t& size) override {
    size = size_;
    return 0;
  }

  // Nothing else is there.
  int Stat(const std::string&, HostFileInfo&) override { return ENOSYS; }
  int Open(const std::string&, OpenMode, int&) override { return ENOSYS; }
  int Identify(int, HostFileInfo&) override { return ENOSYS; }
  int RealPath(const std::string&, std::string&) override { return ENOSYS; }
  int Write(int, std::uint64_t, std::span<const std::byte>, std::size_t& count) override {
    count = 0;
    return ENOSYS;
  }
  int Truncate(int, std::uint64_t) override { return ENOSYS; }
  int Sync(int) override { return ENOSYS; }
  int SyncDirectory(const std::string&) override { return ENOSYS; }
  int Close(int) override { return 0; }
  int Remove(const std::string&) override { return ENOSYS; }
  int TryLock(const std::string&, int&) override { return ENOSYS; }
  void Pause(int) override {}
  int CurrentDirectory(std::string&) override { return ENOSYS; }
  int ForEachName(const std::string&, const std::function<void(std::string_view)>&) override {
    return ENOSYS;
  }
  std::optional<std::string> GetEnv(const std::string&) override { return std::nullopt; }
  HostDate Today() override { return {}; }
  std::int64_t Milliseconds() override { return 0; }

 private:
  ArchiveChildEnd& end_;
  std::span<const std::byte> head_;
  std::uint64_t size_;
  std::span<std::byte> message_;  // a Read sent
  std::span<std::byte> answer_;   // its Data
  bool broken_ = false;           // the connection failed, or the run sent what it never sends
};

}  // namespace

ConfinedArchiveReader::ConfinedArchiveReader(std::unique_ptr<ArchiveChild> child)
    : child_(std::move(child)),
      block_(std::make_unique_for_overwrite<std::byte[]>(protocol::kBlockMax)),
      sent_(std::make_unique_for_overwrite<std::byte[]>(protocol::kMessageMax)),
      received_(std::make_unique_for_overwrite<std::byte[]>(protocol::kMessageMax)) {}

ConfinedArchiveReader::~ConfinedArchiveReader() { child_->Stop(); }

ArchiveReading ConfinedArchiveReader::ReadFile(DosFileSystem& files, std::string_view dos_path) {
  HostFile file;
  if (files.OpenToRead(dos_path, file) != 0) return {};
  // Closed as well when the run ends meanwhile: the archive was only read.
  ArchiveReading reading = Read(file, files.interruptions());
  file.Close();  // read only: nothing is lost when the close fails
  return reading;
}

ArchiveReading ConfinedArchiveReader::Read(HostFile& archive, Interruptions* interruptions) {
  // A child kept from an earlier archive may have died while it waited (killed, say): one that
  // fails at this archive is started again and the archive read once more, so that only a child
  // started for the archive blames it.
  for (bool kept = archives_served_ > 0;; kept = false) {
    // The archive's first bytes and its length, read as the child's reader reads them first.
    std::size_t head_size = 0;
    if (archive.Read(0, std::span(block_.get(), protocol::kBlockMax), head_size) != 0 ||
        head_size == 0) {
      return {};
    }
    std::uint64_t size = head_size;
    if (head_size == protocol::kBlockMax && (archive.Size(size) != 0 || size < head_size)) {
      return {};
    }
    if (cannot_confine_) return {{}, ArchiveRefusal::kNoReader};
    if (child_->Start() != 0) return {{}, ArchiveRefusal::kNoReader};
    ArchiveReading reading;
    try {
      reading = Serve(archive, size, head_size, interruptions);
    } catch (...) {
      child_->Stop();  // interrupted: the child goes with the run
      archives_served_ = 0;
      throw;
    }
    if (reading.refusal == ArchiveRefusal::kNone) {
      ++archives_served_;
      return reading;
    }
    archives_served_ = 0;  // refused: the child was stopped
    if (!kept || reading.refusal != ArchiveRefusal::kReaderFailed) return reading;
  }
}

ArchiveReading ConfinedArchiveReader::Serve(HostFile& archive, std::uint64_t size,
                                            std::size_t head_size, Interruptions* interruptions) {
  const std::span<std::byte> sent(sent_.get(), protocol::kMessageMax);
  const std::span<std::byte> received(received_.get(), protocol::kMessageMax);
  child_->BeginArchive();
  std::size_t length = protocol::EncodeBegin(sent, size, std::span(block_.get(), head_size));
  if (child_->Send(sent.first(length)) != 0) return Refuse(ArchiveRefusal::kReaderFailed);
  // What the child has asked for, counted as it counts it: more than a sound reader asks is a
  // reader fooled.
  std::uint64_t asked = head_size;
  for (;;) {
    if (interruptions != nullptr) interruptions->At(Interruptions::Moment::kWaiting);
    std::size_t got = 0;
    switch (child_->Receive(received, got, kWaitSliceMilliseconds)) {
      case ArchiveChild::Wait::kNothing:
        continue;
      case ArchiveChild::Wait::kOverTime:
        return Refuse(ArchiveRefusal::kOverTime);
      case ArchiveChild::Wait::kGone:
        return Refuse(ArchiveRefusal::kReaderFailed);
      case ArchiveChild::Wait::kMessage:
        break;
    }
    std::optional<protocol::ChildMessage> message =
        protocol::DecodeChildMessage(received.first(std::min(got, received.size())));
    if (!message) return Refuse(ArchiveRefusal::kReaderFailed);
    if (message->kind == protocol::Kind::kDone) {
      switch (message->found) {
        case protocol::ArchiveFound::kDescription:
          return {CleanDescriptionText(message->text), ArchiveRefusal::kNone};
        case protocol::ArchiveFound::kOutOfMemory:
          // Started again for the next archive, with its memory whole.
          return Refuse(ArchiveRefusal::kOverMemory);
        case protocol::ArchiveFound::kNothing:
          break;
      }
      return {};
    }
    // A block of the archive: within it, and within what one archive may be read for.
    asked += message->length;
    if (message->offset > size || message->length > size - message->offset ||
        asked > kArchiveReadMax) {
      return Refuse(ArchiveRefusal::kReaderFailed);
    }
    std::size_t count = 0;
    int error = archive.Read(message->offset, std::span(block_.get(), message->length), count);
    length = error != 0 ? protocol::EncodeData(sent, error, {})
                        : protocol::EncodeData(sent, 0, std::span(block_.get(), count));
    if (child_->Send(sent.first(length)) != 0) return Refuse(ArchiveRefusal::kReaderFailed);
  }
}

ArchiveReading ConfinedArchiveReader::Refuse(ArchiveRefusal why) {
  switch (child_->Stop()) {
    case ArchiveChild::End::kOverTime:
      why = ArchiveRefusal::kOverTime;
      break;
    case ArchiveChild::End::kCannotConfine:
      cannot_confine_ = true;
      why = ArchiveRefusal::kNoReader;
      break;
    default:
      break;
  }
  return {{}, why};
}

void ServeArchiveReads(ArchiveChildEnd& end) {
  constexpr int kHandle = 0;  // the served archive's only handle
  auto begin = std::make_unique_for_overwrite<std::byte[]>(protocol::kMessageMax);
  auto message = std::make_unique_for_overwrite<std::byte[]>(protocol::kMessageMax);
  auto answer = std::make_unique_for_overwrite<std::byte[]>(protocol::kMessageMax);
  const std::span<std::byte> begin_span(begin.get(), protocol::kMessageMax);
  const std::span<std::byte> message_span(message.get(), protocol::kMessageMax);
  const std::span<std::byte> answer_span(answer.get(), protocol::kMessageMax);
  ArchiveDescriptionReader reader;
  for (;;) {
    std::size_t size = 0;
    if (end.Receive(begin_span, size) != 0 || size == 0) return;
    std::optional<protocol::RunMessage> first = protocol::DecodeRunMessage(begin_span.first(size));
    if (!first || first->kind != protocol::Kind::kBegin) return;
    ServedArchive archive(end, first->bytes, first->archive_size, message_span, answer_span);
    HostFile served(archive, kHandle);
    ArchiveDescriptionReader::Text found;
    try {
      found = reader.ReadText(served);
    } catch (const std::bad_alloc&) {
      found = {protocol::ArchiveFound::kOutOfMemory, {}};
    }
    if (archive.broken()) return;
    size = protocol::EncodeDone(message_span, found.found, found.text);
    if (end.Send(message_span.first(size)) != 0) return;
  }
}

}  // namespace bbs
