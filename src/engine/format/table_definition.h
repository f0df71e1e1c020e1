// Table definitions (TDEF pages, type 0x02). One logical stream, possibly
// spread over several pages: the first page's bytes from 0, continuation
// pages' bytes from 8 (their header: 02 01, free space, next page).
//
//  Jet 4/ACE  Jet 3  size      meaning
//  0x00       0x00   1         page type 0x02
//  0x02       0x02   2         free space (Jet 3: "VC")
//  0x04       0x04   4         next TDEF page (0 = last)
//  0x08       0x08   4         definition length (whole stream)
//  0x0C       -      4         1625
//  0x10       0x0C   4         row count
//  0x14       0x10   4         last AutoNumber used
//  0x18       -      1         AutoNumber flag (1)
//  0x1C       -      4         complex-column AutoNumber (ACE)
//  0x28       0x14   1         table type: 0x4E user, 0x53 system
//  0x29       0x15   2         max column number + 1
//  0x2B       0x17   2         variable columns
//  0x2D       0x19   2         columns
//  0x2F       0x1B   4         logical indexes
//  0x33       0x1F   4         real indexes
//  0x37       0x23   4         owned-pages map (row pointer)
//  0x3B       0x27   4         free-space map (row pointer)
//  0x3F       0x2B   12/8 * r  counter block per real index: rows, distinct keys
//  then columns (25/18 bytes each), column names (2-byte length + UTF-16 /
//  1-byte length + code page), real indexes (52/39 bytes), logical indexes
//  (28/20 bytes), index names, per memo/OLE column (2-byte column number,
//  owned map, free map), FF FF.
//
// Column block  Jet 4 / Jet 3: type +0/+0, number +5/+1 (2), variable index
// +7/+3 (2), column index +9/+5 (2), sort order or precision/scale +11/+9..12,
// complex id +11 (ACE, 4), flags +15/+13, extra flags +16/-, fixed offset
// +21/+14 (2), length +23/+16 (2).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/format/column_type.h"
#include "engine/format/format.h"
#include "engine/format/page_source.h"
#include "engine/util/status.h"

namespace vornel::engine {

// Column flags (byte +15 Jet 4 / +13 Jet 3).
inline constexpr uint8_t kColumnFixed = 0x01;
inline constexpr uint8_t kColumnNullable = 0x02;
inline constexpr uint8_t kColumnAutoNumber = 0x04;
inline constexpr uint8_t kColumnReplication = 0x10;
inline constexpr uint8_t kColumnAutoGuid = 0x40;
inline constexpr uint8_t kColumnHyperlink = 0x80;
// Extra flags (Jet 4 +16): text stored with compression; a calculated
// column (Access 2010+: its value is computed by an expression kept in the
// column's properties and stored wrapped, calculated_value.h).
inline constexpr uint8_t kColumnCompressedUnicode = 0x01;
inline constexpr uint8_t kColumnCalculated = 0xC0;

struct Column {
  std::string name;  // UTF-8
  ColumnType type = ColumnType::kText;
  uint16_t number = 0;        // null-mask bit; gaps where columns were deleted
  uint16_t column_index = 0;  // display position in Access (0 in system tables)
  uint16_t var_index = 0;     // variable columns: slot in the offset table
  uint16_t fixed_offset = 0;  // fixed columns: offset after the column count
  uint16_t length = 0;        // declared length (text: bytes)
  uint8_t flags = 0;
  uint8_t extra_flags = 0;  // Jet 4/ACE
  uint8_t precision = 0;    // Numeric
  uint8_t scale = 0;        // Numeric
  uint16_t sort_order = 0;  // text: collation LCID as stored
  uint16_t code_page = 0;   // Jet 3 text
  uint32_t complex_id = 0;  // ACE complex columns
  // A calculated column's result type (its ResultType property), which
  // Access may declare otherwise: a Yes/No result declared Integer, a Memo
  // result declared Text 0 bytes long. Absent: the declared type.
  std::optional<ColumnType> result_type;
  uint32_t block_offset = 0;   // offset of the column block in the stream
  std::vector<uint8_t> block;  // the raw column block

  bool fixed() const { return flags & kColumnFixed; }
  bool nullable() const { return flags & kColumnNullable; }
  bool autonumber() const { return flags & kColumnAutoNumber; }
  bool calculated() const { return extra_flags & kColumnCalculated; }
  // The type the values are of.
  ColumnType value_type() const { return result_type.value_or(type); }
  // Memo/OLE, and a calculated column whose result is a Memo: the row holds
  // a long-value header (long_value.h).
  bool long_value() const {
    return TraitsOf(type).long_value || (calculated() && TraitsOf(value_type()).long_value);
  }
  // A Boolean held in the null mask; a calculated Boolean keeps a value.
  bool mask_boolean() const {
    return TraitsOf(type).decoding == ValueDecoding::kBoolean && !calculated();
  }
};

struct IndexColumn {
  uint16_t column_number = 0;  // Column::number
  bool ascending = true;       // order byte: 0x01 set ascending (Jet 3 writes 0 descending)
};

// Real-index flags.
// Offsets shared by the reader and the builder (table_definition_builder.h).
// Header fields outside Format, the same in every version:
inline constexpr uint32_t kTdefNextPageOffset = 0x04;
inline constexpr uint32_t kTdefLengthOffset = 0x08;
// A continuation page's stream bytes start after its 8-byte header.
inline constexpr uint32_t kTdefContinuationHeaderSize = 8;

// Column blocks, offsets from a block's start (the table above).
struct ColumnLayout {
  size_t number, var_index, column_index, sort_order, code_page, precision, scale, complex_id,
      flags, extra_flags, fixed_offset, length;

  static const ColumnLayout& For(JetVersion version) {
    static constexpr ColumnLayout kJet3 = {1, 3, 5, 9, 11, 11, 12, 0, 13, 0, 14, 16};
    static constexpr ColumnLayout kJet4 = {5, 7, 9, 11, 13, 11, 12, 11, 15, 16, 21, 23};
    return version == JetVersion::kJet3 ? kJet3 : kJet4;
  }
};

// Index blocks, offsets from a block's start. A real-index block (Jet 4 opens
// with 4 more bytes) holds 10 (column number, order) triples, FFFF marking an
// unused one, then the owned map and the root page; a logical-index block
// names its real index and, for a foreign key, the other table.
inline constexpr uint32_t kMaxIndexColumns = 10;
inline constexpr uint32_t kIndexColumnEntrySize = 3;    // 2-byte number, 1-byte order
inline constexpr uint8_t kIndexColumnAscending = 0x01;  // the order byte's bit
struct IndexBlockLayout {
  uint32_t real_columns, real_owned_map, real_first_page, real_flags;
  uint32_t logical_number, logical_real_index, logical_rel_table_type, logical_rel_index_number,
      logical_rel_table_page, logical_cascade_updates, logical_cascade_deletes, logical_type;

  static const IndexBlockLayout& For(JetVersion version) {
    static constexpr IndexBlockLayout kJet3 = {0, 30, 34, 38, 0, 4, 8, 9, 13, 17, 18, 19};
    static constexpr IndexBlockLayout kJet4 = {4, 34, 38, 46, 4, 8, 12, 13, 17, 21, 22, 23};
    return version == JetVersion::kJet3 ? kJet3 : kJet4;
  }
};

// One memo/OLE column's entry after the index names: 2-byte column number,
// owned map, free map; FF FF ends the list.
inline constexpr uint32_t kLongValueMapsOwnedMap = 2;
inline constexpr uint32_t kLongValueMapsFreeMap = 6;
inline constexpr uint32_t kLongValueMapsEntrySize = 10;

inline constexpr uint8_t kIndexUnique = 0x01;
inline constexpr uint8_t kIndexIgnoreNulls = 0x02;
inline constexpr uint8_t kIndexRequired = 0x08;

struct RealIndex {
  uint32_t number = 0;               // position among the real indexes
  std::vector<IndexColumn> columns;  // up to 10
  RowPointer owned_map;              // map of all the index's pages
  uint32_t first_page = 0;           // root page (first_dp)
  uint8_t flags = 0;
  uint32_t counter_rows = 0;      // counter block: row count
  uint32_t counter_distinct = 0;  // counter block: distinct keys
  uint32_t block_offset = 0;      // offset of the 39/52-byte block in the stream
  uint32_t counter_offset = 0;    // offset of the counter block in the stream
  // Parses keeping damaged indexes only: why the block does not hold (it
  // names a column the table lacks); a repair leaves such an index out.
  Status damage;
};

enum class IndexType : uint8_t { kNormal = 0, kPrimaryKey = 1, kForeignKey = 2 };

struct LogicalIndex {
  std::string name;  // UTF-8
  uint32_t number = 0;
  uint32_t real_index = 0;  // RealIndex::number
  uint8_t rel_table_type = 0;
  int32_t rel_index_number = -1;  // -1: not a foreign key
  uint32_t rel_table_page = 0;    // foreign key: the other table's TDEF page
  uint8_t cascade_updates = 0;
  uint8_t cascade_deletes = 0;
  IndexType type = IndexType::kNormal;
  uint32_t block_offset = 0;  // offset of the 20/28-byte block in the stream
  uint32_t name_offset = 0;   // offset of its name (length first) in the stream
  uint32_t name_size = 0;     // bytes of the name, its length included
};

// Owned and free maps of one memo/OLE column's long-value pages.
struct LongValueMaps {
  uint16_t column_number = 0;
  RowPointer owned_map;
  RowPointer free_map;
  uint32_t offset = 0;  // offset of the entry in the stream
};

struct TableDefinition {
  JetVersion version = JetVersion::kJet4;
  std::string name;             // set by the catalog; empty when opened by page
  uint32_t page = 0;            // first TDEF page: the table's id
  std::vector<uint32_t> pages;  // every TDEF page of the chain, in order
  std::vector<uint8_t> stream;  // the logical definition (definition length bytes)

  uint32_t row_count = 0;
  uint32_t last_autonumber = 0;
  uint32_t complex_autonumber = 0;  // ACE
  uint8_t table_type = 0;           // 0x4E user, 0x53 system
  uint16_t max_columns = 0;
  uint16_t var_column_count = 0;
  RowPointer owned_map;  // the table's data pages
  RowPointer free_map;

  std::vector<Column> columns;  // in definition order
  std::vector<RealIndex> real_indexes;
  std::vector<LogicalIndex> logical_indexes;
  std::vector<LongValueMaps> long_value_maps;

  // Columns by column number: the order rows store them in and mdbtools
  // lists them in (Access's display order is column_index).
  std::vector<const Column*> ColumnsInOrder() const;
  const Column* FindColumn(std::string_view name) const;  // case-insensitive ASCII
};

// Reads the definition starting at `page` (a type 0x02 page), following the
// continuation chain (capped by the file's page count, cycles refused).
// Every count and block is checked against the stream; errors name file,
// page and offset. Column and index names are decoded to UTF-8; Jet 3 names
// with `code_page`.
// With `keep_damaged_indexes` (a repair) a real index whose block names a
// column the table lacks does not fail the table: RealIndex::damage says why.
Status ReadTableDefinition(const PageSource& pages, uint32_t page, uint16_t code_page,
                           TableDefinition* out, bool keep_damaged_indexes = false);

// Sets the value type of each calculated column from its ResultType
// property (`blocks`, the table's parsed MSysObjects.LvProp). A result type
// that would change whether the row holds a long value is not taken: the
// row's bytes decide that.
struct PropertyBlock;
void ApplyResultTypes(const std::vector<PropertyBlock>& blocks, TableDefinition* table);

// Parses an already assembled definition stream (for fuzzing and builders'
// round trips). `pages` only names the pages in messages.
Status ParseTableDefinition(const Format& format, std::vector<uint8_t> stream,
                            std::vector<uint32_t> pages, uint16_t code_page,
                            const std::string& path, TableDefinition* out,
                            bool keep_damaged_indexes = false);

}  // namespace vornel::engine
