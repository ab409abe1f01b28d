/*
 * Builds the option table at compile time and words the messages about the setting options, both
 * from kSettingOptions, so a row added there needs no change here.
 */
#include "shelver/shelver_options.h"

#include <array>
#include <cstddef>

namespace bbs {
namespace {

// The standard options and --dry-run, the setting options in their order, then --summary and
// --report.
constexpr auto MakeShelverOptions() {
  // The size must match the rows written below: one too few fails to compile, one too many
  // silently leaves a blank option at the end.
  std::array<KnownOption, std::size(kStandardOptions) + 1 + std::size(kSettingOptions) + 2> rows{};
  std::size_t at = 0;
  for (const KnownOption& option : kStandardOptions) rows[at++] = option;
  rows[at++] = kDryRunOption;
  for (const SettingOption& option : kSettingOptions) {
    rows[at++] = {option.name, option.id, false, option.description};
  }
  rows[at++] = kSummaryOption;
  rows[at++] = kReportOption;
  return rows;
}
constexpr auto kShelverOptions = MakeShelverOptions();

}  // namespace

// The span stays valid for the whole run, since the table has static storage.
std::span<const KnownOption> ShelverOptions() { return kShelverOptions; }

std::string SettingLine(const SettingOption& option) {
  return std::string(option.line) + " (" + std::string(option.name) + ").";
}

std::string SettingsClash(const SettingOption& first, const SettingOption& second) {
  std::string names;
  const std::size_t count = std::size(kSettingOptions);
  for (std::size_t i = 0; i < count; ++i) {
    // With three options this gives "--offline, --online and --by-presence".
    if (i > 0) names += i + 1 == count ? " and " : ", ";
    names += kSettingOptions[i].name;
  }
  return "\"" + std::string(first.name) + "\" and \"" + std::string(second.name) +
         "\" cannot go together; give one of " + names;
}

}  // namespace bbs
