#include "engine/format/table_definition.h"

#include <algorithm>
#include <unordered_set>

#include "engine/format/lv_prop.h"
#include "engine/format/text.h"
#include "engine/util/byte_reader.h"

namespace vornel::engine {
namespace {


// Column block fields that differ between the versions.
// Walks the definition stream, failing with the offset of the first field
// that does not fit.
class StreamParser {
 public:
  StreamParser(const std::vector<uint8_t>& stream, const std::string& path, uint32_t page)
      : reader_(stream), path_(path), page_(page) {}

  ByteReader& reader() { return reader_; }
  Status Need(size_t offset, size_t length, const char* what) {
    if (reader_.Contains(offset, length)) return Status::Ok();
    return Status::Damaged(path_, page_,
                           "a definição da tabela termina antes de " + std::string(what) +
                               " (deslocamento " + std::to_string(offset) + ", " +
                               std::to_string(length) + " bytes, definição de " +
                               std::to_string(reader_.size()) + " bytes)");
  }

 private:
  ByteReader reader_;
  const std::string& path_;
  uint32_t page_;
};

// Each fixed column has bytes of its own in a row's fixed area; two that
// share bytes would read each other's values, and renumbering one in a copy
// would change the other.
Status CheckFixedColumnsApart(const TableDefinition& table, const std::string& path) {
  struct Extent {
    size_t start, end;
    const Column* column;
  };
  std::vector<Extent> extents;
  for (const Column& column : table.columns) {
    if (!column.fixed() || column.mask_boolean()) continue;
    const uint32_t stored = TraitsOf(column.type).stored_size;
    const size_t size = stored ? stored : column.length;
    if (size > 0) extents.push_back({column.fixed_offset, size_t{column.fixed_offset} + size, &column});
  }
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.start < b.start; });
  for (size_t i = 1; i < extents.size(); ++i) {
    if (extents[i].start < extents[i - 1].end)
      return Status::Damaged(path, table.page, extents[i].column->block_offset,
                             "as colunas fixas \"" + extents[i - 1].column->name + "\" e \"" +
                                 extents[i].column->name + "\" ocupam os mesmos bytes das linhas");
  }
  return Status::Ok();
}

}  // namespace

std::vector<const Column*> TableDefinition::ColumnsInOrder() const {
  std::vector<const Column*> ordered;
  for (const Column& column : columns) ordered.push_back(&column);
  std::stable_sort(ordered.begin(), ordered.end(), [](const Column* a, const Column* b) {
    return a->number < b->number;
  });
  return ordered;
}

const Column* TableDefinition::FindColumn(std::string_view name) const {
  for (const Column& column : columns)
    if (AsciiEqualIgnoreCase(column.name, name)) return &column;
  return nullptr;
}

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
        if (TraitsOf(result).long_value != column.long_value()) continue;
        column.result_type = result;
      }
    }
  }
}

Status ParseTableDefinition(const Format& format, std::vector<uint8_t> stream,
                            std::vector<uint32_t> pages, uint16_t code_page,
                            const std::string& path, TableDefinition* out) {
  TableDefinition table;
  table.version = format.version;
  table.page = pages.empty() ? 0 : pages.front();
  table.pages = std::move(pages);
  table.stream = std::move(stream);
  StreamParser parser(table.stream, path, table.page);
  ByteReader& r = parser.reader();
  const bool jet3 = format.version == JetVersion::kJet3;

  VORNEL_RETURN_IF_ERROR(parser.Need(0, format.tdef_counter_blocks, "o cabeçalho"));
  table.row_count = r.U32LE(format.tdef_row_count);
  table.last_autonumber = r.U32LE(format.tdef_autonumber);
  if (format.tdef_complex_autonumber) table.complex_autonumber = r.U32LE(format.tdef_complex_autonumber);
  table.table_type = r.U8(format.tdef_table_type);
  table.max_columns = r.U16LE(format.tdef_max_columns);
  table.var_column_count = r.U16LE(format.tdef_var_columns);
  const uint16_t column_count = r.U16LE(format.tdef_columns);
  const uint32_t logical_count = r.U32LE(format.tdef_logical_indexes);
  const uint32_t real_count = r.U32LE(format.tdef_real_indexes);
  table.owned_map = RowPointer::FromU32(r.U32LE(format.tdef_owned_map));
  table.free_map = RowPointer::FromU32(r.U32LE(format.tdef_free_map));
  // Counts are bounded by the stream itself: each entry takes bytes.
  if (real_count > table.stream.size() / format.counter_block_size ||
      logical_count > table.stream.size() / format.logical_index_block_size) {
    return parser.Need(format.tdef_logical_indexes, table.stream.size() + 1,
                       "os índices (contagem impossível)");
  }

  size_t pos = format.tdef_counter_blocks;
  VORNEL_RETURN_IF_ERROR(
      parser.Need(pos, format.counter_block_size * static_cast<size_t>(real_count),
                  "os contadores dos índices"));
  table.real_indexes.resize(real_count);
  for (uint32_t i = 0; i < real_count; ++i) {
    RealIndex& index = table.real_indexes[i];
    index.number = i;
    index.counter_offset = static_cast<uint32_t>(pos);
    index.counter_rows = r.U32LE(pos);
    index.counter_distinct = r.U32LE(pos + 4);
    pos += format.counter_block_size;
  }

  const ColumnLayout& layout = ColumnLayout::For(format.version);
  VORNEL_RETURN_IF_ERROR(parser.Need(pos, format.column_block_size * size_t{column_count},
                                     "as colunas"));
  table.columns.resize(column_count);
  for (Column& column : table.columns) {
    auto block = r.Slice(pos, format.column_block_size);
    column.block.assign(block.begin(), block.end());
    column.block_offset = static_cast<uint32_t>(pos);
    column.type = static_cast<ColumnType>(r.U8(pos));
    column.number = r.U16LE(pos + layout.number);
    column.var_index = r.U16LE(pos + layout.var_index);
    column.column_index = r.U16LE(pos + layout.column_index);
    column.flags = r.U8(pos + layout.flags);
    if (!jet3) column.extra_flags = r.U8(pos + layout.extra_flags);
    column.fixed_offset = r.U16LE(pos + layout.fixed_offset);
    column.length = r.U16LE(pos + layout.length);
    // Access declares a calculated Memo as Text 0 bytes long (its values are
    // long values and the table lists their pages like a memo's).
    if (column.calculated() && column.type == ColumnType::kText && column.length == 0)
      column.result_type = ColumnType::kMemo;
    if (column.type == ColumnType::kNumeric) {
      column.precision = r.U8(pos + layout.precision);
      column.scale = r.U8(pos + layout.scale);
    } else if (column.type == ColumnType::kComplex && !jet3) {
      column.complex_id = r.U32LE(pos + layout.complex_id);
    } else {
      column.sort_order = r.U16LE(pos + layout.sort_order);
      if (jet3) column.code_page = r.U16LE(pos + layout.code_page);
    }
    pos += format.column_block_size;
  }
  // Column and index names: a 1-byte (Jet 3) or 2-byte length, then the text.
  const auto read_name = [&](const char* what, std::string* name) -> Status {
    VORNEL_RETURN_IF_ERROR(parser.Need(pos, format.column_name_length_size, what));
    const size_t length = jet3 ? r.U8(pos) : r.U16LE(pos);
    pos += format.column_name_length_size;
    VORNEL_RETURN_IF_ERROR(parser.Need(pos, length, what));
    *name = jet3 ? DecodeCodePageText(r.Slice(pos, length), code_page)
                 : Utf16LeToUtf8(r.Slice(pos, length));
    pos += length;
    return Status::Ok();
  };
  for (Column& column : table.columns) {
    VORNEL_RETURN_IF_ERROR(read_name("um nome de coluna", &column.name));
  }

  VORNEL_RETURN_IF_ERROR(CheckFixedColumnsApart(table, path));

  VORNEL_RETURN_IF_ERROR(parser.Need(pos, format.real_index_block_size * size_t{real_count},
                                     "os índices reais"));
  const IndexBlockLayout& blocks = IndexBlockLayout::For(format.version);
  for (RealIndex& index : table.real_indexes) {
    index.block_offset = static_cast<uint32_t>(pos);
    size_t at = pos + blocks.real_columns;
    for (size_t k = 0; k < kMaxIndexColumns; ++k, at += kIndexColumnEntrySize) {
      const uint16_t number = r.U16LE(at);
      if (number == 0xFFFF) continue;
      index.columns.push_back(IndexColumn{number, (r.U8(at + 2) & kIndexColumnAscending) != 0});
    }
    for (const IndexColumn& key : index.columns) {
      const bool exists = std::any_of(table.columns.begin(), table.columns.end(),
                                      [&](const Column& c) { return c.number == key.column_number; });
      if (!exists)
        return Status::Damaged(path, table.page, static_cast<uint32_t>(at),
                               "o índice real " + std::to_string(index.number) + " cita a coluna " +
                                   std::to_string(key.column_number) + ", que não existe");
    }
    index.owned_map = RowPointer::FromU32(r.U32LE(pos + blocks.real_owned_map));
    index.first_page = r.U32LE(pos + blocks.real_first_page);
    index.flags = r.U8(pos + blocks.real_flags);
    pos += format.real_index_block_size;
  }

  VORNEL_RETURN_IF_ERROR(parser.Need(pos, format.logical_index_block_size * size_t{logical_count},
                                     "os índices lógicos"));
  table.logical_indexes.resize(logical_count);
  for (LogicalIndex& index : table.logical_indexes) {
    index.block_offset = static_cast<uint32_t>(pos);
    index.number = r.U32LE(pos + blocks.logical_number);
    index.real_index = r.U32LE(pos + blocks.logical_real_index);
    index.rel_table_type = r.U8(pos + blocks.logical_rel_table_type);
    index.rel_index_number = r.I32LE(pos + blocks.logical_rel_index_number);
    index.rel_table_page = r.U32LE(pos + blocks.logical_rel_table_page);
    index.cascade_updates = r.U8(pos + blocks.logical_cascade_updates);
    index.cascade_deletes = r.U8(pos + blocks.logical_cascade_deletes);
    index.type = static_cast<IndexType>(r.U8(pos + blocks.logical_type));
    if (index.real_index >= real_count) {
      return parser.Need(pos + blocks.logical_real_index, table.stream.size() + 1,
                         "o índice real de um índice lógico");
    }
    pos += format.logical_index_block_size;
  }
  for (LogicalIndex& index : table.logical_indexes) {
    VORNEL_RETURN_IF_ERROR(read_name("um nome de índice", &index.name));
  }

  // Memo/OLE page maps: column number, owned map, free map; FF FF ends them.
  // Older files may end the stream without the marker.
  while (r.Contains(pos, 2) && r.U16LE(pos) != 0xFFFF) {
    VORNEL_RETURN_IF_ERROR(
        parser.Need(pos, kLongValueMapsEntrySize, "os mapas de uma coluna memorando/OLE"));
    LongValueMaps maps;
    maps.offset = static_cast<uint32_t>(pos);
    maps.column_number = r.U16LE(pos);
    maps.owned_map = RowPointer::FromU32(r.U32LE(pos + kLongValueMapsOwnedMap));
    maps.free_map = RowPointer::FromU32(r.U32LE(pos + kLongValueMapsFreeMap));
    table.long_value_maps.push_back(maps);
    pos += kLongValueMapsEntrySize;
  }
  *out = std::move(table);
  return Status::Ok();
}

Status ReadTableDefinition(const PageSource& pages, uint32_t page, uint16_t code_page,
                           TableDefinition* out) {
  const Format& format = Format::For(pages.version());
  const std::string& path = pages.path();
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> stream;
  std::vector<uint32_t> chain;
  std::unordered_set<uint32_t> seen;
  uint32_t current = page;
  size_t expected = 0;
  while (current != 0) {
    if (!seen.insert(current).second || chain.size() > pages.page_count()) {
      return Status::Damaged(path, page, "a definição da tabela forma um ciclo (página " +
                                             std::to_string(current) + " repetida)");
    }
    VORNEL_RETURN_IF_ERROR(pages.ReadPage(current, &buffer));
    ByteReader r(buffer);
    if (r.U8(0) != static_cast<uint8_t>(PageType::kTableDefinition)) {
      return Status::Damaged(path, current, 0,
                             "deveria conter a definição de uma tabela (tipo 2) e traz o tipo " +
                                 std::to_string(r.U8(0)));
    }
    if (chain.empty()) {
      expected = r.U32LE(kTdefLengthOffset);
      // Each continuation page adds at most page_size - 8 bytes.
      const uint64_t limit =
          uint64_t{pages.page_count()} * (format.page_size - kTdefContinuationHeaderSize) + format.page_size;
      if (expected < format.tdef_counter_blocks || expected > limit) {
        return Status::Damaged(path, page, kTdefLengthOffset,
                               "a definição da tabela declara um tamanho impossível (" +
                                   std::to_string(expected) + " bytes)");
      }
      stream.assign(buffer.begin(), buffer.end());
    } else {
      stream.insert(stream.end(), buffer.begin() + kTdefContinuationHeaderSize, buffer.end());
    }
    chain.push_back(current);
    if (stream.size() >= expected) break;
    current = r.U32LE(kTdefNextPageOffset);
  }
  if (stream.size() < expected) {
    return Status::Damaged(path, page,
                           "a definição da tabela declara " + std::to_string(expected) +
                               " bytes, mas a cadeia de páginas só tem " +
                               std::to_string(stream.size()));
  }
  stream.resize(expected);
  return ParseTableDefinition(format, std::move(stream), std::move(chain), code_page, path, out);
}

}  // namespace vornel::engine
