#include "tests/support/journals.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <variant>

namespace bbs::testing {

std::string AppendingJournal(std::uint32_t base, const FileBaseRecord& record,
                             const std::vector<JournaledFile>& files,
                             const ListingFile* erased_listing, bool dir_in_download,
                             std::uint32_t nonce) {
  JournalHeader header;
  header.nonce = nonce;
  header.base = base;
  header.base_image.assign(reinterpret_cast<const char*>(record.bytes().data()),
                           record.bytes().size());
  header.dir_place = dir_in_download ? FileBaseRecord::DirPlace::kDownloadPath
                                     : FileBaseRecord::DirPlace::kDataPath;
  AppendingEntry& appending = header.entry.emplace<AppendingEntry>();
  appending.erased_listing = erased_listing;
  JournalWrites writes;
  for (const JournaledFile& file : files) {
    JournalFile journaled;
    journaled.role = file.role;
    journaled.created = file.created;
    journaled.length = file.before.size();
    // The length rounded down to whole records: 250 bytes of 100-byte records give 200, and the
    // last 50 become the tail. The digests start at the same boundary, so after must reach at
    // least that far or substr throws.
    const std::size_t whole = file.before.size() / file.record_size * file.record_size;
    journaled.tail = file.before.substr(whole);
    appending.files.push_back(journaled);
    writes.files.push_back(
        {file.after.size(), JournalPageDigests(whole, file.after.substr(whole), nonce)});
  }
  return EncodeJournalHeader(header) + EncodeJournalWrites(writes, nonce);
}

std::string Toggled(std::string dir, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Exclusive or, so toggling twice restores the byte; dir must hold at least count records.
    dir[i * file_entry::kSize + file_entry::kStatusOffset] ^= file_entry::kStatusOffline;
  }
  return dir;
}

FileIdentity IdentityOf(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::string WithIdentities(const std::string& journal, const std::filesystem::path& fbases,
                           const std::vector<std::filesystem::path>& files) {
  JournalHeader header;
  std::size_t size = 0;
  if (!DecodeJournalHeader(journal, header, size)) return journal;
  header.fbases = IdentityOf(fbases);
  if (auto* appending = std::get_if<AppendingEntry>(&header.entry)) {
    for (std::size_t i = 0; i < appending->files.size() && i < files.size(); ++i) {
      appending->files[i].identity = IdentityOf(files[i]);
    }
  } else if (!files.empty()) {
    std::get<StatusEntry>(header.entry).dir = IdentityOf(files[0]);
  }
  return EncodeJournalHeader(header) + journal.substr(size);
}

TicIdentity TicIdentityOf(const std::filesystem::path& path) {
  const FileIdentity file = IdentityOf(path);
  if (file == FileIdentity()) return {};
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {file.device, file.inode, bytes.size(), DigestOf(bytes)};
}

std::string WithTicErasures(const std::string& journal, const std::filesystem::path& folder,
                            const std::vector<std::string>& names) {
  JournalHeader header;
  std::size_t size = 0;
  if (!DecodeJournalHeader(journal, header, size)) return journal;
  std::vector<TicToErase> tics;
  for (const std::string& name : names) tics.push_back({name, TicIdentityOf(folder / name)});
  return journal + EncodeJournalErasures(tics, header.nonce);
}

std::string StatusJournal(std::uint32_t base, const FileBaseRecord& record,
                          const std::string& dir_before, std::size_t toggled,
                          std::size_t block_records, const std::string& acs_field,
                          std::uint32_t nonce) {
  JournalHeader header;
  header.nonce = nonce;
  header.base = base;
  header.base_image.assign(reinterpret_cast<const char*>(record.bytes().data()),
                           record.bytes().size());
  StatusEntry& toggling = header.entry.emplace<StatusEntry>();
  toggling.acs_set = !acs_field.empty();
  toggling.acs = acs_field;
  std::string out = EncodeJournalHeader(header);
  const std::string all = Toggled(dir_before, dir_before.size() / file_entry::kSize);
  // Every block the run began: those wholly toggled and the one it was in.
  for (std::size_t first = 0; first < toggled; first += block_records) {
    const std::size_t count =
        std::min(block_records, dir_before.size() / file_entry::kSize - first);
    JournalBlock block;
    block.first = first;
    block.count = static_cast<std::uint32_t>(count);
    block.bits.assign((count + 7) / 8, 0);
    for (std::size_t i = 0; i < count; ++i) {
      if (dir_before[(first + i) * file_entry::kSize + file_entry::kStatusOffset] &
          file_entry::kStatusOffline) {
        block.bits[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
      }
    }
    RecordsKey key(nonce);
    key.Add(all.substr(first * file_entry::kSize, count * file_entry::kSize));
    block.key = key.Value();
    out += EncodeJournalBlock(block, nonce);
  }
  return out;
}

}  // namespace bbs::testing
