/*
 * Turns a table definition stream into a TableDefinition. ReadTableDefinition follows the page
 * chain. It joins the first page whole and later pages past their 8-byte header into one stream
 * cut to the declared length, then hands it to ParseTableDefinition, which runs DefinitionParser.
 * The parser reads sections with one cursor, so each step starts where the previous one stopped,
 * and every count is checked against the stream before use. The result reaches *out only when
 * every section parses; ApplyResultTypes later sets calculated columns' value types from their
 * properties.
 */
#include "engine/format/table_definition.h"

#include <algorithm>
#include <unordered_set>

#include "engine/format/lv_prop.h"
#include "engine/format/text.h"
#include "engine/util/byte_reader.h"

namespace vornel::engine {
namespace {

// Each fixed column has bytes of its own in a row's fixed area; two that
// share bytes would read each other's values, and renumbering one in a copy
// would change the other.
Status CheckFixedColumnsApart(const TableDefinition& table, const std::string& path) {
  // A fixed column's bytes as a half-open range [start, end) in the fixed area.
  struct Extent {
    size_t start, end;
    const Column* column;
  };
  std::vector<Extent> extents;
  for (const Column& column : table.columns) {
    if (!column.fixed() || column.mask_boolean()) continue;
    const uint32_t stored = TraitsOf(column.type).stored_size;
    // A stored size of 0 means the width comes from the declared length; zero-width columns take
    // no bytes and cannot overlap.
    const size_t size = stored ? stored : column.length;
    if (size > 0)
      extents.push_back({column.fixed_offset, size_t{column.fixed_offset} + size, &column});
  }
  // After sorting by start, comparing neighbours is enough: if an extent overlaps any earlier one,
  // it also overlaps the one just before it. Offsets 4 and 6 with 4 bytes each give [4,8) and
  // [6,10), which fail.
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.start < b.start; });
  for (size_t i = 1; i < extents.size(); ++i) {
    // The error is placed at the later column's block.
    if (extents[i].start < extents[i - 1].end)
      return Status::Damaged(path, table.page, extents[i].column->block_offset,
                             "as colunas fixas \"" + extents[i - 1].column->name + "\" e \"" +
                                 extents[i].column->name + "\" ocupam os mesmos bytes das linhas");
  }
  return Status::Ok();
}

// Walks a definition stream section by section, in the order of the table
// in table_definition.h. Each section first checks that the stream holds
// all of it, failing with the section's offset and length.
class DefinitionParser {
 public:
  // The cursor starts at stream offset 0, so the format's header offsets are stream offsets. Parse
  // must run only once, since the cursor only moves forward.
  DefinitionParser(const Format& format, uint16_t code_page, const std::string& path,
                   TableDefinition* table, bool keep_damaged_indexes)
      : format_(format),
        keep_damaged_indexes_(keep_damaged_indexes),
        jet3_(format.version == JetVersion::kJet3),
        code_page_(code_page),
        path_(path),
        table_(*table),
        cursor_(table->stream) {}

  // The order is the stream's order and cannot change. The overlap check runs after the names are
  // read so its message can name both columns.
  Status Parse() {
    VORNEL_RETURN_IF_ERROR(ParseHeader());
    VORNEL_RETURN_IF_ERROR(ParseIndexCounters());
    VORNEL_RETURN_IF_ERROR(ParseColumns());
    VORNEL_RETURN_IF_ERROR(ParseColumnNames());
    VORNEL_RETURN_IF_ERROR(CheckFixedColumnsApart(table_, path_));
    VORNEL_RETURN_IF_ERROR(ParseRealIndexes());
    VORNEL_RETURN_IF_ERROR(ParseLogicalIndexes());
    VORNEL_RETURN_IF_ERROR(ParseIndexNames());
    return ParseLongValueMaps();
  }

 private:
  // The stream ends before `what`, which needed `length` bytes at `offset`.
  Status EndsBefore(size_t offset, size_t length, const char* what) const {
    return Status::Damaged(path_, table_.page,
                           "a definição da tabela termina antes de " + std::string(what) +
                               " (deslocamento " + std::to_string(offset) + ", " +
                               std::to_string(length) + " bytes, definição de " +
                               std::to_string(cursor_.size()) + " bytes)");
  }
  // The next `length` bytes must lie in the stream.
  Status Need(size_t length, const char* what) const {
    return cursor_.Has(length) ? Status::Ok() : EndsBefore(cursor_.offset(), length, what);
  }
  // A count or reference the stream cannot hold, read at `offset`.
  Status Impossible(size_t offset, const char* what) const {
    // Reporting one byte more than the stream holds marks a count that no stream of this size
    // could satisfy.
    return EndsBefore(offset, cursor_.size() + 1, what);
  }

  Status ParseHeader() {
    // tdef_counter_blocks is where the counter blocks start, so this covers every header field
    // read below.
    VORNEL_RETURN_IF_ERROR(Need(format_.tdef_counter_blocks, "o cabeçalho"));
    // The header is read through its own reader at fixed offsets; the cursor only moves past it.
    ByteReader header(cursor_.Bytes(format_.tdef_counter_blocks));
    table_.row_count = header.U32LE(format_.tdef_row_count);
    table_.last_autonumber = header.U32LE(format_.tdef_autonumber);
    if (format_.tdef_complex_autonumber)
      table_.complex_autonumber = header.U32LE(format_.tdef_complex_autonumber);
    table_.table_type = header.U8(format_.tdef_table_type);
    table_.max_columns = header.U16LE(format_.tdef_max_columns);
    table_.var_column_count = header.U16LE(format_.tdef_var_columns);
    column_count_ = header.U16LE(format_.tdef_columns);
    logical_count_ = header.U32LE(format_.tdef_logical_indexes);
    real_count_ = header.U32LE(format_.tdef_real_indexes);
    table_.owned_map = RowPointer::FromU32(header.U32LE(format_.tdef_owned_map));
    table_.free_map = RowPointer::FromU32(header.U32LE(format_.tdef_free_map));
    // Counts are bounded by the stream itself: each entry takes bytes.
    if (real_count_ > cursor_.size() / format_.counter_block_size ||
        logical_count_ > cursor_.size() / format_.logical_index_block_size)
      return Impossible(format_.tdef_logical_indexes, "os índices (contagem impossível)");
    return Status::Ok();
  }

  // A counter block per real index: rows, distinct keys.
  Status ParseIndexCounters() {
    VORNEL_RETURN_IF_ERROR(
        Need(format_.counter_block_size * size_t{real_count_}, "os contadores dos índices"));
    table_.real_indexes.resize(real_count_);
    for (uint32_t i = 0; i < real_count_; ++i) {
      RealIndex& index = table_.real_indexes[i];
      // Real indexes are numbered by position; logical indexes refer to them by this number.
      index.number = i;
      index.counter_offset = static_cast<uint32_t>(cursor_.offset());
      ByteReader counter(cursor_.Bytes(format_.counter_block_size));
      index.counter_rows = counter.U32LE(0);
      index.counter_distinct = counter.U32LE(4);
    }
    return Status::Ok();
  }

  Status ParseColumns() {
    VORNEL_RETURN_IF_ERROR(Need(format_.column_block_size * size_t{column_count_}, "as colunas"));
    const ColumnLayout& layout = ColumnLayout::For(format_.version);
    table_.columns.resize(column_count_);
    for (Column& column : table_.columns) {
      column.block_offset = static_cast<uint32_t>(cursor_.offset());
      const std::span<const uint8_t> bytes = cursor_.Bytes(format_.column_block_size);
      column.block.assign(bytes.begin(), bytes.end());
      ByteReader block(bytes);
      column.type = static_cast<ColumnType>(block.U8(0));
      // The layout gives the offsets for the file's version, because Jet 3 and Jet 4 blocks
      // differ.
      column.number = block.U16LE(layout.number);
      column.var_index = block.U16LE(layout.var_index);
      column.column_index = block.U16LE(layout.column_index);
      column.flags = block.U8(layout.flags);
      // Jet 3 has no extra flags, so calculated() is false for every Jet 3 column.
      if (!jet3_) column.extra_flags = block.U8(layout.extra_flags);
      column.fixed_offset = block.U16LE(layout.fixed_offset);
      column.length = block.U16LE(layout.length);
      // Access declares a calculated Memo as Text 0 bytes long (its values
      // are long values and the table lists their pages like a memo's).
      if (column.calculated() && column.type == ColumnType::kText && column.length == 0)
        column.result_type = ColumnType::kMemo;
      // Precision/scale, the complex id and sort order/code page share offsets in the block, so
      // the column type decides which one the bytes hold.
      if (column.type == ColumnType::kNumeric) {
        column.precision = block.U8(layout.precision);
        column.scale = block.U8(layout.scale);
      } else if (column.type == ColumnType::kComplex && !jet3_) {
        column.complex_id = block.U32LE(layout.complex_id);
      } else {
        column.sort_order = block.U16LE(layout.sort_order);
        if (jet3_) column.code_page = block.U16LE(layout.code_page);
      }
    }
    return Status::Ok();
  }

  // A column or index name: a 1-byte (Jet 3) or 2-byte length, then the text.
  Status ParseName(const char* what, std::string* name) {
    VORNEL_RETURN_IF_ERROR(Need(format_.column_name_length_size, what));
    // The length is a byte count: Jet 3 text is in the code page, while Jet 4 text is UTF-16LE, 2
    // bytes per character.
    const size_t length = jet3_ ? cursor_.U8() : cursor_.U16LE();
    // The prefix and the text are checked separately, so a length that runs past the stream fails
    // before any text is read.
    VORNEL_RETURN_IF_ERROR(Need(length, what));
    const std::span<const uint8_t> text = cursor_.Bytes(length);
    *name = jet3_ ? DecodeCodePageText(text, code_page_) : Utf16LeToUtf8(text);
    return Status::Ok();
  }

  Status ParseColumnNames() {
    for (Column& column : table_.columns)
      VORNEL_RETURN_IF_ERROR(ParseName("um nome de coluna", &column.name));
    return Status::Ok();
  }

  Status ParseRealIndexes() {
    VORNEL_RETURN_IF_ERROR(
        Need(format_.real_index_block_size * size_t{real_count_}, "os índices reais"));
    const IndexBlockLayout& layout = IndexBlockLayout::For(format_.version);
    for (RealIndex& index : table_.real_indexes) {
      index.block_offset = static_cast<uint32_t>(cursor_.offset());
      ByteReader block(cursor_.Bytes(format_.real_index_block_size));
      // All ten slots are visited and unused ones (FFFF) are skipped rather than ending the loop,
      // so a used slot after an unused one still counts.
      for (size_t k = 0; k < kMaxIndexColumns; ++k) {
        const size_t at = layout.real_columns + k * kIndexColumnEntrySize;
        const uint16_t number = block.U16LE(at);
        if (number == 0xFFFF) continue;
        index.columns.push_back(
            IndexColumn{number, (block.U8(at + 2) & kIndexColumnAscending) != 0});
      }
      // Each key must name an existing column. Only the first missing one is recorded, and the
      // block's remaining fields are still read so a repair can see the index.
      for (const IndexColumn& key : index.columns) {
        if (std::any_of(table_.columns.begin(), table_.columns.end(),
                        [&](const Column& c) { return c.number == key.column_number; }))
          continue;
        // Named at the end of the block's column entries.
        const uint32_t entries_end =
            index.block_offset + layout.real_columns + kMaxIndexColumns * kIndexColumnEntrySize;
        index.damage =
            Status::Damaged(path_, table_.page, entries_end,
                            "o índice real " + std::to_string(index.number) + " cita a coluna " +
                                std::to_string(key.column_number) + ", que não existe");
        // Without a repair, one bad index fails the whole table.
        if (!keep_damaged_indexes_) return index.damage;
        break;
      }
      index.owned_map = RowPointer::FromU32(block.U32LE(layout.real_owned_map));
      index.first_page = block.U32LE(layout.real_first_page);
      index.flags = block.U8(layout.real_flags);
    }
    return Status::Ok();
  }

  Status ParseLogicalIndexes() {
    VORNEL_RETURN_IF_ERROR(
        Need(format_.logical_index_block_size * size_t{logical_count_}, "os índices lógicos"));
    const IndexBlockLayout& layout = IndexBlockLayout::For(format_.version);
    table_.logical_indexes.resize(logical_count_);
    for (LogicalIndex& index : table_.logical_indexes) {
      index.block_offset = static_cast<uint32_t>(cursor_.offset());
      ByteReader block(cursor_.Bytes(format_.logical_index_block_size));
      index.number = block.U32LE(layout.logical_number);
      index.real_index = block.U32LE(layout.logical_real_index);
      index.rel_table_type = block.U8(layout.logical_rel_table_type);
      index.rel_index_number = block.I32LE(layout.logical_rel_index_number);
      index.rel_table_page = block.U32LE(layout.logical_rel_table_page);
      index.cascade_updates = block.U8(layout.logical_cascade_updates);
      index.cascade_deletes = block.U8(layout.logical_cascade_deletes);
      index.type = static_cast<IndexType>(block.U8(layout.logical_type));
      // A logical index must point at a parsed real index; anything at or past the real count
      // fails the table.
      if (index.real_index >= real_count_)
        return Impossible(index.block_offset + layout.logical_real_index,
                          "o índice real de um índice lógico");
    }
    return Status::Ok();
  }

  Status ParseIndexNames() {
    for (LogicalIndex& index : table_.logical_indexes) {
      // Offset and size include the length prefix: the Jet 4 name "PK" takes 2 + 4 = 6 bytes.
      index.name_offset = static_cast<uint32_t>(cursor_.offset());
      VORNEL_RETURN_IF_ERROR(ParseName("um nome de índice", &index.name));
      index.name_size = static_cast<uint32_t>(cursor_.offset()) - index.name_offset;
    }
    return Status::Ok();
  }

  // Memo/OLE page maps: column number, owned map, free map; FF FF ends
  // them. Older files may end the stream without the marker.
  Status ParseLongValueMaps() {
    // The loop stops at FF FF or when fewer than 2 bytes remain. An entry cut short after that
    // fails, and bytes after the marker are not read.
    while (cursor_.Has(2) && !AtEndMarker()) {
      VORNEL_RETURN_IF_ERROR(Need(kLongValueMapsEntrySize, "os mapas de uma coluna memorando/OLE"));
      LongValueMaps maps;
      maps.offset = static_cast<uint32_t>(cursor_.offset());
      ByteReader entry(cursor_.Bytes(kLongValueMapsEntrySize));
      maps.column_number = entry.U16LE(0);
      maps.owned_map = RowPointer::FromU32(entry.U32LE(kLongValueMapsOwnedMap));
      maps.free_map = RowPointer::FromU32(entry.U32LE(kLongValueMapsFreeMap));
      table_.long_value_maps.push_back(maps);
    }
    return Status::Ok();
  }

  bool AtEndMarker() const {
    // A copy of the cursor peeks at the next two bytes without consuming them.
    ByteCursor ahead = cursor_;
    return ahead.U16LE() == 0xFFFF;
  }

  const Format& format_;
  const bool keep_damaged_indexes_;
  const bool jet3_;
  const uint16_t code_page_;
  const std::string& path_;
  TableDefinition& table_;
  ByteCursor cursor_;
  uint16_t column_count_ = 0;
  uint32_t logical_count_ = 0;
  uint32_t real_count_ = 0;
};

}  // namespace

std::vector<const Column*> TableDefinition::ColumnsInOrder() const {
  std::vector<const Column*> ordered;
  for (const Column& column : columns) ordered.push_back(&column);
  // Stable, so columns sharing a number keep their definition order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Column* a, const Column* b) { return a->number < b->number; });
  return ordered;
}

const Column* TableDefinition::FindColumn(std::string_view name) const {
  for (const Column& column : columns)
    if (AsciiEqualIgnoreCase(column.name, name)) return &column;
  return nullptr;
}

// Matches columns to property blocks by name, ignoring ASCII case. Every matching ResultType
// assigns in turn, so the last acceptable one wins. Null or empty values and unknown types are
// skipped.
void ApplyResultTypes(const std::vector<PropertyBlock>& blocks, TableDefinition* table) {
  for (Column& column : table->columns) {
    if (!column.calculated()) continue;
    for (const PropertyBlock& block : blocks) {
      if (!AsciiEqualIgnoreCase(block.name, column.name)) continue;
      for (const Property& property : block.properties) {
        if (!AsciiEqualIgnoreCase(property.name, "ResultType") || property.value.null ||
            property.raw.empty()) {
          continue;
        }
        const auto result = static_cast<ColumnType>(property.raw[0]);
        if (!IsKnownColumnType(result)) continue;
        // The declared type already fixed whether rows hold a long-value header, so a result type
        // that would change that is ignored.
        if (TraitsOf(result).long_value != column.long_value()) continue;
        column.result_type = result;
      }
    }
  }
}

Status ParseTableDefinition(const Format& format, std::vector<uint8_t> stream,
                            std::vector<uint32_t> pages, uint16_t code_page,
                            const std::string& path, TableDefinition* out,
                            bool keep_damaged_indexes) {
  // Built in a local so that *out stays unchanged when parsing fails.
  TableDefinition table;
  table.version = format.version;
  // The first chain page is the table's id; an empty chain gives 0.
  table.page = pages.empty() ? 0 : pages.front();
  table.pages = std::move(pages);
  table.stream = std::move(stream);
  VORNEL_RETURN_IF_ERROR(
      DefinitionParser(format, code_page, path, &table, keep_damaged_indexes).Parse());
  *out = std::move(table);
  return Status::Ok();
}

Status ReadTableDefinition(const PageSource& pages, uint32_t page, uint16_t code_page,
                           TableDefinition* out, bool keep_damaged_indexes) {
  const Format& format = Format::For(pages.version());
  const std::string& path = pages.path();
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> stream;
  std::vector<uint32_t> chain;
  std::unordered_set<uint32_t> seen;
  uint32_t current = page;
  size_t expected = 0;
  while (current != 0) {
    // A page seen before, or a chain longer than the file, means the chain loops; both are
    // reported at the starting page.
    if (!seen.insert(current).second || chain.size() > pages.page_count()) {
      return Status::Damaged(
          path, page,
          "a definição da tabela forma um ciclo (página " + std::to_string(current) + " repetida)");
    }
    VORNEL_RETURN_IF_ERROR(pages.ReadPage(current, &buffer));
    ByteReader r(buffer);
    if (r.U8(0) != static_cast<uint8_t>(PageType::kTableDefinition)) {
      return Status::Damaged(path, current, 0,
                             "deveria conter a definição de uma tabela (tipo 2) e traz o tipo " +
                                 std::to_string(r.U8(0)));
    }
    if (chain.empty()) {
      // The declared length counts the whole stream, including the first page's header bytes.
      expected = r.U32LE(kTdefLengthOffset);
      // Each continuation page adds at most page_size - 8 bytes.
      const uint64_t limit =
          uint64_t{pages.page_count()} * (format.page_size - kTdefContinuationHeaderSize) +
          format.page_size;
      // A length below tdef_counter_blocks cannot even hold the header that ParseHeader reads.
      if (expected < format.tdef_counter_blocks || expected > limit) {
        return Status::Damaged(path, page, kTdefLengthOffset,
                               "a definição da tabela declara um tamanho impossível (" +
                                   std::to_string(expected) + " bytes)");
      }
      // The first page is taken whole so that stream offsets equal its page offsets.
      stream.assign(buffer.begin(), buffer.end());
    } else {
      // Continuation pages add only the bytes after their 8-byte header.
      stream.insert(stream.end(), buffer.begin() + kTdefContinuationHeaderSize, buffer.end());
    }
    chain.push_back(current);
    // Stops as soon as enough bytes are gathered, without following any further next-page pointer.
    if (stream.size() >= expected) break;
    // A next pointer of 0 ends the loop; the length check below then reports a short chain.
    current = r.U32LE(kTdefNextPageOffset);
  }
  if (stream.size() < expected) {
    return Status::Damaged(path, page,
                           "a definição da tabela declara " + std::to_string(expected) +
                               " bytes, mas a cadeia de páginas só tem " +
                               std::to_string(stream.size()));
  }
  // Drops the unused tail of the last page.
  stream.resize(expected);
  return ParseTableDefinition(format, std::move(stream), std::move(chain), code_page, path, out,
                              keep_damaged_indexes);
}

}  // namespace vornel::engine
