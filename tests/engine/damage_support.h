// Damage made to a copy of a corpus file, for the tests of damaged inputs
// and of repair: edits found through the undamaged file's own structures.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/read/database.h"

namespace vornel::engine {

// What a damage needs to know about the undamaged copy, and the edits it
// makes to it.
class Damage {
 public:
  Damage(const std::string& path, const Database& db) : path_(path), db_(db) {}

  const Database& db() const { return db_; }
  uint32_t page_size() const { return db_.pages().page_size(); }

  // The named table's definition.
  TableDefinition Table(const char* name) const {
    TableDefinition table;
    EXPECT_TRUE(db_.OpenTable(name, &table).ok()) << name;
    return table;
  }
  // The table's data pages.
  std::vector<uint32_t> DataPages(const TableDefinition& table) const {
    UsageMap map;
    EXPECT_TRUE(ReadUsageMap(db_.pages(), table.owned_map, &map).ok());
    return map.pages;
  }
  // File offset of row `where`'s first byte.
  uint64_t RowOffset(RowPointer where) const {
    return uint64_t(where.page) * page_size() + Slot(where).start;
  }
  // File offset of one past row `where`'s last byte.
  uint64_t RowEnd(RowPointer where) const {
    return uint64_t(where.page) * page_size() + Slot(where).end;
  }

  void Write(uint64_t offset, std::vector<uint8_t> bytes) { edits_.push_back({offset, bytes}); }
  void WriteU32LE(uint64_t offset, uint32_t value) {
    Write(offset,
          {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
  }
  void ZeroPage(uint32_t page) {
    Write(uint64_t(page) * page_size(), std::vector<uint8_t>(page_size(), 0));
  }
  void TruncateAt(uint64_t length) { truncate_at_ = length; }

  void Apply() const {
    {
      std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
      for (const auto& [offset, bytes] : edits_) {
        file.seekp(std::streamoff(offset));
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      }
    }
    if (truncate_at_) std::filesystem::resize_file(path_, *truncate_at_);
  }

 private:
  RowSlot Slot(RowPointer where) const {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(db_.pages().ReadPage(where.page, &bytes).ok());
    DataPage page;
    EXPECT_TRUE(DataPage::Parse(db_.format(), bytes, where.page, path_, &page).ok());
    return page.slot(where.row);
  }

  std::string path_;
  const Database& db_;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> edits_;
  std::optional<uint64_t> truncate_at_;
};

// The long values of `table` stored as chains of LVAL rows, in row order.
inline std::vector<LongValueRef> Chains(const Database& db, const TableDefinition& table) {
  std::vector<LongValueRef> chains;
  RowCursor rows(db, table);
  FieldBytes field;
  while (rows.Next()) {
    for (const Column& column : table.columns) {
      if (!column.long_value() || !rows.Field(column, &field).ok() || field.null) continue;
      LongValueRef ref;
      if (ParseLongValueRef(field.bytes, db.path(), &ref).ok() && ref.kind == LongValueKind::kChain)
        chains.push_back(ref);
    }
  }
  return chains;
}

// The first long value of `table` stored as a chain of LVAL rows.
inline std::optional<LongValueRef> FirstChain(const Database& db, const TableDefinition& table) {
  const std::vector<LongValueRef> chains = Chains(db, table);
  if (chains.empty()) return std::nullopt;
  return chains.front();
}

}  // namespace vornel::engine
