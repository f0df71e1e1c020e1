/*
 * Walks a whole database once and gathers every inconsistency as a finding instead of stopping at
 * the first. Run claims the header and global-map pages, then, table by table, claims definition
 * and usage-map pages, scans each live row (reading fields, following long values, building each
 * index's expected key prefix) and only then walks each index against those rows. Page ownership
 * is shared through owners_ and owner_names_, and long-value rows pile up in long_value_rows_, so
 * the free-map and shared-row checks need every table done first.
 */
#include "engine/check/check.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>

#include "engine/format/lv_prop.h"
#include "engine/keys/row_key.h"
#include "engine/read/index_walk.h"
#include "engine/util/byte_reader.h"

namespace vornel::engine {
namespace {

// Findings reported per index before the rest are only counted, so a badly
// damaged index does not drown the report.
constexpr size_t kFindingsPerIndex = 10;

// Formats bytes as upper-case hex pairs split by single spaces, e.g. {0x0A, 0xFF} gives "0A FF";
// only the first pair has no leading space, and four chars hold a space, two digits and the
// terminator.
std::string Hex(std::span<const uint8_t> bytes) {
  std::string out;
  char digits[4];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%s%02X", out.empty() ? "" : " ", b);
    out += digits;
  }
  return out;
}

std::string RowName(RowPointer row) {
  return "página " + std::to_string(row.page) + ", linha " + std::to_string(row.row);
}

// A type byte outside the enum falls through the switch to "desconhecido".
const char* PageTypeName(uint8_t type) {
  switch (static_cast<PageType>(type)) {
    case PageType::kHeader: return "cabeçalho";
    case PageType::kData: return "dados";
    case PageType::kTableDefinition: return "definição de tabela";
    case PageType::kIndexNode: return "nó de índice";
    case PageType::kIndexLeaf: return "folha de índice";
    case PageType::kUsageMap: return "mapa de uso";
  }
  return "desconhecido";
}

// What a usage map is expected to list.
enum class MapKind { kTableData, kIndex, kLongValues };

// What the entries of one index must look like, for each live row of the
// table in scan order: the encoded leading numeric key columns, and whether
// every key column is null.
struct ExpectedKeys {
  std::vector<uint8_t> prefixes;  // row after row
  std::vector<size_t> ends;       // end of each row's prefix in `prefixes`
  // Read by CheckIndex to excuse all-null rows from the unique-key and IgnoreNulls checks.
  std::vector<bool> all_null;

  // Slices one row's key out of the packed buffer: prefix lengths 3, 0 and 2 give ends {3, 3, 5},
  // so row 1 is empty and row 2 is bytes 3 to 5. `row` must be below ends.size().
  std::span<const uint8_t> prefix(size_t row) const {
    const size_t begin = row == 0 ? 0 : ends[row - 1];
    return std::span<const uint8_t>(prefixes).subspan(begin, ends[row] - begin);
  }
};

// The live rows of a table in scan order, and a lookup by location.
class LiveRows {
 public:
  void Add(RowPointer row) { rows_.push_back(row); }
  size_t size() const { return rows_.size(); }
  RowPointer operator[](size_t i) const { return rows_[i]; }

  // Call once every row is added. Scan order is location order unless the
  // owned map or the pages are out of the ordinary.
  void Index() {
    // When rows arrived in location order no permutation is built and Find searches rows_
    // directly.
    if (std::is_sorted(rows_.begin(), rows_.end())) return;
    by_location_.resize(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) by_location_[i] = i;
    // by_location_ lists scan positions ordered by location, e.g. rows added as (page 5, row 0)
    // then (page 2, row 1) give {1, 0}.
    std::sort(by_location_.begin(), by_location_.end(),
              [&](size_t a, size_t b) { return rows_[a] < rows_[b]; });
  }
  // The scan position of the row at `where`, if it is live.
  std::optional<size_t> Find(RowPointer where) const {
    // Maps a rank in location order to a scan position: identity when rows_ is sorted, else
    // through the permutation, which is why Index() must run before any Find.
    auto at = [&](size_t i) { return by_location_.empty() ? i : by_location_[i]; };
    size_t low = 0, high = rows_.size();
    // Lower-bound search: low ends at the first rank whose row is not before `where`, so a hit
    // still needs exact equality.
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      if (rows_[at(mid)] < where)
        low = mid + 1;
      else
        high = mid;
    }
    if (low < rows_.size() && rows_[at(low)] == where) return at(low);
    return std::nullopt;
  }

 private:
  // Scan order; positions here index ExpectedKeys and CheckIndex's per-row counts.
  std::vector<RowPointer> rows_;
  std::vector<size_t> by_location_;  // empty when rows_ is already in order
};

// Holds the state of one check; Run moves the report out, so each instance runs once.
class Checker {
 public:
  // Every page starts unowned, with one slot per page of the file, so claims past the end become
  // findings in Claim.
  explicit Checker(const Database& db)
      : db_(db),
        text_keys_(TextKeys::Of(db.header())),
        pages_(db.pages()),
        owners_(pages_.page_count(), kNoOwner) {}

  CheckReport Run() {
    // Pages 0 and 1 are claimed before any table, so a table map that lists either shows up as a
    // double use.
    Claim(0, Owner("cabeçalho"));
    Claim(1, Owner("mapa de uso global"));
    for (const TableInfo& info : db_.tables()) CheckTable(info);
    // These two come last because they need the claims and long-value rows gathered from every
    // table.
    CheckFreeMap();
    CheckSharedLongValueRows();
    return std::move(report_);
  }

 private:
  static constexpr uint32_t kNoOwner = UINT32_MAX;

  void Find(std::string finding) { report_.findings.push_back(std::move(finding)); }

  // Each call makes a new id even for an equal name, so claims from two separate calls still
  // conflict.
  uint32_t Owner(std::string name) {
    owner_names_.push_back(std::move(name));
    return static_cast<uint32_t>(owner_names_.size() - 1);
  }

  // Records that `owner` uses `page`; a second owner is a finding.
  void Claim(uint32_t page, uint32_t owner) {
    if (page >= owners_.size()) {
      Find(owner_names_[owner] + ": usa a página " + std::to_string(page) +
           ", além do fim do arquivo");
      return;
    }
    // Repeated claims by the same owner pass silently; a different owner is reported naming the
    // first claimant, then the new one.
    if (owners_[page] == kNoOwner) {
      owners_[page] = owner;
    } else if (owners_[page] != owner) {
      Find("página " + std::to_string(page) + ": usada ao mesmo tempo por " +
           owner_names_[owners_[page]] + " e por " + owner_names_[owner]);
    }
  }

  // Reads a usage map, claims its pages for `owner` and checks that each is
  // of the kind the map lists. Returns the pages (empty when unreadable).
  std::vector<uint32_t> ReadOwnedMap(RowPointer pointer, MapKind kind, uint32_t table_page,
                                     uint32_t owner) {
    // A null pointer means the table has no such map, which is not a finding.
    if (pointer.null()) return {};
    UsageMap map;
    Status status = ReadUsageMap(pages_, pointer, &map);
    if (!status.ok()) {
      Find(owner_names_[owner] + ": o mapa de uso não pôde ser lido: " + status.message());
      return {};
    }
    // The pages holding the map itself belong to the owner too, but only the pages it lists are
    // type-checked.
    for (uint32_t page : map.map_pages) Claim(page, owner);
    std::vector<uint8_t> bytes;
    for (uint32_t page : map.pages) {
      Claim(page, owner);
      if (page >= pages_.page_count() || !pages_.ReadPage(page, &bytes).ok())
        continue;  // reported by Claim, or by the reader of that page later
      ByteReader header(bytes);
      const uint8_t type = header.U8(0);
      // The owner is read from the same offset whether the page is a data or an index page.
      const uint32_t page_owner = header.U32LE(kDataPageOwnerOffset);  // index pages alike
      auto is = [type](PageType t) { return type == static_cast<uint8_t>(t); };
      bool type_ok = false;
      // Data and index pages must name the table's definition page; long-value pages must carry
      // kLongValueOwner instead.
      uint32_t expected_owner = table_page;
      switch (kind) {
        case MapKind::kTableData: type_ok = is(PageType::kData); break;
        case MapKind::kIndex: type_ok = is(PageType::kIndexNode) || is(PageType::kIndexLeaf); break;
        case MapKind::kLongValues:
          type_ok = is(PageType::kData);
          expected_owner = kLongValueOwner;
          break;
      }
      // A wrong type is reported alone; the owner is compared only when the type fits.
      if (!type_ok) {
        Find(owner_names_[owner] + ": o mapa de uso cita a página " + std::to_string(page) +
             ", que é do tipo " + PageTypeName(type));
      } else if (page_owner != expected_owner) {
        Find(owner_names_[owner] + ": o mapa de uso cita a página " + std::to_string(page) +
             ", que pertence a outro dono (" +
             (page_owner == kLongValueOwner ? std::string("LVAL")
                                            : "tabela da página " + std::to_string(page_owner)) +
             ")");
      }
    }
    // The listed pages are returned even when some were out of range or of the wrong kind.
    return map.pages;
  }

  // Joins every logical index backed by this real index, e.g. logical "A" and "B" give "índice
  // 'A', 'B' da tabela 'T'"; with none it falls back to the index number.
  std::string IndexName(const TableDefinition& table, const RealIndex& index) {
    std::string names;
    for (const LogicalIndex& logical : table.logical_indexes) {
      if (logical.real_index != index.number) continue;
      names += (names.empty() ? "'" : "', '") + logical.name;
    }
    std::string label =
        names.empty() ? "índice " + std::to_string(index.number) : "índice " + names + "'";
    return label + " da tabela '" + table.name + "'";
  }

  void CheckTable(const TableInfo& info) {
    TableDefinition table;
    Status status = db_.OpenTable(info.id, &table);
    const std::string label = "tabela '" + info.name + "'";
    if (!status.ok()) {
      Find(label + ": não pôde ser aberta: " + status.message());
      return;
    }
    // Findings use the catalog's name for the table.
    table.name = info.name;
    ++report_.tables;
    const uint32_t definition_owner = Owner("definição da " + label);
    for (uint32_t page : table.pages) Claim(page, definition_owner);
    // The data map's pages are only claimed and type-checked here; the list itself is not kept.
    ReadOwnedMap(table.owned_map, MapKind::kTableData, table.page, Owner("dados da " + label));
    std::vector<uint32_t> long_value_pages;
    for (const LongValueMaps& maps : table.long_value_maps) {
      std::vector<uint32_t> pages = ReadOwnedMap(
          maps.owned_map, MapKind::kLongValues, table.page,
          Owner("valores longos da coluna " + std::to_string(maps.column_number) + " da " + label));
      long_value_pages.insert(long_value_pages.end(), pages.begin(), pages.end());
    }
    // Sorted for FollowLongValue's binary_search; stays empty when the table has no long-value
    // maps, which turns that page test off.
    std::sort(long_value_pages.begin(), long_value_pages.end());

    // Which columns each index covers (the definition was refused if it
    // named a missing one).
    std::vector<std::vector<const Column*>> index_columns;
    for (const RealIndex& index : table.real_indexes) {
      std::vector<const Column*> columns;
      for (const IndexColumn& key : index.columns)
        columns.push_back(
            &*std::find_if(table.columns.begin(), table.columns.end(),
                           [&](const Column& c) { return c.number == key.column_number; }));
      index_columns.push_back(std::move(columns));
    }

    LiveRows rows;
    // One ExpectedKeys per real index, filled in scan order by ScanRows.
    std::vector<ExpectedKeys> expected(table.real_indexes.size());
    ScanRows(table, info.system, label, long_value_pages, index_columns, &rows, &expected);
    // Must follow the whole scan, since Find relies on the permutation built here.
    rows.Index();

    for (size_t i = 0; i < table.real_indexes.size(); ++i) {
      const RealIndex& index = table.real_indexes[i];
      const uint32_t owner = Owner(IndexName(table, index));
      std::vector<uint32_t> map_pages =
          ReadOwnedMap(index.owned_map, MapKind::kIndex, table.page, owner);
      // An index without columns still has its map claimed and checked, but its tree is not
      // walked.
      if (index_columns[i].empty()) continue;
      CheckIndex(table, index, rows, expected[i], std::move(map_pages), owner);
    }
  }

  // Where a field lies: the page of its row and its offset in that page.
  std::optional<uint32_t> FieldOffset(RowPointer where, std::span<const uint8_t> row,
                                      std::span<const uint8_t> field) {
    // The offset is the row's slot start plus how far the field lies into the raw row, so `field`
    // must point inside `row`; e.g. slot start 4000 and a field 12 bytes in give 4012. An
    // unreadable or unparsable page, or a row past its slot count, gives no offset.
    std::vector<uint8_t> bytes;
    DataPage page;
    if (!pages_.ReadPage(where.page, &bytes).ok() ||
        !DataPage::Parse(db_.format(), bytes, where.page, db_.path(), &page).ok() ||
        where.row >= page.row_count()) {
      return std::nullopt;
    }
    return static_cast<uint32_t>(page.slot(where.row).start + (field.data() - row.data()));
  }

  // Follows the long value a field refers to; its rows must be live rows of
  // long-value pages inside the file, and of the pages the table's memo/OLE
  // maps list (when it has maps). Damage names the reference's place.
  Status FollowLongValue(const RowCursor& cursor, const Column& column, const FieldBytes& field,
                         const std::vector<uint32_t>& long_value_pages) {
    LongValueRef ref;
    // A reference that does not parse is returned as an error without a damage entry and without
    // counting a long value.
    VORNEL_RETURN_IF_ERROR(ParseLongValueRef(field.bytes, db_.path(), &ref));
    ++report_.long_values;
    Status status = ReadLongValue(pages_, ref, &long_value_, &long_value_rows_read_);
    std::string what;
    if (!status.ok()) {
      what = status.what();
    } else {
      for (RowPointer row : long_value_rows_read_) {
        // Each row is recorded for the shared-row check before its page is vetted, so rows after a
        // bad one in the same chain are not recorded.
        long_value_rows_.push_back(row);
        // Empty long_value_pages means the table lists no memo/OLE pages, so any page passes.
        if (!long_value_pages.empty() &&
            !std::binary_search(long_value_pages.begin(), long_value_pages.end(), row.page)) {
          what = "a página " + std::to_string(row.page) +
                 " não está entre as páginas de valores longos da tabela";
          break;
        }
      }
      if (what.empty()) return Status::Ok();
    }
    // Names the page the failing read reported, else the chain's first page; a read that succeeded
    // but left the table's pages names its first page.
    const uint32_t target = status.ok() ? ref.first.page : status.page().value_or(ref.first.page);
    // The damage is placed at the referring field in its data page, so the status points where the
    // bad reference is stored.
    Status damage =
        Status::Damaged(db_.path(), cursor.data_location().page,
                        FieldOffset(cursor.data_location(), cursor.raw_row(), field.bytes),
                        "o valor longo da coluna \"" + column.name + "\" aponta para a página " +
                            std::to_string(target) + ": " + what);
    report_.damage.push_back(damage);
    return damage;
  }

  void ScanRows(const TableDefinition& table, bool system, const std::string& label,
                const std::vector<uint32_t>& long_value_pages,
                const std::vector<std::vector<const Column*>>& index_columns, LiveRows* rows,
                std::vector<ExpectedKeys>* expected) {
    RowCursor cursor(db_, table);
    FieldBytes field;
    Value value;
    // The catalog's property blobs must parse whole: a copy does not take a
    // damaged one over.
    const Column* property_blobs =
        table.page == kCatalogPage ? table.FindColumn(kPropertiesColumn) : nullptr;
    while (cursor.Next()) {
      ++report_.rows;
      // Each row the cursor yields is counted live, in scan order, whether or not its fields read.
      rows->Add(cursor.location());
      for (const Column& column : table.columns) {
        Status status = cursor.Field(column, &field);
        if (status.ok() && column.long_value() && !field.null) {
          status = FollowLongValue(cursor, column, field, long_value_pages);
          // A calculated Memo's long value holds a wrapped value.
          if (status.ok() && column.calculated()) status = db_.DecodeField(column, field, &value);
          // For the catalog's property column the long value is decoded and the blob must then
          // parse whole.
          if (status.ok() && &column == property_blobs) {
            status = db_.DecodeField(column, field, &value);
            if (status.ok())
              status = CheckPropertyBlob(value.bytes, db_.header().version, db_.header().code_page,
                                         db_.path());
          }
        } else if (status.ok()) {
          status = db_.DecodeField(column, field, &value);
        }
        // One finding per unreadable field; the scan carries on with the next column.
        if (!status.ok()) {
          Find(label + ", linha (" + RowName(cursor.location()) + "), coluna '" + column.name +
               "': não pôde ser lida: " + status.message());
        }
      }
      // Expected keys are built for every live row, even one with unreadable fields, so positions
      // stay aligned with LiveRows.
      for (size_t i = 0; i < index_columns.size(); ++i)
        AddExpectedKey(cursor, table.real_indexes[i], index_columns[i], &(*expected)[i]);
    }
    // A stopped scan skips the row-count comparison, since its count would fall short anyway.
    if (!cursor.status().ok()) {
      Find(label + ": a leitura das linhas parou: " + cursor.status().message());
    } else if (!system && rows->size() != table.row_count) {
      // Access keeps the count of system tables loosely; of user tables exactly.
      Find(label + ": declara " + std::to_string(table.row_count) + " linhas, mas tem " +
           std::to_string(rows->size()));
    }
  }

  void AddExpectedKey(const RowCursor& cursor, const RealIndex& index,
                      const std::vector<const Column*>& columns, ExpectedKeys* keys) {
    // row_key_ is reused between rows; its bytes are appended to the packed prefixes and the new
    // end recorded.
    BuildRowKey(index, columns, cursor.row(), text_keys_, &row_key_);
    keys->prefixes.insert(keys->prefixes.end(), row_key_.bytes.begin(), row_key_.bytes.end());
    keys->ends.push_back(keys->prefixes.size());
    keys->all_null.push_back(row_key_.all_null);
  }

  // Walks the tree once, checking order, targets, uniqueness and keys per entry, then leaf links,
  // map coverage and missing rows; findings past kFindingsPerIndex are only counted.
  void CheckIndex(const TableDefinition& table, const RealIndex& index, const LiveRows& rows,
                  const ExpectedKeys& expected, std::vector<uint32_t> map_pages, uint32_t owner) {
    ++report_.indexes;
    const std::string name = owner_names_[owner];
    size_t findings = 0;
    auto find = [&](std::string finding) {
      if (++findings <= kFindingsPerIndex) Find(std::move(finding));
    };
    const bool unique = index.flags & kIndexUnique;
    // Counts entries per scan position, to catch rows listed twice or never.
    std::vector<uint8_t> seen(rows.size(), 0);
    std::vector<uint8_t> previous;
    size_t previous_key_size = 0;
    IndexCursor cursor(pages_, index.first_page, table.page);
    while (cursor.Next()) {
      ++report_.index_entries;
      std::span<const uint8_t> entry = cursor.entry();
      std::span<const uint8_t> key = cursor.key();
      // True when this key has the previous key's length and the previous entry starts with the
      // same bytes; only neighbours are compared, which catches repeats as long as entries ascend.
      const bool same_key = previous_key_size == key.size() && !previous.empty() &&
                            std::equal(key.begin(), key.end(), previous.begin());
      // Entries must strictly ascend byte-wise, so an entry equal to the one before counts as out
      // of order.
      if (!previous.empty() && !std::lexicographical_compare(previous.begin(), previous.end(),
                                                             entry.begin(), entry.end())) {
        find(name + ": entradas fora de ordem na página " +
             std::to_string(cursor.leaf().page_number()) + " (" + Hex(entry) + ")");
      }
      previous.assign(entry.begin(), entry.end());
      previous_key_size = key.size();

      const RowPointer row = cursor.row();
      const std::optional<size_t> at = rows.Find(row);
      if (!at) {
        find(name + ": uma entrada aponta para (" + RowName(row) +
             "), que não é uma linha viva da tabela");
        // An entry with no live row has no expected key, so its remaining checks are skipped.
        continue;
      }
      // The first entry for a row finds 0; each later one is reported.
      if (seen[*at]++) {
        find(name + ": mais de uma entrada para a linha (" + RowName(row) + ")");
      }
      // Several rows without a value may share a key of a unique index.
      if (unique && same_key && !expected.all_null[*at]) {
        find(name + ": índice único com a chave repetida na linha (" + RowName(row) + ")");
      }
      // The key must start with the row's expected prefix; an empty prefix always matches. E.g.
      // prefix 7F 00 01 against key 7F 00 02 05 is reported as 7F 00 02.
      std::span<const uint8_t> prefix = expected.prefix(*at);
      if (!prefix.empty()) ++report_.compared_keys;
      if (key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), key.begin())) {
        find(name + ": a chave da linha (" + RowName(row) + ") é " +
             Hex(key.first(std::min(key.size(), prefix.size()))) +
             ", mas os valores da linha dão " + Hex(prefix));
      }
    }
    if (!cursor.status().ok()) {
      find(name + ": não pôde ser percorrido: " + cursor.status().message());
    } else {
      // Leaves in key order, each naming its neighbours (0 at both ends).
      const auto& leaves = cursor.leaves_read();
      for (size_t i = 0; i < leaves.size(); ++i) {
        const uint32_t previous = i == 0 ? 0 : leaves[i - 1].page;
        const uint32_t next = i + 1 == leaves.size() ? 0 : leaves[i + 1].page;
        if (leaves[i].previous != previous || leaves[i].next != next) {
          find(name + ": folhas mal encadeadas na página " + std::to_string(leaves[i].page));
        }
      }
    }

    // Sorted for binary_search: every page the walk read must appear in the index's usage map.
    std::sort(map_pages.begin(), map_pages.end());
    for (uint32_t page : cursor.pages_read()) {
      if (!std::binary_search(map_pages.begin(), map_pages.end(), page)) {
        find(name + ": a página " + std::to_string(page) +
             " da árvore não consta do mapa de uso do índice");
      }
    }

    const bool ignore_nulls = index.flags & kIndexIgnoreNulls;
    // Skipped after an aborted walk, which would leave most rows unseen.
    if (cursor.status().ok()) {
      for (size_t i = 0; i < rows.size(); ++i) {
        if (seen[i] || (ignore_nulls && expected.all_null[i])) continue;
        find(name + ": falta a linha (" + RowName(rows[i]) + ")");
      }
    }
    // E.g. 14 findings show the first 10 and then "e mais 4 problemas".
    if (findings > kFindingsPerIndex) {
      Find(name + ": e mais " + std::to_string(findings - kFindingsPerIndex) + " problemas");
    }
  }

  // Pages marked free in the global map must belong to no one.
  void CheckFreeMap() {
    UsageMap free_map;
    Status status = ReadGlobalFreeMap(pages_, &free_map);
    if (!status.ok()) {
      Find("mapa de uso global: não pôde ser lido: " + status.message());
      return;
    }
    for (uint32_t free_page : free_map.pages) {
      // Free pages past the end of the file are ignored here.
      if (free_page < owners_.size() && owners_[free_page] != kNoOwner) {
        Find("página " + std::to_string(free_page) +
             ": marcada como livre no mapa global, mas usada por " +
             owner_names_[owners_[free_page]]);
      }
    }
  }

  void CheckSharedLongValueRows() {
    // Sorting brings equal row pointers together; only the first pair found is reported.
    std::sort(long_value_rows_.begin(), long_value_rows_.end());
    auto it = std::adjacent_find(long_value_rows_.begin(), long_value_rows_.end());
    if (it != long_value_rows_.end()) {
      Find("linha de valor longo (" + RowName(*it) + "): usada por mais de um valor");
    }
  }

  const Database& db_;
  const TextKeys text_keys_;
  RowKey row_key_;  // scratch for one row's key
  const PageSource& pages_;
  std::vector<uint32_t> owners_;  // per page: index into owner_names_
  std::vector<std::string> owner_names_;
  std::vector<RowPointer> long_value_rows_;  // every long-value row read, for sharing
  std::vector<uint8_t> long_value_;          // scratch for one long value
  // Scratch: the rows of the one long value being followed.
  std::vector<RowPointer> long_value_rows_read_;
  CheckReport report_;
};

}  // namespace

// A fresh Checker per call, since Run moves its report out.
CheckReport CheckDatabase(const Database& db) { return Checker(db).Run(); }

}  // namespace vornel::engine
