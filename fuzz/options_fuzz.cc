// The option parser on any command line, against a model written apart from it. The first byte
// chooses the table (the importers' options, or SHELVER's); the other bytes are the words, NUL
// between them (no word of a real command line holds a NUL). Properties: a command line the
// model takes gives exactly the model's options, with their values, and parameters; one it
// refuses is refused with no parameter left and a message naming the word at fault; no option
// of the table is ever left among the parameters unless a "--" ended the options; the value of
// an option is the last one given.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/run/options.h"
#include "fuzz/fuzz_support.h"

namespace {

using bbs::KnownOption;
using bbs::OptionId;

// The two tables the programs have: the importers' (--listing takes a value) and SHELVER's.
constexpr KnownOption kImporterTable[] = {
    bbs::kStandardOptions[0],
    bbs::kStandardOptions[1],
    bbs::kStandardOptions[2],
    bbs::kDryRunOption,
    {"--listing", OptionId::kListing, true, "read listings in FORMAT", "FORMAT"},
};
constexpr KnownOption kShelverTable[] = {bbs::kStandardOptions[0], bbs::kStandardOptions[1],
                                         bbs::kStandardOptions[2], bbs::kDryRunOption};

struct ModelOption {
  OptionId id;
  std::string value;
};

struct Model {
  bool taken = true;
  std::string culprit;  // the word, or the row's name, the refusal names
  std::vector<ModelOption> options;
  std::vector<std::string> parameters;
  bool ended = false;  // by "--"
};

// The row a word is, exactly as typed: a row without a value by its name alone, a row with one
// by its name, "=" and the value (an empty one too: the program judges the value).
const KnownOption* Row(std::string_view word, std::span<const KnownOption> table,
                       std::string& value) {
  for (const KnownOption& row : table) {
    if (!row.takes_value) {
      if (word == row.name) return &row;
      continue;
    }
    std::string prefix = std::string(row.name) + "=";
    if (word.substr(0, prefix.size()) == prefix) {
      value = word.substr(prefix.size());
      return &row;
    }
  }
  return nullptr;
}

// The row whose name a word starting with "--" spells before any "=", however it is written.
const KnownOption* Named(std::string_view word, std::span<const KnownOption> table) {
  if (word.size() < 2 || word[0] != '-' || word[1] != '-') return nullptr;
  std::size_t equals = word.find('=');
  std::string_view name = equals == std::string_view::npos ? word : word.substr(0, equals);
  for (const KnownOption& row : table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// A word no parameter can be: one beginning with "--" or with a dash outside ASCII (UTF-8's
// hyphens and dashes, minus sign and their small and fullwidth forms; the Windows code pages'
// en and em dash).
bool OptionLike(std::string_view word) {
  static constexpr std::string_view kDashes[] = {"--",     "\x96",   "\x97",   "\u2010", "\u2011",
                                                 "\u2012", "\u2013", "\u2014", "\u2015", "\u2212",
                                                 "\u2E3A", "\u2E3B", "\uFE58", "\uFE63", "\uFF0D"};
  for (std::string_view dash : kDashes) {
    if (word.substr(0, dash.size()) == dash) return true;
  }
  return false;
}

Model ModelOf(const std::vector<std::string>& words, std::span<const KnownOption> table) {
  Model model;
  std::size_t i = 0;
  for (; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      model.ended = true;
      ++i;
      break;
    }
    std::string value;
    if (const KnownOption* row = Row(word, table, value)) {
      model.options.push_back({row->id, value});
      continue;
    }
    if (OptionLike(word)) {
      const KnownOption* named = Named(word, table);
      model.taken = false;
      model.culprit = named ? std::string(named->name) : word;
      return model;
    }
    break;
  }
  model.parameters.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  if (!model.ended) {
    for (const std::string& word : model.parameters) {
      if (OptionLike(word)) {
        model.taken = false;
        model.culprit = word;
        model.parameters.clear();
        return model;
      }
    }
  }
  return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const KnownOption> table =
      data[0] & 1 ? std::span<const KnownOption>(kShelverTable) : kImporterTable;
  std::vector<std::string> words;
  for (std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1); size > 1;) {
    std::size_t end = rest.find('\0');
    words.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  bbs::CommandLine command = bbs::ParseLeadingOptions(words, table);
  Model model = ModelOf(words, table);
  if (!model.taken) {
    FUZZ_CHECK(!command.error.empty(), "taken, the model refuses it for \"%s\"",
               model.culprit.c_str());
    FUZZ_CHECK(command.error.find(model.culprit) != std::string::npos,
               "the message \"%s\" does not name \"%s\"", command.error.c_str(),
               model.culprit.c_str());
    FUZZ_CHECK(command.parameters.empty(), "%zu parameters left after a refusal",
               command.parameters.size());
    return 0;
  }
  FUZZ_CHECK(command.error.empty(), "refused: %s", command.error.c_str());
  FUZZ_CHECK(command.parameters == model.parameters, "%zu parameters, the model %zu",
             command.parameters.size(), model.parameters.size());
  FUZZ_CHECK(command.options.size() == model.options.size(), "%zu options, the model %zu",
             command.options.size(), model.options.size());
  for (std::size_t i = 0; i < model.options.size(); ++i) {
    FUZZ_CHECK(command.options[i].id == model.options[i].id &&
                   command.options[i].value == model.options[i].value,
               "option %zu differs", i);
  }
  for (OptionId id : {OptionId::kHelp, OptionId::kVersion, OptionId::kDryRun, OptionId::kListing}) {
    std::optional<std::string> last;
    for (const ModelOption& option : model.options) {
      if (option.id == id) last = option.value;
    }
    FUZZ_CHECK(command.Has(id) == last.has_value(), "Has(%d) is wrong", static_cast<int>(id));
    FUZZ_CHECK(command.Value(id) == last, "Value(%d) is not the last given", static_cast<int>(id));
  }
  if (!model.ended) {
    for (const std::string& word : command.parameters) {
      FUZZ_CHECK(Named(word, table) == nullptr, "the option \"%s\" left as a parameter",
                 word.c_str());
    }
  }
  return 0;
}
