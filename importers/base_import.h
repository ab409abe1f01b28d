#pragma once

// A base's files going into its .DIR file and EXTENDED.DAT, as both importers enter them: the
// one step that every listing's reader hands each file it names to (its size, the listing's
// description, the one inside its archive with --diz, its entry), and the entries of the files
// that no listing names (--unlisted). What the two programs do differently here, their
// profiles say.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/format/entry_names.h"
#include "common/format/listing.h"
#include "common/format/record_file.h"
#include "common/format/tic_file.h"
#include "importers/description.h"
#include "importers/dialect_hint.h"
#include "importers/entry_builder.h"
#include "importers/entry_updates.h"
#include "importers/importer.h"
#include "importers/importer_profile.h"

namespace bbs {

class UnlistedFiles;

// ROMFILER's line for a file it cannot find ("File not found - " and its path), listed or in
// the folder under a name that is not a DOS name.
void ShowNotFound(Console& console, std::string_view download_path, std::string_view name);

class BaseImport {
 public:
  // download_path ends in its separator; names, when given, holds the base's entry names and
  // gets those of the entries added.
  BaseImport(Session& session, ImportRun& run, const ImporterProfile& profile, RecordFile& dir,
             std::string download_path, EntryNames* names)
      : session_(session),
        run_(run),
        profile_(profile),
        dir_(dir),
        download_path_(std::move(download_path)),
        names_(names) {}

  // A file the listing names: nothing for one that gets no entry (ListedSize); otherwise the
  // listing's description of it from describe(), called only then, in its stored form, which
  // with --diz the archive's own takes the place of, and the file's entry, named entered_as
  // when one is given (the same name in other letter case), else as listed.
  // Whether the file got its entry.
  template <typename Describe>
  bool ImportListed(std::string_view name, Describe&& describe, std::string_view entered_as = {}) {
    std::optional<std::uint32_t> size = ListedSize(name);
    if (!size) return false;
    StoredDescription stored = std::forward<Describe>(describe)();
    if (auto inside = DescriptionInArchive(session_, run_, profile_, download_path_, name)) {
      stored = std::move(*inside);
    }
    const std::string_view entered = entered_as.empty() ? name : entered_as;
    if (!UpdateHeld(entered, *size, stored)) Enter(entered, *size, stored);
    return true;
  }
  // Whether --skip-existing passes over the file a listing names: the base holds its name.
  bool SkipsAsExisting(std::string_view name) const {
    return run_.skip_existing && names_ != nullptr && HoldsFile(*names_, name);
  }
  // With --update, the changes to the base's entries made in place (entry_updates.h), which
  // FinishUpdates writes.
  void set_updates(EntryUpdates* updates) { updates_ = updates; }
  // With --update, a TIC's Replaces: each entry of the base whose name matches one of patterns
  // (but the delivered file's, delivered) and whose file is no longer in the folder is taken
  // offline, with one line each; tic is the TIC's name.
  void TakeOfflineReplaced(const std::vector<std::string>& patterns, std::string_view delivered,
                           std::string_view tic);
  // The base's changes in place written, before its .DIR file is closed.
  void FinishUpdates();
  // A file a listing names that gets no entry though it is there (its TIC does not match it):
  // no file of the folder that one names is an unlisted one.
  void NoteNamed(std::string_view name) { named_.Add(EntryFileName(name)); }

  // After the listing's own entries, the files of the folder that have none, with empty
  // descriptions, or with --diz those inside them. names is the base's entry names.
  void ImportUnlisted(UnlistedFiles& files, EntryNames& names);

  const ImporterProfile& profile() const { return profile_; }
  // How the program cuts a description of the run's kind of listing.
  DescriptionCut cut() const { return profile_.CutOf(*run_.listing); }
  ImportRun& run() const { return run_; }
  Session& session() const { return session_; }
  const std::string& download_path() const { return download_path_; }
  // What the system's own dialect's reader notes of each file's line, for the hint after the
  // base that the listing may be in the indented dialect.
  DialectHint& hint() { return hint_; }

 private:
  // The size a listed file is entered with; nothing, after the program's line when it has one,
  // for a file that gets no entry (ImporterProfile::missing_files).
  std::optional<std::uint32_t> ListedSize(std::string_view name);
  // With --update, a file whose name the base holds updates that entry: true when it did
  // (its name on the progress line as for a new one).
  bool UpdateHeld(std::string_view name, std::uint32_t size, const StoredDescription& stored);
  // The file's entry, after its name on the progress line when the program shows one.
  void Enter(std::string_view name, std::uint32_t size, const StoredDescription& stored);

  Session& session_;
  ImportRun& run_;
  const ImporterProfile& profile_;
  RecordFile& dir_;
  std::string download_path_;
  EntryNames* names_;
  EntryNames named_;
  DialectHint hint_;
  EntryUpdates* updates_ = nullptr;
};

// The TIC files of a download folder (kTicFiles), in the order of their names as the BBS sees
// them; at most kMaxJournalErasures of them a run, the rest waiting for the next one, of which
// one line tells how many.
std::vector<std::string> TicFilesIn(Session& session, const std::string& download_path);
// Reads each of tics (TicFilesIn), handing the file it names to base when it is there and
// matches it, in upper case, with the TIC's description (TicDescriptionLines). A file that
// several TICs name gets one entry, from the last of them read. The TICs to be erased once the
// base is complete, each with what it was when read: those that gave an entry, those whose
// entry another TIC of the same file gave, and with --skip-existing those whose file the base
// already holds.
std::vector<TicToErase> ReadTicFiles(BaseImport& base, const std::vector<std::string>& tics);

}  // namespace bbs
