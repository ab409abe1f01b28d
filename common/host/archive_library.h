#pragma once

// libarchive, loaded when a run is given --diz (as its options are read, so that a library that
// cannot be loaded stops the run before anything is read). The library and what it
// brings (libxml2 and ICU among them) take more memory than a whole import of 100,000 files, so
// a run that never looks inside an archive never loads it.

#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace bbs {

// The library's functions that reading an archive's description uses.
struct ArchiveLibrary {
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_read_support_format_zip) support_format_zip;
  decltype(&::archive_read_support_format_lha) support_format_lha;
  decltype(&::archive_read_support_format_rar) support_format_rar;
  decltype(&::archive_read_support_format_rar5) support_format_rar5;
  decltype(&::archive_read_support_format_7zip) support_format_7zip;
  decltype(&::archive_read_support_format_cab) support_format_cab;
  decltype(&::archive_read_set_callback_data) set_callback_data;
  decltype(&::archive_read_set_read_callback) set_read_callback;
  decltype(&::archive_read_set_seek_callback) set_seek_callback;
  decltype(&::archive_read_set_skip_callback) set_skip_callback;
  decltype(&::archive_read_open1) open;
  decltype(&::archive_read_next_header) next_header;
  decltype(&::archive_read_data) read_data;
  decltype(&::archive_set_error) set_error;
  decltype(&::archive_errno) error_number;
  decltype(&::archive_entry_filetype) entry_filetype;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_is_encrypted) entry_is_encrypted;
};

// The library, loaded on the first call and kept; null when it cannot be loaded, with the
// loader's reason in why (when given).
const ArchiveLibrary* LoadArchiveLibrary(std::string* why = nullptr);

}  // namespace bbs
