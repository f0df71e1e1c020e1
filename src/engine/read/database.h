// An open database for reading: the header, decoded pages, the catalog
// (MSysObjects, TDEF page 2) and cursors over a table's rows. Read-only;
// memory does not depend on the file's size (pages are read on demand).
//
//   std::unique_ptr<Database> db;
//   VORNEL_RETURN_IF_ERROR(Database::Open(path, password, &db));
//   TableDefinition table;
//   VORNEL_RETURN_IF_ERROR(db->OpenTable("Clientes", &table));
//   RowCursor cursor(*db, table);
//   std::vector<Value> values;
//   while (cursor.Next()) { cursor.Values(&values); ... }
//   VORNEL_RETURN_IF_ERROR(cursor.status());
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/format/data_page.h"
#include "engine/format/format.h"
#include "engine/format/header_page.h"
#include "engine/format/long_value.h"
#include "engine/format/page_source.h"
#include "engine/format/table_definition.h"
#include "engine/format/usage_map.h"
#include "engine/format/value.h"
#include "engine/read/loss_record.h"
#include "engine/util/progress.h"
#include "engine/util/status.h"

namespace vornel::engine {

// MSysObjects' definition page, which is also its table id.
inline constexpr uint32_t kCatalogPage = 2;
inline constexpr char kCatalogName[] = "MSysObjects";
// Its column of property blobs (format/lv_prop.h).
inline constexpr char kPropertiesColumn[] = "LvProp";
// MSysObjects.Type of local tables, and of tables linked through ODBC.
inline constexpr int32_t kObjectTypeTable = 1;
inline constexpr int32_t kObjectTypeOdbcLinked = 4;
// MSysObjects.Flags bits that mark system tables.
inline constexpr uint32_t kObjectFlagsSystem = 0x80000002;

// One row of the catalog (MSysObjects), read once when the database opens.
struct CatalogRow {
  // The Id as stored (a table's TDEF page in the low 24 bits); absent when
  // the field is null or missing from the row.
  std::optional<uint32_t> id;
  std::optional<int32_t> type;  // absent when null
  std::string name;
  uint32_t flags = 0;
  // Where the row's bytes lie (past an overflow pointer): the copy keeps the
  // catalog's rows, and so its tables, in this order.
  RowPointer location;
};

// One MSysObjects row of Type 1 (a local table).
struct TableInfo {
  std::string name;
  uint32_t id = 0;  // TDEF page
  int32_t type = kObjectTypeTable;
  uint32_t flags = 0;
  bool system = false;  // Flags & 0x80000002
};

class Database {
 public:
  // Opens `path` read-only, checks the header and the password (3031 when
  // wrong or missing; Office-encrypted files included), refuses an Office
  // encryption not handled (NotSupported) and reads the catalog. With
  // `losses` the catalog is read tolerantly (see RowCursor); the header,
  // the password and the catalog's definition must still read. With
  // `progress`, every row read (by a RowCursor or a compaction's reads by
  // location) advances it, and every page read stops once a stop is
  // requested (util/progress.h).
  static Status Open(const std::string& path, std::string_view password,
                     std::unique_ptr<Database>* out, LossRecord* losses = nullptr,
                     Progress* progress = nullptr);

  const std::string& path() const { return pages_->path(); }
  const DatabaseHeader& header() const { return header_; }
  const Format& format() const { return *format_; }
  const PageSource& pages() const { return *pages_; }

  // One more row read, for the progress given to Open (if any).
  void RowRead() const {
    if (progress_) progress_->Advance();
  }
  // The rows of every table as their definitions count them: what a call
  // that reads each row once has to do. A definition that does not read
  // counts none.
  uint64_t RowsToRead() const;

  // Every catalog row, in storage order.
  const std::vector<CatalogRow>& catalog() const { return catalog_; }
  // Every local table, system tables included, in catalog order.
  const std::vector<TableInfo>& tables() const { return tables_; }
  // Exact name first, then case-insensitive; nullptr when absent.
  const TableInfo* FindTable(std::string_view name) const;

  // The definition of the named table (InvalidArgument, 3011, when absent)
  // or of the table whose TDEF starts at `page`.
  Status OpenTable(std::string_view name, TableDefinition* out) const;
  // `keep_damaged_indexes`: see ReadTableDefinition.
  Status OpenTable(uint32_t page, TableDefinition* out, bool keep_damaged_indexes = false) const;

  // Decodes one column of a row into `out`, reading long values as needed.
  Status DecodeField(const Column& column, const FieldBytes& field, Value* out) const;
  // The same with a memo/OLE field's value stored outside the row already
  // read (its bytes in `long_value_read`; none: read here).
  Status DecodeField(const Column& column, const FieldBytes& field,
                     std::optional<std::span<const uint8_t>> long_value_read, Value* out) const;

  // Reads a long value (memo/OLE field) completely.
  Status ReadLongValue(std::span<const uint8_t> field, std::vector<uint8_t>* out) const;

  // Every data page of the file naming `owner` as its table and not free in
  // the global map, ascending; pages that cannot be read are left out. The
  // first call reads the whole file once (safe from several threads).
  const std::vector<uint32_t>& DataPagesOwnedBy(uint32_t owner) const;

  // Whether the definition on `page` names the same usage map for its rows
  // as another catalog table's definition: each map belongs to one table, so
  // one of them is a copy (a definition page overwritten by another's).
  bool SharesDataMap(uint32_t page) const;

 private:
  Database() = default;
  Status ReadCatalog(LossRecord* losses);
  // Fills sharing_data_maps_, once the catalog is read.
  void FindSharedDataMaps();
  // Calculated columns: their result types from the table's properties.
  void ReadResultTypes(TableDefinition* table) const;

  std::unique_ptr<PageSource> pages_;
  Progress* progress_ = nullptr;
  DatabaseHeader header_;
  const Format* format_ = nullptr;
  std::vector<CatalogRow> catalog_;
  std::vector<TableInfo> tables_;
  std::vector<uint32_t> sharing_data_maps_;  // definition pages, ascending
  mutable std::once_flag pages_by_owner_read_;
  mutable std::unordered_map<uint32_t, std::vector<uint32_t>> pages_by_owner_;
};

// Where the bytes of the overflow row listed as row `row` of `listed` lie
// (one hop): reads and parses the target's page into `buffer` / `target_page`
// and checks that the row exists there. The one routine that follows
// overflow rows, for the table scan and for rows read by location.
Status FollowOverflowRow(const Database& db, const DataPage& listed, size_t row,
                         std::vector<uint8_t>* buffer, DataPage* target_page, RowPointer* target);

// The live rows of one table in storage order: the pages of the table's
// owned map in ascending order, on each the rows in offset-table order;
// deleted rows skipped, overflow pointers followed to the row they name
// (which is reported at the pointer's location). Reads one page at a time.
//
// Tolerant mode (`losses` given): damage is recorded there and skipped: a
// page that cannot be read or is not this table's data page, a row whose
// bytes or overflow pointer do not parse; a usage map that cannot be read
// gives way to every data page of the file naming the table as owner. When
// the table's definition shares its map with another table's, the data
// pages naming the table that the map leaves out are damage: they hold the
// rows of a definition overwritten by another's copy. They are not read
// (this definition is not theirs) and in tolerant mode each is recorded as
// lost. (Elsewhere such pages are stale copies Access leaves behind.)
class RowCursor {
 public:
  RowCursor(const Database& db, const TableDefinition& table, LossRecord* losses = nullptr);

  // Passes over what the caller has already handled: a page for which
  // `page_handled` is true is not read, and a row listed where
  // `row_handled` is true is neither parsed nor followed. Before Next().
  void PassOver(std::function<bool(uint32_t page)> page_handled,
                std::function<bool(RowPointer location)> row_handled);

  // Moves to the next live row; false at the end or on an error (status()).
  bool Next();
  const Status& status() const { return status_; }

  // Where the row is listed (the offset-table entry scanned).
  RowPointer location() const { return location_; }
  // Where its bytes are: location() unless it is an overflow row.
  RowPointer data_location() const { return data_location_; }
  bool overflow() const { return !(location_ == data_location_); }
  // The row's raw bytes (valid until the next call to Next()).
  std::span<const uint8_t> raw_row() const { return row_.bytes(); }
  const RowView& row() const { return row_; }

  // The raw bytes of `column` in this row.
  Status Field(const Column& column, FieldBytes* out) const { return row_.Field(column, out); }
  // Every column decoded, in the order of table.columns.
  Status Values(std::vector<Value>* out) const;

 private:
  Status Start();
  // The data pages naming this table that its map leaves out, as damage.
  Status ReportPagesLeftOut();
  Status LoadNextPage();
  Status LoadRow(size_t row, bool* live);
  Status LoadPage(uint32_t number);

  const Database& db_;
  const TableDefinition& table_;
  LossRecord* const losses_;
  Status status_;
  bool started_ = false;
  std::vector<uint32_t> data_pages_;
  size_t next_page_index_ = 0;
  std::vector<uint8_t> page_buffer_;
  std::vector<uint8_t> overflow_buffer_;
  DataPage page_;
  size_t next_row_ = 0;
  RowView row_;
  RowPointer location_;
  RowPointer data_location_;
  std::function<bool(uint32_t)> page_handled_;
  std::function<bool(RowPointer)> row_handled_;
};

}  // namespace vornel::engine
