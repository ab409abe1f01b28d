// The journal a killed run leaves, read back from a folder other accounts may write: any bytes
// as BBSTOOLS.JNL (the first byte even), or a well-formed journal built from the input with
// right checksums, over .DIR and EXTENDED.DAT files also from the input (the first byte odd),
// put back on an in-memory installation of two bases. Properties: a header that decodes
// encodes to the same bytes; putting back touches only base's own files (FBASES.DAT, its .DIR
// file, EXTENDED.DAT), never another base's files, USERS.DAT or a file outside the
// installation; an appended file is only cut back (to its length at the start, its tail
// written back) or removed when empty or created; a toggled .DIR file keeps its length and
// changes only in offline bits; FBASES.DAT changes only in one base's ACS; what is not put
// back changes nothing at all; and putting back a second time changes nothing. The files are
// named by their identities, by none or by a file's outside the installation, and a link may
// stand where a file put back should be: a journal that does not name this FBASES.DAT by its
// identity changes nothing, and no write lands outside the installation's files (the file
// outside, and every link, stay as they were).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/format/records.h"
#include "common/host/dos_file_system.h"
#include "common/journal/journal_format.h"
#include "common/journal/put_back.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/journal_inputs.h"
#include "fuzz/memory_host.h"
#include "tests/support/bbs_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static bbs::fuzz::MemoryHost host;
  const bbs::fuzz::JournalInput input = bbs::fuzz::MakeJournalInput(
      std::string_view(reinterpret_cast<const char*>(data), size), host);
  const std::uint32_t base_number = input.base;
  const std::string* dir_paths = input.dir_paths;
  const std::string& journal = input.journal;
  const char* kData = bbs::fuzz::kJournalData;

  bbs::JournalHeader header;
  std::size_t header_size = 0;
  if (bbs::DecodeJournalHeader(journal, header, header_size)) {
    FUZZ_CHECK(bbs::EncodeJournalHeader(header) == journal.substr(0, header_size),
               "a header decoded to other fields");
  }

  const auto before = host.FilesUnder("/");
  std::map<std::string, bool> links_before;
  for (const std::string& path :
       {dir_paths[0], dir_paths[1], std::string(kData) + "EXTENDED.DAT"}) {
    links_before[path] = host.Link(path) != nullptr;
  }
  auto read_journal = [&journal](std::uint64_t offset, std::span<std::byte> into,
                                 std::size_t& count) {
    count =
        offset < journal.size()
            ? std::min<std::size_t>(into.size(), journal.size() - static_cast<std::size_t>(offset))
            : 0;
    if (count > 0) std::memcpy(into.data(), journal.data() + offset, count);
    return 0;
  };
  const bbs::PutBackPlace place{kData, std::string(kData) + "FBASES.DAT"};
  bbs::DosFileSystem files(host);
  bbs::PutBackResult result = bbs::PutBackJournal(files, place, read_journal);
  const auto after = host.FilesUnder("/");
  FUZZ_CHECK(result.outcome != bbs::PutBackOutcome::kFailed, "putting back failed on %s",
             result.file.c_str());
  FUZZ_CHECK(after.at(std::string(bbs::fuzz::kJournalVictim).substr(1)) ==
                 before.at(std::string(bbs::fuzz::kJournalVictim).substr(1)),
             "the file outside the installation changed");
  for (const std::string& path :
       {dir_paths[0], dir_paths[1], std::string(kData) + "EXTENDED.DAT"}) {
    FUZZ_CHECK(links_before.at(path) == (host.Link(path) != nullptr), "%s: a link changed",
               path.c_str());
  }
  bbs::JournalHeader named;
  std::size_t named_size = 0;
  if (bbs::DecodeJournalHeaders(journal, named, named_size) &&
      named.fbases != bbs::FileIdentity{bbs::fuzz::MemoryHost::kDevice,
                                        bbs::fuzz::MemoryHost::InodeOf(place.fbases_path)}) {
    FUZZ_CHECK(after == before && result.outcome != bbs::PutBackOutcome::kPutBack,
               "a journal naming another FBASES.DAT was obeyed (outcome %d)",
               static_cast<int>(result.outcome));
  }
  const std::string wrong = bbs::fuzz::WrongPutBack(
      before, after, base_number, base_number <= 2 ? dir_paths[base_number - 1].substr(1) : "",
      std::holds_alternative<bbs::StatusEntry>(header.entry),
      result.outcome == bbs::PutBackOutcome::kPutBack,
      std::holds_alternative<bbs::AppendingEntry>(header.entry) &&
          std::get<bbs::AppendingEntry>(header.entry).erased_listing == &bbs::kTicFiles);
  FUZZ_CHECK(wrong.empty(), "%s (outcome %d)", wrong.c_str(), static_cast<int>(result.outcome));

  // Again: nothing more to do.
  {
    files.NoteHostRemoved();  // what putting back removed
    bbs::PutBackResult again = bbs::PutBackJournal(files, place, read_journal);
    FUZZ_CHECK(again.outcome != bbs::PutBackOutcome::kPutBack &&
                   again.outcome != bbs::PutBackOutcome::kFailed,
               "putting back a second time did more (outcome %d)", static_cast<int>(again.outcome));
  }
  FUZZ_CHECK(host.FilesUnder("/") == after, "putting back a second time changed files");
  return 0;
}
