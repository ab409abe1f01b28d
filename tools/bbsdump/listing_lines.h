#pragma once

// A .DIR entry as the lines of a FILES.BBS listing, in the bytes the BBS stores (no code page
// is applied), each line ended by CR LF as DOS listings end theirs.
//
// The CD form, as ROMFILER reads it: the file name, padded with blanks to the 14th character,
// where the description begins; below it each extended line up to the last one that is not
// empty, on a continuation line whose second character is ">":
//
//   GAME.ZIP     A game for two players
//    > with a level editor
//
// ROMFILER keeps a continuation line's text from its third character with a blank before it,
// so an extended line that begins with a blank (as ROMFILER stores them) goes out without that
// blank and is read back as it was; one that does not (an empty one between two others, or one
// ECHOFILER cut) is read back with a blank before it.
//
// The echo form, as ECHOFILER reads it: one line a file, the name padded to the 14th character,
// a blank (which ECHOFILER passes over), then the description and each extended line up to the
// last one that is not empty, joined as they are: ECHOFILER cuts the first 54 characters of
// that text into the description and the next 50 into the first extended line, which gives
// back the entries it made.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/format/records.h"
#include "tools/bbsdump/dump_options.h"

namespace bbs {

// Text from a .DIR file, EXTENDED.DAT or FBASES.DAT as part of one line of the listing: a CR, a
// LF or a Ctrl-Z in it would end the line (and, read back, start one the base does not hold) or
// end the listing, and goes out as a blank.
std::string ListingText(std::string_view text);

// The name a listing gives the file of an entry's name field: "GAME    .ZIP" is GAME.ZIP.
std::string ListedNameOf(std::string_view name_field);

// The entry's lines in form; extended holds the lines of its ExtendedRecord (none: no record).
std::string ListingLines(ListingForm form, const FileEntryRecord& entry,
                         const std::vector<std::string>& extended);

// The day an entry's date ("MM/DD/YY", any separator) shows, its two-digit year from 1980 to
// 2079; nothing for a date that does not read as one.
std::optional<CalendarDay> EntryDay(std::string_view date);

}  // namespace bbs
