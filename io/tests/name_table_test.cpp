/*
 * Checks that a name table still finds 5000 names after growing, and that a refused repeat leaves
 * the first number in place.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "velmir/io/file/name_table.hpp"

namespace velmir::io {
namespace {

TEST(NameTable, FindsEveryNameAcrossGrowthAndRefusesRepeats) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back(fmt::format("n{}", i));
  detail::NameTable table;  // starts small and grows
  for (std::size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(table.insert(names[i], i));
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Had the repeat been stored, find would return 99 instead of i.
    EXPECT_FALSE(table.insert(names[i], 99));
    EXPECT_EQ(table.find(names[i]), i);
  }
  EXPECT_EQ(table.find("missing"), std::nullopt);
  EXPECT_EQ(table.find(""), std::nullopt);
}

}  // namespace
}  // namespace velmir::io
