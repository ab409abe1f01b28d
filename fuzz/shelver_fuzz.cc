// SHELVER over any bytes as a base's .DIR file and as its FileBaseRecord (with its directory
// file name and location fixed, so the .DIR file is found), toggling or, as the first byte
// chooses, with --offline or --online. Properties: the run ends normally; every whole record
// is toggled (or its offline bit set or cleared) and a partial record at the end left as it
// is; the file never changes length; in every whole record only the offline bit changes; the
// base record changes only in its ACS, and only when one is given; and a second run gives back
// the original bytes (toggling) or writes nothing at all (--offline, --online).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/format/records.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_host.h"
#include "shelver/shelver.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_host.h"
#include "tests/support/in_process.h"

namespace {

struct Run {
  int exit_code;
  int writes;
};

Run RunShelverOn(bbs::fuzz::MemoryHost& files, const std::string& data, bool with_acs,
                 const std::string& option) {
  bbs::testing::FaultHost host(files);
  bbs::Arguments arguments{option, "1", data};
  if (with_acs) arguments.push_back("newacs!");
  int exit_code = bbs::testing::RunInProcess(bbs::RunShelver, host, arguments).exit_code;
  return {exit_code, host.calls(bbs::testing::HostOp::kWrite)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  bool with_acs = data[0] & 1;
  // "--" ends the options: the toggling run.
  const char* const kOptions[] = {"--", "--offline", "--online", "--"};
  const std::string option = kOptions[(data[0] >> 1) & 3];
  const bool sets = option != "--";
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string base_image(bbs::file_base::kSize, '\0');
  std::size_t taken = std::min(rest.size(), base_image.size());
  base_image.replace(0, taken, rest.substr(0, taken));
  std::string dir_bytes(rest.substr(taken));

  bbs::FileBaseRecord base =
      bbs::FileBaseRecord::Decode(std::as_bytes(std::span(base_image.data(), base_image.size())));
  base.set_dir_name("BASE1");
  base.set_flags(base.flags() & ~bbs::file_base::kFlagDirInDownloadPath);
  std::string base_bytes = bbs::testing::Bytes(base.bytes());

  const std::string dir = "/BBS/DATA";
  bbs::fuzz::MemoryHost files;
  files.PutFile(dir + "/FBASES.DAT", base_bytes);
  files.PutFile(dir + "/BASE1.DIR", dir_bytes);

  std::size_t whole = dir_bytes.size() / bbs::file_entry::kSize * bbs::file_entry::kSize;
  int exit_code = RunShelverOn(files, dir, with_acs, option).exit_code;
  FUZZ_CHECK(exit_code == 0, "exit %d for a .DIR file of %zu bytes", exit_code, dir_bytes.size());

  std::string toggled = *files.File(dir + "/BASE1.DIR");
  FUZZ_CHECK(toggled.size() == dir_bytes.size(), "the .DIR file changed length");
  for (std::size_t at = 0; at < dir_bytes.size(); ++at) {
    bool status = at < whole && at % bbs::file_entry::kSize == bbs::file_entry::kStatusOffset;
    char expected = dir_bytes[at];
    if (status) {
      const char bit = bbs::file_entry::kStatusOffline;
      expected = static_cast<char>(option == "--offline"  ? expected | bit
                                   : option == "--online" ? expected & ~bit
                                                          : expected ^ bit);
    }
    FUZZ_CHECK(toggled[at] == expected, "byte %zu of the .DIR file", at);
  }

  std::string base_after = *files.File(dir + "/FBASES.DAT");
  bbs::FileBaseRecord expected_base = base;
  // A run that sets the bit leaves an ACS that is already the one given as it is.
  if (with_acs && !(sets && base.acs() == "newacs!")) expected_base.set_acs("newacs!");
  FUZZ_CHECK(base_after == bbs::testing::Bytes(expected_base.bytes()), "FBASES.DAT changed");

  if (sets) {
    Run again = RunShelverOn(files, dir, with_acs, option);
    FUZZ_CHECK(again.exit_code == 0, "the second run");
    FUZZ_CHECK(again.writes == 0, "the second run wrote %d times", again.writes);
    FUZZ_CHECK(*files.File(dir + "/BASE1.DIR") == toggled, "the second run changed the .DIR file");
    FUZZ_CHECK(*files.File(dir + "/FBASES.DAT") == base_after, "the second run changed FBASES.DAT");
    return 0;
  }
  FUZZ_CHECK(RunShelverOn(files, dir, false, option).exit_code == 0, "the second run");
  FUZZ_CHECK(*files.File(dir + "/BASE1.DIR") == dir_bytes, "not restored");
  return 0;
}
