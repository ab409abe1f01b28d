/*
 * Opens libarchive at run time and fills a table of pointers to its functions, through which
 * callers reach it. The first call of LoadArchiveLibrary runs Load, which resolves each name
 * through Find. The outcome, good or bad, stays in one static Loaded that later calls share, and
 * the table is handed out only when every name was found.
 */
#include "common/host/archive_library.h"

#include <dlfcn.h>

namespace bbs {
namespace {

// Debian's libarchive13, the library the project builds against.
constexpr const char* kLibraryName = "libarchive.so.13";

struct Loaded {
  ArchiveLibrary library{};
  bool ok = false;
  std::string why;
};

// Function is deduced from the table field passed in, so the cast takes the header's type; nothing
// checks that name and field belong together.
template <typename Function>
bool Find(void* handle, const char* name, Function& function, std::string& why) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    why = std::string(kLibraryName) + " has no " + name;
    return false;
  }
  function = reinterpret_cast<Function>(symbol);
  return true;
}

Loaded Load() {
  Loaded loaded;
  void* handle = ::dlopen(kLibraryName, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, which a std::string must not be assigned from, so the library's
    // name stands in.
    const char* error = ::dlerror();
    loaded.why = error != nullptr ? error : kLibraryName;
    return loaded;
  }
  ArchiveLibrary& l = loaded.library;
  std::string& why = loaded.why;
  // The chain stops at the first missing name, so why holds that one and the later pointers stay
  // null.
  loaded.ok = Find(handle, "archive_read_new", l.read_new, why) &&
              Find(handle, "archive_read_free", l.read_free, why) &&
              Find(handle, "archive_read_support_format_zip", l.support_format_zip, why) &&
              Find(handle, "archive_read_support_format_lha", l.support_format_lha, why) &&
              Find(handle, "archive_read_support_format_rar", l.support_format_rar, why) &&
              Find(handle, "archive_read_support_format_rar5", l.support_format_rar5, why) &&
              Find(handle, "archive_read_support_format_7zip", l.support_format_7zip, why) &&
              Find(handle, "archive_read_support_format_cab", l.support_format_cab, why) &&
              Find(handle, "archive_read_set_callback_data", l.set_callback_data, why) &&
              Find(handle, "archive_read_set_read_callback", l.set_read_callback, why) &&
              Find(handle, "archive_read_set_seek_callback", l.set_seek_callback, why) &&
              Find(handle, "archive_read_set_skip_callback", l.set_skip_callback, why) &&
              Find(handle, "archive_read_open1", l.open, why) &&
              Find(handle, "archive_read_next_header", l.next_header, why) &&
              Find(handle, "archive_read_data", l.read_data, why) &&
              Find(handle, "archive_set_error", l.set_error, why) &&
              Find(handle, "archive_errno", l.error_number, why) &&
              Find(handle, "archive_entry_filetype", l.entry_filetype, why) &&
              Find(handle, "archive_entry_pathname", l.entry_pathname, why) &&
              Find(handle, "archive_entry_is_encrypted", l.entry_is_encrypted, why);
  // The library stays loaded for the rest of the process, found or not.
  return loaded;
}

}  // namespace

const ArchiveLibrary* LoadArchiveLibrary(std::string* why) {
  // Initialised once, even with several threads calling; a failure is kept too, so later calls
  // give the same reason without trying again.
  static const Loaded loaded = Load();
  if (!loaded.ok && why != nullptr) *why = loaded.why;
  return loaded.ok ? &loaded.library : nullptr;
}

}  // namespace bbs
