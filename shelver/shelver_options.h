#pragma once

// SHELVER's command-line options: those every program that changes files takes, and its own
// ways of setting the offline bit instead of toggling it. A new way is a StatusChange, its row
// in kSettingOptions and its rule in shelver.cc; the option table, --help, the line after the
// banner and the refusal of two at once are made from that row.

#include <span>
#include <string>
#include <string_view>

#include "common/run/options.h"

namespace bbs {

// What a run does to each entry's offline bit: the system's toggle, or one of the options that
// set it.
enum class StatusChange { kToggle, kSetOffline, kSetOnline, kByPresence };

// An option that sets the offline bit, and what it does.
struct SettingOption {
  OptionId id;
  std::string_view name;         // "--offline"
  std::string_view description;  // its line in --help
  std::string_view line;         // what the run says after its banner, before " (--offline)."
  StatusChange change;
};

inline constexpr SettingOption kSettingOptions[] = {
    {OwnOption(0), "--offline", "set every entry offline, instead of toggling",
     "This run sets every entry offline", StatusChange::kSetOffline},
    {OwnOption(1), "--online", "set every entry online, instead of toggling",
     "This run sets every entry online", StatusChange::kSetOnline},
    {OwnOption(2), "--by-presence", "set each entry offline, or online where its file is present",
     "This run sets each entry offline, or online where its file is present",
     StatusChange::kByPresence},
};

// SHELVER's option table (options.h).
std::span<const KnownOption> ShelverOptions();

// The line a run that sets the offline bit shows after its banner:
// "This run sets every entry online (--online)."
std::string SettingLine(const SettingOption& option);

// Why two setting options cannot be given together, first and second as given.
std::string SettingsClash(const SettingOption& first, const SettingOption& second);

}  // namespace bbs
