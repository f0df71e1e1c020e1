/*
 * Computes order-free digests of every source table's rows so a compacted copy can be compared
 * with them without reading the source twice. Start resets state from the source's catalog; RowsOf
 * hands out a TableRows for a table not yet read; its Add decodes a row, swaps the ids in
 * id-holding columns for their renumbered ones (keeping each id's first sighting in met_ids_) and
 * feeds the values to a RowHasher; Done marks the table read. ReadAll drives this for every table
 * itself.
 */
#include "engine/check/source_rows.h"

#include <cstring>

#include "engine/read/table_id_columns.h"

namespace vornel::engine {
namespace {

// Copies raw bytes, so numbers land in host byte order.
void AppendBytes(const void* data, size_t size, std::vector<uint8_t>* out) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// Every field of the value, each variable-length one after its length, so two
// different values never serialize alike.
void AppendValue(const Value& value, std::vector<uint8_t>* out) {
  // Type and null flag come first, so nulls of different types differ; nothing more follows a
  // null.
  out->push_back(static_cast<uint8_t>(value.type));
  out->push_back(value.null ? 1 : 0);
  if (value.null) return;
  // Every numeric field is written whatever the type, so fields the type leaves unused take part
  // too.
  AppendBytes(&value.integer, sizeof value.integer, out);
  AppendBytes(&value.real, sizeof value.real, out);
  AppendBytes(&value.single, sizeof value.single, out);
  // Lengths as 8-byte counts before each variable part keep text "ab" with bytes "c" apart from
  // text "a" with bytes "bc".
  const uint64_t text_size = value.text.size(), bytes_size = value.bytes.size();
  AppendBytes(&text_size, sizeof text_size, out);
  AppendBytes(value.text.data(), value.text.size(), out);
  AppendBytes(&bytes_size, sizeof bytes_size, out);
  AppendBytes(value.bytes.data(), value.bytes.size(), out);
}

}  // namespace

// Splits the 32-byte hash into four 8-byte words in host order and adds each to its lane; unsigned
// sums wrap mod 2^64, so the order of Add calls never changes the result.
void RowsDigest::Add(const unsigned char (&hash)[32]) {
  ++rows;
  for (size_t lane = 0; lane < sum.size(); ++lane) {
    uint64_t part;
    std::memcpy(&part, hash + 8 * lane, sizeof part);
    sum[lane] += part;
  }
}

Status RowHasher::Add(const std::vector<Value>& values, const std::string& path, RowsDigest* rows,
                      std::vector<RowsDigest>* columns) {
  serialized_.clear();
  // column_ends_[c] is the end of value c in serialized_, so each value can be hashed alone
  // without serializing it again.
  column_ends_.resize(values.size());
  for (size_t c = 0; c < values.size(); ++c) {
    AppendValue(values[c], &serialized_);
    column_ends_[c] = serialized_.size();
  }
  unsigned char hash[32];
  const auto hash_failed = [&] {
    return Status::IOError(ErrorNumber::kNone,
                           "Não foi possível calcular o resumo SHA-256 das "
                           "linhas de \"" +
                               path + "\" (" + crypto::LibraryName() + ").");
  };
  sha_.Add(serialized_);
  if (!sha_.Finish(hash)) return hash_failed();
  rows->Add(hash);
  // Column digests stop at the shorter of values and columns; with no columns only the row digest
  // is taken.
  for (size_t c = 0; columns && c < values.size() && c < columns->size(); ++c) {
    // E.g. ends {10, 25} make column 1 the bytes 10 to 25.
    const size_t begin = c == 0 ? 0 : column_ends_[c - 1];
    sha_.Add(std::span(serialized_).subspan(begin, column_ends_[c] - begin));
    if (!sha_.Finish(hash)) return hash_failed();
    (*columns)[c].Add(hash);
  }
  return Status::Ok();
}

std::vector<CatalogTable> CatalogTablesOf(const Database& db) {
  std::vector<CatalogTable> tables;
  for (const CatalogRow& row : db.catalog()) {
    // Rows missing an id or type are skipped, as is any type other than local or ODBC-linked
    // tables.
    if (!row.id || !row.type ||
        (*row.type != kObjectTypeTable && *row.type != kObjectTypeOdbcLinked))
      continue;
    tables.push_back({*row.type, row.name, *row.id});
  }
  return tables;
}

void SourceRows::Start(const Database& source, Renumber renumber) {
  path_ = source.path();
  catalog_ = CatalogTablesOf(source);
  tables_.clear();
  // Every table starts unread with empty columns and digest.
  for (const TableInfo& info : source.tables()) tables_.push_back({info, {}, {}, false});
  renumber_ = std::move(renumber);
  met_ids_.clear();
}

std::unique_ptr<SourceRows::TableRows> SourceRows::RowsOf(const Database& source,
                                                          const TableInfo& info,
                                                          const TableDefinition& definition) {
  // A damaged catalog may list one table twice: the first not yet read.
  for (Table& table : tables_) {
    // Matches on both id and name and skips an entry already read.
    if (table.info.id != info.id || table.info.name != info.name || table.read) continue;
    table.columns.clear();
    for (const Column& column : definition.columns)
      table.columns.emplace_back(column.name, column.type);
    // The digest is reset so a table handed out again before Done starts afresh.
    table.rows = {};
    // Built with new because the constructor is private and only SourceRows, as friend, can reach
    // it.
    return std::unique_ptr<TableRows>(new TableRows(*this, source, table, definition));
  }
  return nullptr;
}

Status SourceRows::ReadAll(const Database& source) {
  for (const Table& table : tables_) {
    TableDefinition definition;
    // A table that fails to open, or any row error, stops the whole read.
    VORNEL_RETURN_IF_ERROR(source.OpenTable(table.info.id, &definition));
    std::unique_ptr<TableRows> rows = RowsOf(source, table.info, definition);
    if (!rows) continue;  // listed twice, and read already
    RowCursor cursor(source, definition);
    while (cursor.Next()) VORNEL_RETURN_IF_ERROR(rows->Add(cursor.row()));
    VORNEL_RETURN_IF_ERROR(cursor.status());
    // Marks the table read only once the cursor ended without error.
    rows->Done();
  }
  return Status::Ok();
}

SourceRows::TableRows::TableRows(SourceRows& rows, const Database& db, Table& table,
                                 const TableDefinition& definition)
    : rows_(rows), db_(db), table_(&table), definition_(definition) {
  // Decided once per column, since the table and its columns stay the same for every row.
  holds_ids_.resize(definition.columns.size());
  for (size_t c = 0; c < definition.columns.size(); ++c)
    holds_ids_[c] = HoldsTableIds(table.info.id, table.info.name, definition.columns[c]);
}

Status SourceRows::TableRows::Add(const RowView& row, const ReadLongValue& read_long_value) {
  // values_ is reused between rows to keep its buffers.
  values_.resize(definition_.columns.size());
  FieldBytes field;
  for (size_t c = 0; c < definition_.columns.size(); ++c) {
    const Column& column = definition_.columns[c];
    Value& value = values_[c];
    VORNEL_RETURN_IF_ERROR(row.Field(column, &field));
    std::optional<std::span<const uint8_t>> long_value;
    // Without a callback, or for a short column, no bytes are passed and DecodeField reads the
    // long value itself.
    if (column.long_value() && read_long_value) long_value = read_long_value(column.number);
    VORNEL_RETURN_IF_ERROR(db_.DecodeField(column, field, long_value, &value));
    // The hashed id comes from the renumbering when one was given; try_emplace keeps the table and
    // column of the first place each id was met.
    if (holds_ids_[c] && !value.null) {
      const auto id = static_cast<uint32_t>(value.integer);
      const uint32_t hashed_as = rows_.renumber_ ? rows_.renumber_(id) : id;
      rows_.met_ids_.try_emplace(id, MetId{hashed_as, table_->info.name, column.name});
      value.integer = static_cast<int32_t>(hashed_as);
    }
  }
  // Only the row digest is taken; no per-column digests are kept here.
  return hasher_.Add(values_, db_.path(), &table_->rows);
}

}  // namespace vornel::engine
