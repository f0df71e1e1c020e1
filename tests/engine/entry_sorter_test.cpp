// Index entries come out of the sorter in byte order of whole entries (key,
// then row pointer), whatever order they went in and whether they stayed in
// memory or went through runs on temporary files. Entries that arrive in key
// order are only reordered within a key, so the cases below feed the orders
// that shortcut must recognise and those it must not trust.
#include "engine/compact/entry_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace vornel::engine {
namespace {

struct Entry {
  std::vector<uint8_t> key;
  RowPointer row;
};

std::vector<uint8_t> Whole(const Entry& entry) {
  std::vector<uint8_t> bytes = entry.key;
  bytes.push_back(static_cast<uint8_t>(entry.row.page >> 16));
  bytes.push_back(static_cast<uint8_t>(entry.row.page >> 8));
  bytes.push_back(static_cast<uint8_t>(entry.row.page));
  bytes.push_back(entry.row.row);
  return bytes;
}

std::vector<Entry> RandomEntries(uint32_t seed, size_t count, bool in_key_order) {
  std::mt19937 random(seed);
  std::vector<Entry> entries;
  for (size_t i = 0; i < count; ++i) {
    // Few distinct short keys: many entries share a key, some keys begin others.
    std::vector<uint8_t> key(1 + random() % 3);
    for (uint8_t& byte : key) byte = static_cast<uint8_t>(random() % 3);
    entries.push_back({key, RowPointer{static_cast<uint32_t>(random() % 0x1000000),
                                       static_cast<uint8_t>(random())}});
  }
  if (in_key_order) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
  }
  return entries;
}

TEST(EntrySorterTest, YieldsWholeEntriesInByteOrder) {
  const RowPointer low{1, 0}, high{0xFFFFFF, 9};
  struct Case {
    const char* label;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"already in order", {{{1}, low}, {{1}, high}, {{2}, low}, {{3, 1}, low}}},
      {"keys in order, pointers of one key not",
       {{{1}, high}, {{1}, low}, {{1}, RowPointer{5, 5}}, {{2}, high}, {{2}, low}}},
      // {0x10} with a high pointer sorts after {0x10, 0x00} with any pointer.
      {"a key that begins the next", {{{0x10}, high}, {{0x10, 0x00}, low}}},
      {"a key that the next begins", {{{0x10, 0x00}, low}, {{0x10}, low}}},
      {"keys out of order", {{{3}, low}, {{1}, high}, {{2}, low}, {{1}, low}}},
      {"random, in key order", RandomEntries(7, 3000, true)},
      {"random", RandomEntries(8, 3000, false)},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<uint8_t>> expected;
    for (const Entry& entry : c.entries) expected.push_back(Whole(entry));
    std::sort(expected.begin(), expected.end());
    for (size_t memory_bytes : {size_t{1} << 20, size_t{64}}) {
      SCOPED_TRACE(std::string(c.label) + (memory_bytes < 1000 ? ", in runs" : ", in memory"));
#ifdef _WIN32
      // The C runtime opens at most 2048 files, and the sorter keeps one open
      // per run: the large cases in runs of a few entries need more.
      if (memory_bytes < 1000 && c.entries.size() > 1000) continue;
#endif
      EntrySorter sorter(memory_bytes);
      for (const Entry& entry : c.entries) {
        const Status added = sorter.Add(entry.key, entry.row);
        ASSERT_TRUE(added.ok()) << added.ToString();
      }
      ASSERT_TRUE(sorter.Finish().ok());
      std::vector<std::vector<uint8_t>> sorted;
      for (std::span<const uint8_t> entry;;) {
        ASSERT_TRUE(sorter.Next(&entry).ok());
        if (entry.empty()) break;
        sorted.emplace_back(entry.begin(), entry.end());
      }
      EXPECT_EQ(sorted, expected);
    }
  }
}

}  // namespace
}  // namespace vornel::engine
