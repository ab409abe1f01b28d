#pragma once

// Archives made in the tests, in memory: ZIP (deflated or stored, optionally encrypted) and 7-Zip
// with libarchive's writer, and LHA (level 0, stored) by hand, as old DOS archivers wrote it and
// libarchive cannot write it.

#include <string>
#include <vector>

namespace bbs::testing {

struct ArchiveMember {
  std::string name;
  std::string data;
};

enum class ArchiveKind { kZip, kStoredZip, kEncryptedZip, kSevenZip };

// The bytes of an archive holding members in order. An encrypted ZIP is empty where the
// library cannot encrypt.
std::string MakeArchive(ArchiveKind kind, const std::vector<ArchiveMember>& members);

// A ZIP holding one deflated member of size bytes of text (lines of 'A'), written without holding
// the text in memory.
std::string MakeZipBomb(const std::string& name, unsigned long long size);

// An LHA archive of level-0 headers, every member stored (-lh0-).
std::string MakeLha(const std::vector<ArchiveMember>& members);

}  // namespace bbs::testing
