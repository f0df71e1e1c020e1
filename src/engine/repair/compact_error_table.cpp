/*
 * Builds the in-memory form of MSysCompactError for a repaired copy. MakeDefinition clones the
 * catalog's own definition header and its Id and Name column blocks into a four-column table.
 * MakeCompactErrorTable then pairs that definition with a catalog row from MakeCatalogRow and
 * encodes one row per recorded loss through BuildRow. The catalog must open from kCatalogPage
 * first, since both the definition and the catalog row are modelled on it. Any failing step
 * returns false, and `out` is assigned only after every row has been built.
 */
#include "engine/repair/compact_error_table.h"

#include <algorithm>
#include <optional>
#include <string>

#include "engine/format/row_builder.h"
#include "engine/format/text.h"
#include "engine/repair/catalog_row.h"
#include "engine/util/byte_builder.h"

namespace vornel::engine {
namespace {

// Limit of both Text columns in characters; the byte limit follows from the version in TextBytes.
constexpr size_t kTextCharacters = 255;
// Jet 3 rows stay under 256 bytes (row_builder.h): room for the two Longs,
// the counts, offsets and mask, and the table's name.
constexpr size_t kJet3RowBudget = 240;

// A text value as the file stores it, at most `characters` long.
std::vector<uint8_t> TextBytes(const Database& db, const std::string& utf8, size_t characters) {
  const JetVersion version = db.format().version;
  std::string bytes = EncodeText(version, utf8, db.header().code_page);
  // Jet 3 text is cut at `characters` bytes and later versions at twice that, so 255 characters
  // allow at most 255 bytes in Jet 3 and 510 bytes otherwise.
  bytes.resize(std::min(bytes.size(), version == JetVersion::kJet3 ? characters : 2 * characters));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The definition stream: MSysObjects' header with no index and four
// columns modelled on its Id (Long) and Name (Text).
bool MakeDefinition(const Database& db, const TableDefinition& catalog, uint32_t id,
                    TableDefinition* out) {
  const Format& format = db.format();
  const Column* long_model = catalog.FindColumn("Id");
  const Column* text_model = catalog.FindColumn("Name");
  // Both model columns must exist with the expected types, and the catalog's stream must be at
  // least as long as the header prefix copied below.
  if (!long_model || long_model->type != ColumnType::kLong || !text_model ||
      text_model->type != ColumnType::kText || catalog.stream.size() < format.tdef_counter_blocks)
    return false;
  struct Planned {
    const char* name;
    const Column* model;
  } planned[] = {{"ErrorCode", long_model},
                 {"ErrorDescription", text_model},
                 {"ErrorRecid", long_model},
                 {"ErrorTable", text_model}};
  const bool jet3 = format.version == JetVersion::kJet3;
  // Only the catalog's header prefix is kept; the catalog's own column blocks, names and index
  // data after it are replaced by the four planned columns.
  std::vector<uint8_t> stream(catalog.stream.begin(),
                              catalog.stream.begin() + format.tdef_counter_blocks);
  // The counters copied from the catalog are zeroed, so the new table starts with no rows, no
  // autonumber value, no indexes and no usage maps.
  PutU32LE(stream, format.tdef_row_count, 0);
  PutU32LE(stream, format.tdef_autonumber, 0);
  if (format.tdef_complex_autonumber) PutU32LE(stream, format.tdef_complex_autonumber, 0);
  stream[format.tdef_table_type] = catalog.table_type;
  // Four columns, of which the two Text columns are the variable-length ones.
  PutU16LE(stream, format.tdef_max_columns, 4);
  PutU16LE(stream, format.tdef_var_columns, 2);
  PutU16LE(stream, format.tdef_columns, 4);
  PutU32LE(stream, format.tdef_logical_indexes, 0);
  PutU32LE(stream, format.tdef_real_indexes, 0);
  PutU32LE(stream, format.tdef_owned_map, 0);
  PutU32LE(stream, format.tdef_free_map, 0);

  const ColumnLayout& layout = ColumnLayout::For(format.version);
  // Traced over the plan: ErrorCode gets number 0 at fixed offset 0, ErrorDescription variable
  // index 0, ErrorRecid number 2 at fixed offset FixedSizeOf(kLong), and ErrorTable variable index
  // 1.
  uint16_t number = 0, var_index = 0, fixed_offset = 0;
  for (const Planned& column : planned) {
    std::vector<uint8_t> block = column.model->block;
    const bool fixed = column.model->fixed();
    PutU16LE(block, layout.number, number);
    PutU16LE(block, layout.var_index, fixed ? 0 : var_index);
    PutU16LE(block, layout.column_index, number);
    PutU16LE(block, layout.fixed_offset, fixed ? fixed_offset : 0);
    // The autonumber bit copied from Id is cleared and the nullable bit is set, so ErrorRecid and
    // ErrorTable may hold null.
    block[layout.flags] =
        static_cast<uint8_t>((column.model->flags & ~kColumnAutoNumber) | kColumnNullable);
    if (fixed) {
      fixed_offset = static_cast<uint16_t>(fixed_offset + FixedSizeOf(ColumnType::kLong));
    } else {
      ++var_index;
    }
    ++number;
    stream.insert(stream.end(), block.begin(), block.end());
  }
  // Column names follow all the column blocks in the same order, each prefixed by its byte length:
  // one byte in Jet 3, two little-endian bytes otherwise.
  for (const Planned& column : planned) {
    const std::vector<uint8_t> name = TextBytes(db, column.name, kTextCharacters);
    if (jet3) {
      stream.push_back(static_cast<uint8_t>(name.size()));
    } else {
      stream.push_back(static_cast<uint8_t>(name.size()));
      stream.push_back(static_cast<uint8_t>(name.size() >> 8));
    }
    stream.insert(stream.end(), name.begin(), name.end());
  }
  // Two 0xFF bytes close the stream after the last name.
  stream.push_back(0xFF);
  stream.push_back(0xFF);
  // The length is written only after the stream is complete, so it counts the closing bytes too.
  PutU32LE(stream, kTdefLengthOffset, static_cast<uint32_t>(stream.size()));
  // The built bytes are parsed back, so `out` is filled the same way a definition read from page
  // `id` would be.
  return ParseTableDefinition(format, std::move(stream), {id}, db.header().code_page, db.path(),
                              out)
      .ok();
}

}  // namespace

bool MakeCompactErrorTable(const Database& db, const LossRecord& losses, uint32_t id,
                           CompactErrorTable* out) {
  TableDefinition catalog;
  if (!db.OpenTable(kCatalogPage, &catalog).ok()) return false;
  CompactErrorTable table;
  if (!MakeDefinition(db, catalog, id, &table.definition) ||
      !MakeCatalogRow(db, catalog, id, kCompactErrorTableName, kSystemTableFlags,
                      &table.catalog_row))
    return false;
  // The name is set after parsing, from the fixed table name.
  table.definition.name = kCompactErrorTableName;
  const JetVersion version = db.format().version;
  for (const Loss& loss : losses.losses()) {
    std::optional<std::vector<uint8_t>> table_name;
    // A loss that names no table leaves ErrorTable null.
    if (!loss.table.empty()) table_name = TextBytes(db, loss.table, kTextCharacters);
    size_t characters = kTextCharacters;
    // In Jet 3 the description gets what the row budget leaves after the table name's bytes. A
    // 40-byte name leaves 200 characters, and a name of 240 bytes or more leaves 0, so the
    // description is stored empty.
    if (version == JetVersion::kJet3) {
      const size_t used = table_name ? table_name->size() : 0;
      characters = used < kJet3RowBudget ? kJet3RowBudget - used : 0;
      characters = std::min(characters, kTextCharacters);
    }
    // Values are listed in column order; ErrorRecid is null for a loss without a row.
    ColumnValues values = {
        LongColumnValue(static_cast<uint32_t>(loss.damage.number())),
        TextBytes(db, loss.damage.message(), characters),
        loss.row ? std::optional<std::vector<uint8_t>>(LongColumnValue(loss.row->ToU32()))
                 : std::nullopt,
        table_name,
    };
    std::vector<uint8_t> row;
    // A single row that cannot be built fails the whole table.
    if (!BuildRow(table.definition, values, &row)) return false;
    table.rows.push_back(std::move(row));
  }
  *out = std::move(table);
  return true;
}

}  // namespace vornel::engine
