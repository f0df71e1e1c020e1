// The map of a table's rows from old places to new ones answers the same
// whether it stayed in memory or was spilled to runs on a temporary file and
// merged, and knows which old places it never saw.
#include "engine/compact/row_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace vornel::engine {
namespace {

TEST(RowMapTest, FindsEveryNewPlaceInMemoryOrSpilled) {
  // Every row of pages near and far (blocks made on first use), inserted in
  // no order, as a primary key lists them; more than a slice of the merged
  // file. New places rise, as the copy hands them out.
  std::vector<uint32_t> old_places;
  for (uint32_t page : {1u, 2u, 63u, 64u, 65u, 1000u, 70000u, 500000u})
    for (uint32_t row = 0; row < 256; ++row) old_places.push_back(page << 8 | row);
  std::mt19937 random(13);
  std::shuffle(old_places.begin(), old_places.end(), random);

  struct Case {
    const char* label;
    size_t memory_bytes;
  };
  const Case cases[] = {
      {"in memory", 1 << 20}, {"runs of one pair", 8}, {"runs of 100 pairs", 800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RowMap map(c.memory_bytes);
    // Every other old place is copied.
    for (size_t i = 0; i < old_places.size(); i += 2)
      ASSERT_TRUE(map.Insert(old_places[i], static_cast<uint32_t>(0x300 + i)).ok());
    for (size_t i = 0; i < old_places.size(); ++i)
      EXPECT_EQ(map.Contains(old_places[i]), i % 2 == 0) << std::hex << old_places[i];
    ASSERT_TRUE(map.Freeze().ok());
    for (size_t i = 0; i < old_places.size(); ++i) {
      uint32_t new_place = 1;
      ASSERT_TRUE(map.Find(old_places[i], &new_place).ok());
      EXPECT_EQ(new_place, i % 2 == 0 ? 0x300 + i : 0) << std::hex << old_places[i];
    }
    uint32_t new_place = 1;
    ASSERT_TRUE(map.Find(5u << 8 | 7, &new_place).ok());  // a page never seen
    EXPECT_EQ(new_place, 0u);
  }
}

}  // namespace
}  // namespace vornel::engine
