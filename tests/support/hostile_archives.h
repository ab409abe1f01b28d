#pragma once

// Archives made to cost their reader what no description is worth, built here from small
// pieces: 7z (p7zip-full) compresses a few bytes, and the 7-Zip container around them is written
// byte by byte, so that an archive declaring gigabytes takes moments and kilobytes to make.

#include <cstdint>
#include <string>

namespace bbs::testing {

// A solid 7-Zip archive of one bzip2 stream: zero_bytes (rounded up to 9,000,000) of zeros in
// ZEROS.BIN, then FILE_ID.DIZ holding diz in the same stream, so that a reader must expand every
// zero before the description. 32 GB of zeros take about 150 KB.
std::string MakeSolidBzip2Bomb(std::uint64_t zero_bytes, const std::string& diz);

// A solid 7-Zip archive holding ABOUT.TXT (zero_bytes of zeros) and then FILE_ID.DIZ (diz) in
// one LZMA stream whose coder declares a dictionary of dictionary_bytes, whatever the stream
// needs.
std::string MakeLzmaWithDictionary(std::uint32_t dictionary_bytes, std::uint64_t zero_bytes,
                                   const std::string& diz);

}  // namespace bbs::testing
