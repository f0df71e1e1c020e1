/*
 * Reads a database through a page source. Open loads the header, then the catalog table, whose
 * table rows become the list FindTable searches, then notes tables whose definitions share one
 * data usage map. OpenTable parses a table definition and, for calculated columns, takes result
 * types from the catalog's properties. RowCursor walks a table's data pages from its usage map, or
 * from a lazily built owner index when the map does not read, follows overflow pointers, and
 * yields live rows that DecodeField turns into Values. With a LossRecord, damaged rows and pages
 * are recorded and passed over instead of ending the read.
 */
#include "engine/read/database.h"

#include <algorithm>

#include "engine/format/calculated_value.h"
#include "engine/format/lv_prop.h"
#include "engine/format/text.h"
#include "engine/io/database_file.h"
#include "engine/util/byte_reader.h"

namespace vornel::engine {
namespace {

// Keeps the low 24 bits of a catalog Id, which the code compares with definition page numbers: an
// Id of 0x01000005 names the table at page 5.
constexpr uint32_t kIdPageMask = 0x00FFFFFF;

}  // namespace

Status Database::Open(const std::string& path, std::string_view password,
                      std::unique_ptr<Database>* out, LossRecord* losses, Progress* progress) {
  std::unique_ptr<Database> db(new Database());
  // A repair takes a signature with a damaged byte or two (the catalog
  // must still read) and records it.
  VORNEL_RETURN_IF_ERROR(OpenPageSource(path, password, &db->pages_, &db->header_,
                                        /*repair_signature=*/losses != nullptr, progress));
  // Signature repair is asked for only when losses are recorded, so signature_repaired being set
  // implies losses is set.
  if (db->header_.signature_repaired) {
    losses->Add("", std::nullopt,
                Status::Damaged(path, 0, 4,
                                "a assinatura do formato estava danificada; a cópia a traz "
                                "refeita"));
  }
  db->format_ = &Format::For(db->header_.version);
  VORNEL_RETURN_IF_ERROR(db->ReadCatalog(losses));
  db->FindSharedDataMaps();
  db->progress_ = progress;  // the catalog's rows are not the call's work
  *out = std::move(db);
  return Status::Ok();
}

// Tables whose definitions do not open add nothing to the total.
uint64_t Database::RowsToRead() const {
  uint64_t rows = 0;
  TableDefinition definition;
  for (const TableInfo& table : tables_) {
    if (OpenTable(table.id, &definition).ok()) rows += definition.row_count;
  }
  return rows;
}

// Every catalog row is kept in catalog_, but only rows of the table type enter tables_, with the
// Id's page bits as the table's page.
Status Database::ReadCatalog(LossRecord* losses) {
  TableDefinition catalog;
  VORNEL_RETURN_IF_ERROR(OpenTable(kCatalogPage, &catalog));
  catalog.name = kCatalogName;
  const Column* id = catalog.FindColumn("Id");
  const Column* name = catalog.FindColumn("Name");
  const Column* type = catalog.FindColumn("Type");
  const Column* flags = catalog.FindColumn("Flags");
  if (!id || !name || !type || !flags) {
    return Status::Damaged(path(), kCatalogPage,
                           "a tabela do catálogo não tem as colunas Id, Name, Type e Flags");
  }
  // Ids name tables (their TDEF pages): read as anything else they would
  // give no table a place.
  if (id->type != ColumnType::kLong) {
    return Status::Damaged(path(), kCatalogPage,
                           "a coluna Id da tabela do catálogo não é do tipo Inteiro Longo");
  }
  RowCursor cursor(*this, catalog, losses);
  Value value;
  FieldBytes field;
  auto read_row = [&](CatalogRow* row) -> Status {
    VORNEL_RETURN_IF_ERROR(cursor.Field(*id, &field));
    // Id is read as raw little-endian bytes rather than decoded; a missing, null or wrongly sized
    // Id leaves row->id empty, which later gives page 0.
    if (field.present && !field.null && field.bytes.size() == 4)
      row->id = ByteReader(field.bytes).U32LE(0);
    VORNEL_RETURN_IF_ERROR(cursor.Field(*type, &field));
    VORNEL_RETURN_IF_ERROR(DecodeField(*type, field, &value));
    if (!value.null) row->type = static_cast<int32_t>(value.integer);
    VORNEL_RETURN_IF_ERROR(cursor.Field(*name, &field));
    VORNEL_RETURN_IF_ERROR(DecodeField(*name, field, &value));
    row->name = value.text;
    VORNEL_RETURN_IF_ERROR(cursor.Field(*flags, &field));
    VORNEL_RETURN_IF_ERROR(DecodeField(*flags, field, &value));
    row->flags = static_cast<uint32_t>(value.integer);
    return Status::Ok();
  };
  while (cursor.Next()) {
    CatalogRow row;
    row.location = cursor.data_location();
    // Tolerate either records the failing row so the loop goes on, or hands back a status that
    // ends the read.
    if (Status status = read_row(&row); !status.ok()) {
      // A catalog row that does not read is left out, with what it names.
      VORNEL_RETURN_IF_ERROR(Tolerate(losses, catalog.name, cursor.location(), std::move(status)));
      continue;
    }
    if (row.type == kObjectTypeTable) {
      TableInfo info;
      info.name = row.name;
      info.id = row.id.value_or(0) & kIdPageMask;
      info.type = kObjectTypeTable;
      info.flags = row.flags;
      info.system = (info.flags & kObjectFlagsSystem) != 0;
      tables_.push_back(std::move(info));
    }
    catalog_.push_back(std::move(row));
  }
  return cursor.status();
}

// An exact match wins over an ASCII case-insensitive one, so with tables "Orders" and "ORDERS" the
// name "ORDERS" finds the second even if the first comes earlier.
const TableInfo* Database::FindTable(std::string_view name) const {
  for (const TableInfo& table : tables_)
    if (table.name == name) return &table;
  for (const TableInfo& table : tables_)
    if (AsciiEqualIgnoreCase(table.name, name)) return &table;
  return nullptr;
}

Status Database::OpenTable(std::string_view name, TableDefinition* out) const {
  const TableInfo* info = FindTable(name);
  if (!info) {
    return Status::InvalidArgument(
        ErrorNumber::kObjectNotFound,
        "O banco de dados \"" + path() + "\" não tem a tabela \"" + std::string(name) + "\".");
  }
  VORNEL_RETURN_IF_ERROR(OpenTable(info->id, out));
  // The name comes from the catalog, so asking for "orders" gives a definition named "Orders".
  out->name = info->name;
  return Status::Ok();
}

Status Database::OpenTable(uint32_t page, TableDefinition* out, bool keep_damaged_indexes) const {
  VORNEL_RETURN_IF_ERROR(
      ReadTableDefinition(*pages_, page, header_.code_page, out, keep_damaged_indexes));
  ReadResultTypes(out);
  return Status::Ok();
}

// Runs only when a column is calculated. It rereads the catalog, finds the first row whose Id page
// bits equal this table's page, and applies result types parsed from its properties; that row ends
// the search even when its properties fail to read.
void Database::ReadResultTypes(TableDefinition* table) const {
  if (std::none_of(table->columns.begin(), table->columns.end(),
                   [](const Column& column) { return column.calculated(); })) {
    return;
  }
  // The properties are a help, not a need: unreadable ones leave the
  // declared types.
  TableDefinition catalog;
  if (!ReadTableDefinition(*pages_, kCatalogPage, header_.code_page, &catalog).ok()) return;
  const Column* id = catalog.FindColumn("Id");
  const Column* properties = catalog.FindColumn(kPropertiesColumn);
  if (!id || !properties || id->type != ColumnType::kLong || !properties->long_value()) return;
  RowCursor cursor(*this, catalog);
  FieldBytes field;
  Value value;
  while (cursor.Next()) {
    if (!cursor.Field(*id, &field).ok() || field.null || field.bytes.size() != 4 ||
        (ByteReader(field.bytes).U32LE(0) & kIdPageMask) != table->page) {
      continue;
    }
    std::vector<PropertyBlock> blocks;
    if (cursor.Field(*properties, &field).ok() && DecodeField(*properties, field, &value).ok() &&
        !value.null &&
        ParsePropertyBlob(value.bytes, header_.version, header_.code_page, path(), &blocks).ok()) {
      ApplyResultTypes(blocks, table);
    }
    return;
  }
}

Status Database::ReadLongValue(std::span<const uint8_t> field, std::vector<uint8_t>* out) const {
  LongValueRef ref;
  VORNEL_RETURN_IF_ERROR(ParseLongValueRef(field, path(), &ref));
  return engine::ReadLongValue(*pages_, ref, out);
}

Status Database::DecodeField(const Column& column, const FieldBytes& field, Value* out) const {
  return DecodeField(column, field, std::nullopt, out);
}

Status Database::DecodeField(const Column& column, const FieldBytes& field,
                             std::optional<std::span<const uint8_t>> long_value_read,
                             Value* out) const {
  // The same Value is reused across fields by the callers here, so every member is reset first.
  out->type = column.value_type();
  out->null = field.null;
  out->text.clear();
  out->bytes.clear();
  out->integer = 0;
  out->real = 0;
  out->single = 0;
  out->scale.reset();
  // A Boolean's value is its null-mask bit: never null.
  if (column.mask_boolean()) {
    out->null = false;
    out->integer = field.mask_bit ? 1 : 0;
    return Status::Ok();
  }
  if (field.null) return Status::Ok();
  std::span<const uint8_t> bytes = field.bytes;
  std::vector<uint8_t> long_value;
  // A long value's bytes come from long_value_read when the caller already has them; otherwise
  // they come from reading the long value the field refers to.
  if (column.long_value() && long_value_read) {
    bytes = *long_value_read;
  } else if (column.long_value()) {
    VORNEL_RETURN_IF_ERROR(ReadLongValue(field.bytes, &long_value));
    bytes = long_value;
  }
  const ColumnTypeTraits& traits = TraitsOf(column.value_type());
  if (column.calculated()) {
    std::span<const uint8_t> data;
    const bool unwrapped = UnwrapCalculatedValue(bytes, &data);
    // Access writes a null result of a number, date or Yes/No as a wrapping
    // without data (seen in an Access 2019 file).
    if (unwrapped && data.empty() && traits.decoding != ValueDecoding::kText) {
      out->null = true;
      return Status::Ok();
    }
    if (!unwrapped || !DecodeCalculatedValue(column.value_type(), data, header_.version,
                                             header_.code_page, out)) {
      return Status::Damaged(path(), std::nullopt, std::nullopt,
                             "a coluna calculada \"" + column.name + "\" tem um valor de " +
                                 std::to_string(bytes.size()) +
                                 " bytes que não traz os dados do seu tipo");
    }
    return Status::Ok();
  }
  // Long values whose type is not decoded as text are returned as their raw bytes without further
  // decoding.
  if (traits.long_value && traits.decoding != ValueDecoding::kText) {
    if (long_value_read)
      out->bytes.assign(long_value_read->begin(), long_value_read->end());
    else
      out->bytes = std::move(long_value);
    return Status::Ok();
  }
  // Inline values decode from the field's bytes; a failed decode is reported as a field shorter
  // than its type's stored size.
  if (!DecodeInlineValue(column.type, bytes, header_.version, header_.code_page, out)) {
    return Status::Damaged(path(), std::nullopt, std::nullopt,
                           "a coluna \"" + column.name + "\" tem " +
                               std::to_string(field.bytes.size()) +
                               " bytes numa linha, menos que os " +
                               std::to_string(traits.stored_size) + " do seu tipo");
  }
  return Status::Ok();
}

// The owner index is built once, on first use, under std::call_once. It scans pages 1 onward,
// skipping pages the global free map marks free and any page that does not read or parse as a data
// page, and lists each remaining page under its owner in ascending order. If the free map does not
// read, no page is skipped as free. An owner with no pages gets a shared empty vector.
const std::vector<uint32_t>& Database::DataPagesOwnedBy(uint32_t owner) const {
  std::call_once(pages_by_owner_read_, [this] {
    // Pages the global map marks free keep the owner they had: left out.
    UsageMap free_pages;
    std::vector<bool> free(pages_->page_count(), false);
    if (ReadGlobalFreeMap(*pages_, &free_pages).ok()) {
      for (uint32_t number : free_pages.pages)
        if (number < free.size()) free[number] = true;
    }
    std::vector<uint8_t> page;
    DataPage data;
    for (uint32_t number = 1; number < pages_->page_count(); ++number) {
      if (free[number]) continue;
      if (!pages_->ReadPage(number, &page).ok() ||
          page[0] != static_cast<uint8_t>(PageType::kData) ||
          !DataPage::Parse(*format_, page, number, path(), &data).ok())
        continue;
      pages_by_owner_[data.owner()].push_back(number);
    }
  });
  static const std::vector<uint32_t> kNone;
  const auto found = pages_by_owner_.find(owner);
  return found == pages_by_owner_.end() ? kNone : found->second;
}

// Collects (owned map, definition page) pairs, sorts them and drops exact duplicates, so a table
// named twice does not count as sharing with itself; each pair whose map equals a neighbour's is
// marked. Tables at pages 10 and 20 that both use map X are both marked. The result is sorted for
// SharesDataMap's binary search.
void Database::FindSharedDataMaps() {
  std::vector<std::pair<uint32_t, uint32_t>> maps;  // (owned map, definition page)
  TableDefinition table;
  for (const TableInfo& info : tables_)
    if (OpenTable(info.id, &table).ok() && !table.owned_map.null())
      maps.emplace_back(table.owned_map.ToU32(), info.id);
  std::sort(maps.begin(), maps.end());
  maps.erase(std::unique(maps.begin(), maps.end()), maps.end());  // a table named twice
  for (size_t i = 0; i < maps.size(); ++i) {
    const bool shared = (i > 0 && maps[i - 1].first == maps[i].first) ||
                        (i + 1 < maps.size() && maps[i + 1].first == maps[i].first);
    if (shared) sharing_data_maps_.push_back(maps[i].second);
  }
  std::sort(sharing_data_maps_.begin(), sharing_data_maps_.end());
}

bool Database::SharesDataMap(uint32_t page) const {
  return std::binary_search(sharing_data_maps_.begin(), sharing_data_maps_.end(), page);
}

RowCursor::RowCursor(const Database& db, const TableDefinition& table, LossRecord* losses)
    : db_(db), table_(table), losses_(losses) {}

void RowCursor::PassOver(std::function<bool(uint32_t)> page_handled,
                         std::function<bool(RowPointer)> row_handled) {
  page_handled_ = std::move(page_handled);
  row_handled_ = std::move(row_handled);
}

// Start runs lazily on the first call. Rows are scanned slot by slot: rows that row_handled_
// claims are skipped unread, deleted slots yield nothing, and a failing row goes through Tolerate.
// The loop ends when LoadNextPage clears the page buffer at the end of the list. Any error makes
// this call and later calls return false, with the error kept in status_.
bool RowCursor::Next() {
  if (!status_.ok()) return false;
  if (!started_) {
    started_ = true;
    status_ = Start();
    if (!status_.ok()) return false;
  }
  while (!page_buffer_.empty()) {
    while (next_row_ < page_.row_count()) {
      bool live = false;
      const size_t row = next_row_++;
      if (row_handled_ && row_handled_(RowPointer{page_.page_number(), static_cast<uint8_t>(row)}))
        continue;
      status_ = LoadRow(row, &live);
      if (!status_.ok()) {
        status_ = Tolerate(losses_, table_.name,
                           RowPointer{page_.page_number(), static_cast<uint8_t>(row)},
                           std::move(status_));
        if (!status_.ok()) return false;
        continue;
      }
      if (live) {
        db_.RowRead();
        return true;
      }
    }
    status_ = LoadNextPage();
    if (!status_.ok()) return false;
  }
  return false;
}

// When the usage map does not read, the failure goes through Tolerate, and the pages come instead
// from the owner index: the pages whose owner field names this table.
Status RowCursor::Start() {
  UsageMap map;
  Status status = ReadUsageMap(db_.pages(), table_.owned_map, &map);
  if (status.ok()) {
    data_pages_ = std::move(map.pages);
    VORNEL_RETURN_IF_ERROR(ReportPagesLeftOut());
  } else {
    VORNEL_RETURN_IF_ERROR(Tolerate(losses_, table_.name, std::nullopt, std::move(status)));
    data_pages_ = db_.DataPagesOwnedBy(table_.page);
  }
  next_row_ = 0;
  return LoadNextPage();
}

// Only for tables sharing a usage map: pages whose owner field names this table but which its map
// does not list are reported, since their rows are not read.
Status RowCursor::ReportPagesLeftOut() {
  if (!db_.SharesDataMap(table_.page)) return Status::Ok();
  std::vector<uint32_t> listed = data_pages_;
  std::sort(listed.begin(), listed.end());
  for (uint32_t page : db_.DataPagesOwnedBy(table_.page)) {
    if (std::binary_search(listed.begin(), listed.end(), page)) continue;
    VORNEL_RETURN_IF_ERROR(Tolerate(
        losses_, table_.name, std::nullopt,
        Status::Damaged(db_.path(), page, kDataPageOwnerOffset,
                        "a página diz ser da tabela da página " + std::to_string(table_.page) +
                            ", cuja definição é cópia da de outra: linhas não lidas")));
  }
  return Status::Ok();
}

// Reads the next page of the table's map that loads (in tolerant mode the
// others are recorded and passed over), or clears the buffer at the end.
Status RowCursor::LoadNextPage() {
  while (next_page_index_ < data_pages_.size()) {
    const uint32_t number = data_pages_[next_page_index_++];
    // page_handled_ lets a caller claim a page so it is neither read nor parsed.
    if (page_handled_ && page_handled_(number)) continue;
    Status status = LoadPage(number);
    if (status.ok()) {
      next_row_ = 0;
      return Status::Ok();
    }
    VORNEL_RETURN_IF_ERROR(Tolerate(losses_, table_.name, std::nullopt, std::move(status)));
  }
  page_buffer_.clear();
  page_ = DataPage();
  return Status::Ok();
}

// Every page the map lists must be a data page of this table: one owned by
// another table is damage (a damaged owner field would otherwise hide its
// rows from the copy and from the counts that verify it alike).
Status RowCursor::LoadPage(uint32_t number) {
  VORNEL_RETURN_IF_ERROR(db_.pages().ReadPage(number, &page_buffer_));
  // Bad slots are kept only when losses are recorded, so LoadRow can report them one row at a time
  // rather than losing the whole page.
  Status parsed = DataPage::Parse(db_.format(), page_buffer_, number, db_.path(), &page_,
                                  /*keep_bad_slots=*/losses_ != nullptr);
  if (!parsed.ok()) {
    page_ = DataPage();
    return parsed;
  }
  if (page_.owner() != table_.page) {
    page_ = DataPage();
    return Status::Damaged(
        db_.path(), number, kDataPageOwnerOffset,
        "o mapa de uso da tabela da página " + std::to_string(table_.page) +
            " cita esta página, que pertence a " +
            (page_.is_long_value_page() ? std::string("valores longos")
                                        : "outra tabela (" + std::to_string(page_.owner()) + ")"));
  }
  return Status::Ok();
}

// location_ is the slot the map lists; data_location_ is where the row's bytes are, and the two
// differ only for an overflow row. A deleted slot returns Ok with live false, so Next moves on
// without a record.
Status RowCursor::LoadRow(size_t row, bool* live) {
  const RowSlot& slot = page_.slot(row);
  *live = false;
  if (slot.deleted()) return Status::Ok();
  if (slot.unreadable) return page_.UnreadableRow(row, db_.path());
  location_ = RowPointer{page_.page_number(), static_cast<uint8_t>(row)};
  data_location_ = location_;
  std::span<const uint8_t> bytes = page_.row_bytes(row);
  if (slot.overflow()) {
    DataPage target_page;
    VORNEL_RETURN_IF_ERROR(
        FollowOverflowRow(db_, page_, row, &overflow_buffer_, &target_page, &data_location_));
    bytes = target_page.row_bytes(data_location_.row);
  }
  VORNEL_RETURN_IF_ERROR(RowView::Parse(table_, bytes, db_.path(), data_location_, &row_));
  *live = true;
  return Status::Ok();
}

// The listed row's first four bytes, little-endian, hold the target page and row. A pointer that
// does not read, a target page of 0, or a row number past the target page's slot count is reported
// as damage at the listed slot.
Status FollowOverflowRow(const Database& db, const DataPage& listed, size_t row,
                         std::vector<uint8_t>* buffer, DataPage* target_page, RowPointer* target) {
  // The row holds a pointer to where its data went; one hop only.
  ByteReader r(listed.row_bytes(row));
  *target = RowPointer::FromU32(r.U32LE(0));
  const std::string in_row = "linha " + std::to_string(row) + ": ";
  if (!r.ok() || target->page == 0) {
    return Status::Damaged(db.path(), listed.page_number(), listed.slot(row).start,
                           in_row + "ponteiro de linha transbordada inválido");
  }
  VORNEL_RETURN_IF_ERROR(db.pages().ReadPage(target->page, buffer));
  VORNEL_RETURN_IF_ERROR(
      DataPage::Parse(db.format(), *buffer, target->page, db.path(), target_page));
  if (target->row >= target_page->row_count()) {
    return Status::Damaged(db.path(), listed.page_number(), listed.slot(row).start,
                           in_row + "aponta para a linha " + std::to_string(target->row) +
                               " da página " + std::to_string(target->page) + ", que não existe");
  }
  return Status::Ok();
}

// Decodes every column in definition order; the first field that fails to read or decode ends the
// call, leaving the earlier entries filled.
Status RowCursor::Values(std::vector<Value>* out) const {
  out->resize(table_.columns.size());
  FieldBytes field;
  for (size_t i = 0; i < table_.columns.size(); ++i) {
    VORNEL_RETURN_IF_ERROR(row_.Field(table_.columns[i], &field));
    VORNEL_RETURN_IF_ERROR(db_.DecodeField(table_.columns[i], field, &(*out)[i]));
  }
  return Status::Ok();
}

}  // namespace vornel::engine
