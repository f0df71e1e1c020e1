// The source's side of a compacted copy's verification (verify.h): each
// table's rows as a multiset of digests, taken while the compaction reads the
// source (CompactOptions::source_rows), so that the verification reads only
// the copy; or, for a copy made earlier, by reading the source again.
//
// A row's digest is the SHA-256 of its values as the reader decodes them
// (Database::DecodeField, long values included), each serialized with its
// type and lengths; a table's rows are these summed lane by lane, so their
// order does not matter while a changed, lost or repeated value does. The
// values come from the source's bytes as read, never from what the
// compaction writes. A column that holds table ids (table_id_columns.h) is
// hashed with the id the copy is to give that table; every id met there is
// kept with the one it was given, for the verification to check against the
// renumbering it derives from the two catalogs on its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/crypto/crypto.h"
#include "engine/format/data_page.h"
#include "engine/format/table_definition.h"
#include "engine/format/value.h"
#include "engine/read/database.h"
#include "engine/util/status.h"

namespace vornel::engine {

// A multiset of rows: each row's SHA-256 added lane by lane (mod 2^64).
struct RowsDigest {
  uint64_t rows = 0;
  std::array<uint64_t, 4> sum{};

  void Add(const unsigned char (&hash)[32]);
  bool operator==(const RowsDigest&) const = default;
};

// Hashes rows of decoded values one after another.
class RowHasher {
 public:
  RowHasher() : sha_(crypto::Hash::kSha256) {}
  // Adds the row `values` to `rows` and, when `columns` is given (one per
  // value), each value alone to its column's digest. Fails only when the
  // hash library does (the message names `path`).
  Status Add(const std::vector<Value>& values, const std::string& path, RowsDigest* rows,
             std::vector<RowsDigest>* columns = nullptr);

 private:
  crypto::Hasher sha_;
  std::vector<uint8_t> serialized_;
  std::vector<size_t> column_ends_;
};

// A catalog row naming a local or ODBC-linked table: what pairs a table of
// the source with its copy's.
struct CatalogTable {
  int32_t type = 0;
  std::string name;
  uint32_t id = 0;
};
std::vector<CatalogTable> CatalogTablesOf(const Database& db);

// Gives the id the copy is to give each table id (ids of no table stay).
using Renumber = std::function<uint32_t(uint32_t)>;

class SourceRows {
 public:
  struct Table {
    TableInfo info;
    std::vector<std::pair<std::string, ColumnType>> columns;  // name and type
    RowsDigest rows;
    bool read = false;  // every row taken
  };
  // An id met in a column holding table ids, and the one it was hashed as.
  struct MetId {
    uint32_t hashed_as;
    std::string table;
    std::string column;
  };

  // One table's rows, each handed to Add() as it is read.
  class TableRows {
   public:
    // The bytes of a long value stored outside the row, already read, by the
    // column's number; none when the field holds no such value or it was not read.
    using ReadLongValue = std::function<std::optional<std::span<const uint8_t>>(uint16_t)>;
    // Adds the row `row`; a long value stored outside it comes from
    // `read_long_value` or else is read here.
    Status Add(const RowView& row, const ReadLongValue& read_long_value = {});
    // Every row of the table was added.
    void Done() { table_->read = true; }

   private:
    friend class SourceRows;
    TableRows(SourceRows& rows, const Database& db, Table& table,
              const TableDefinition& definition);

    SourceRows& rows_;
    const Database& db_;
    Table* table_;
    const TableDefinition& definition_;
    std::vector<bool> holds_ids_;
    std::vector<Value> values_;
    RowHasher hasher_;
  };

  // Starts with the source's catalog, before any row is read.
  void Start(const Database& source, Renumber renumber);
  // The rows of `info`, a table of the source's catalog (`definition` its
  // own, outliving the result); null for a table the catalog does not list.
  std::unique_ptr<TableRows> RowsOf(const Database& source, const TableInfo& info,
                                    const TableDefinition& definition);

  // Reads every table of `source` (which must have been started) in storage
  // order.
  Status ReadAll(const Database& source);

  const std::string& path() const { return path_; }
  const std::vector<CatalogTable>& catalog() const { return catalog_; }
  const std::vector<Table>& tables() const { return tables_; }
  const std::map<uint32_t, MetId>& met_ids() const { return met_ids_; }

 private:
  std::string path_;
  std::vector<CatalogTable> catalog_;
  std::vector<Table> tables_;  // in catalog order
  Renumber renumber_;
  std::map<uint32_t, MetId> met_ids_;
};

}  // namespace vornel::engine
