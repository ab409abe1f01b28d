#include "common/run/passed_names.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace bbs {
namespace {

using Passed = std::tuple<PassedOver, std::string, std::string>;

std::vector<Passed> All(const PassedNames& names) {
  std::vector<Passed> all;
  names.ForEach([&](PassedOver why, std::string_view name, std::string_view reason) {
    all.emplace_back(why, std::string(name), std::string(reason));
  });
  return all;
}

// Far more names than one block holds, most sharing a reason, some with their own: each comes
// back in order with its own why and reason, in the set and in a copy of it (whose reasons are
// its own once the set is gone).
TEST(PassedNamesTest, KeepsEveryNameInOrderAcrossBlocksAndCopies) {
  std::vector<Passed> want;
  auto names = std::make_unique<PassedNames>();
  for (int i = 0; i < 30000; ++i) {
    const PassedOver why = i % 7 == 0 ? PassedOver::kNotFound : PassedOver::kAlreadyThere;
    std::string name = "F" + std::to_string(i) + ".ZIP";
    if (i % 1000 == 999) name = std::string(300, 'L');  // a long name from a TIC's folder
    std::string reason = why == PassedOver::kNotFound
                             ? "not in C:\\FILES\\" + std::to_string(i % 3) + "\\; not entered."
                             : "already in the base; not entered again.";
    names->Add(why, name, reason);
    want.emplace_back(why, name, reason);
  }
  EXPECT_EQ(names->size(), want.size());
  EXPECT_EQ(names->Count(PassedOver::kNotFound), 30000u / 7 + 1);
  EXPECT_EQ(names->Count(PassedOver::kRefused), 0u);
  EXPECT_EQ(All(*names), want);

  PassedNames copy;
  copy = *names;
  names.reset();
  copy.Add(PassedOver::kRefused, "LINK.ZIP", "already in the base; not entered again.");
  want.emplace_back(PassedOver::kRefused, "LINK.ZIP", "already in the base; not entered again.");
  EXPECT_EQ(All(copy), want);

  PassedNames total;
  total.AddCounts(copy);
  total.AddCounts(copy);
  EXPECT_EQ(total.size(), 2 * want.size());
  EXPECT_EQ(total.Count(PassedOver::kRefused), 2u);
  EXPECT_TRUE(All(total).empty());
}

}  // namespace
}  // namespace bbs
