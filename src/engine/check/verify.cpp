#include "engine/check/verify.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/check/check.h"
#include "engine/crypto/crypto.h"
#include "engine/read/table_id_columns.h"

namespace vornel::engine {
namespace {

// Old table id -> new one; ids absent stay as they are.
using Renumbering = std::unordered_map<uint32_t, uint32_t>;

// `text` ending in one full stop: a finding may quote a message that has its own.
std::string Sentence(std::string text) {
  if (!text.ends_with('.')) text += '.';
  return text;
}

Status Mismatch(const Database& copy, const std::string& what) {
  return Status::Corruption(
      Sentence("A cópia compactada \"" + copy.path() + "\" não confere com a origem: " + what));
}

// The ids of the catalog's local and ODBC-linked tables by type and name, in
// catalog order (a damaged catalog may repeat a name).
void TableIdsByName(const Database& db,
                    std::map<std::pair<int64_t, std::string>, std::vector<uint32_t>>* out) {
  for (const CatalogRow& row : db.catalog()) {
    if (!row.id || !row.type ||
        (*row.type != kObjectTypeTable && *row.type != kObjectTypeOdbcLinked))
      continue;
    (*out)[{*row.type, row.name}].push_back(*row.id);
  }
}

void RenumberingOf(const Database& source, const Database& copy, Renumbering* out) {
  std::map<std::pair<int64_t, std::string>, std::vector<uint32_t>> before, after;
  TableIdsByName(source, &before);
  TableIdsByName(copy, &after);
  for (const auto& [key, old_ids] : before) {
    auto found = after.find(key);
    if (found == after.end()) continue;
    const std::vector<uint32_t>& new_ids = found->second;
    for (size_t i = 0; i < old_ids.size() && i < new_ids.size(); ++i)
      if (old_ids[i] != new_ids[i]) out->emplace(old_ids[i], new_ids[i]);
  }
}

// A multiset of rows: each row's SHA-256 added lane by lane (mod 2^64), so
// the order of the rows does not matter and a repeated row counts twice.
struct RowsDigest {
  uint64_t rows = 0;
  std::array<uint64_t, 4> sum{};

  void Add(const unsigned char (&hash)[32]) {
    ++rows;
    for (size_t lane = 0; lane < sum.size(); ++lane) {
      uint64_t part;
      std::memcpy(&part, hash + 8 * lane, sizeof part);
      sum[lane] += part;
    }
  }
  bool operator==(const RowsDigest&) const = default;
};

void AppendBytes(const void* data, size_t size, std::vector<uint8_t>* out) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// Every field of the value, each variable-length one after its length, so two
// different values never serialize alike.
void AppendValue(const Value& value, std::vector<uint8_t>* out) {
  out->push_back(static_cast<uint8_t>(value.type));
  out->push_back(value.null ? 1 : 0);
  if (value.null) return;
  AppendBytes(&value.integer, sizeof value.integer, out);
  AppendBytes(&value.real, sizeof value.real, out);
  AppendBytes(&value.single, sizeof value.single, out);
  const uint64_t text_size = value.text.size(), bytes_size = value.bytes.size();
  AppendBytes(&text_size, sizeof text_size, out);
  AppendBytes(value.text.data(), value.text.size(), out);
  AppendBytes(&bytes_size, sizeof bytes_size, out);
  AppendBytes(value.bytes.data(), value.bytes.size(), out);
}

// The digest of a table's rows and, when `columns` is given, of each
// column's values alone (to name what differs); table-id columns mapped
// through `ids`.
Status DigestTable(const Database& db, const TableInfo& info, const TableDefinition& table,
                   const Renumbering& ids, RowsDigest* rows,
                   std::vector<RowsDigest>* columns = nullptr) {
  std::vector<bool> holds_ids(table.columns.size());
  for (size_t c = 0; c < table.columns.size(); ++c)
    holds_ids[c] = !ids.empty() && HoldsTableIds(info.id, info.name, table.columns[c]);
  if (columns) columns->assign(table.columns.size(), RowsDigest());
  crypto::Hasher sha(crypto::Hash::kSha256);
  std::vector<Value> values;
  std::vector<uint8_t> serialized;
  std::vector<size_t> column_ends(table.columns.size());
  unsigned char hash[32];
  const auto hash_failed = [&] {
    return Status::IOError(ErrorNumber::kNone,
                           "Não foi possível calcular o resumo SHA-256 das "
                           "linhas de \"" +
                               db.path() + "\" (" + crypto::LibraryName() + ").");
  };
  RowCursor cursor(db, table);
  while (cursor.Next()) {
    VORNEL_RETURN_IF_ERROR(cursor.Values(&values));
    serialized.clear();
    for (size_t c = 0; c < values.size(); ++c) {
      Value& value = values[c];
      if (holds_ids[c] && !value.null) {
        auto renumbered = ids.find(static_cast<uint32_t>(value.integer));
        if (renumbered != ids.end()) value.integer = static_cast<int32_t>(renumbered->second);
      }
      AppendValue(value, &serialized);
      column_ends[c] = serialized.size();
    }
    sha.Add(serialized);
    if (!sha.Finish(hash)) return hash_failed();
    rows->Add(hash);
    for (size_t c = 0; columns && c < values.size(); ++c) {
      const size_t begin = c == 0 ? 0 : column_ends[c - 1];
      sha.Add(std::span(serialized).subspan(begin, column_ends[c] - begin));
      if (!sha.Finish(hash)) return hash_failed();
      (*columns)[c].Add(hash);
    }
  }
  return cursor.status();
}

// What differs between two tables whose row digests differ.
Status DescribeDifference(const Database& source, const Database& copy,
                          const TableInfo& before_info, const TableDefinition& before,
                          const TableInfo& after_info, const TableDefinition& after,
                          const Renumbering& ids, const RowsDigest& rows_before,
                          const RowsDigest& rows_after) {
  const std::string table = "\"" + before_info.name + "\"";
  if (rows_before.rows != rows_after.rows)
    return Mismatch(copy, table + " tem " + std::to_string(rows_after.rows) + " linhas em vez de " +
                              std::to_string(rows_before.rows));
  RowsDigest unused;
  std::vector<RowsDigest> columns_before, columns_after;
  VORNEL_RETURN_IF_ERROR(DigestTable(source, before_info, before, ids, &unused, &columns_before));
  VORNEL_RETURN_IF_ERROR(DigestTable(copy, after_info, after, {}, &unused, &columns_after));
  for (size_t c = 0; c < columns_before.size() && c < columns_after.size(); ++c) {
    if (!(columns_before[c] == columns_after[c]))
      return Mismatch(copy, "valores diferentes na coluna \"" + before.columns[c].name +
                                "\" da tabela " + table);
  }
  return Mismatch(copy, "as linhas da tabela " + table +
                            " diferem (cada coluna tem os mesmos "
                            "valores, em outras combinações)");
}

}  // namespace

Status VerifyCopy(const Database& source, const Database& copy) {
  const auto& tables = source.tables();
  if (tables.size() != copy.tables().size())
    return Mismatch(copy, std::to_string(copy.tables().size()) + " tabelas em vez de " +
                              std::to_string(tables.size()));
  Renumbering ids;
  RenumberingOf(source, copy, &ids);
  // Tables pair by name; a damaged catalog may repeat one, and the copy keeps
  // the catalog's order, so the n-th of a name pairs with the n-th.
  std::map<std::string, std::vector<const TableInfo*>> copied_by_name;
  for (const TableInfo& info : copy.tables()) copied_by_name[info.name].push_back(&info);
  std::map<std::string, size_t> seen;
  for (const TableInfo& info : tables) {
    const std::vector<const TableInfo*>& same_name = copied_by_name[info.name];
    const size_t occurrence = seen[info.name]++;
    if (occurrence >= same_name.size())
      return Mismatch(copy, "falta a tabela \"" + info.name + "\"");
    const TableInfo* copied = same_name[occurrence];
    TableDefinition before, after;
    VORNEL_RETURN_IF_ERROR(source.OpenTable(info.id, &before));
    VORNEL_RETURN_IF_ERROR(copy.OpenTable(copied->id, &after));
    bool same_columns = before.columns.size() == after.columns.size();
    for (size_t c = 0; same_columns && c < before.columns.size(); ++c) {
      same_columns = before.columns[c].name == after.columns[c].name &&
                     before.columns[c].type == after.columns[c].type;
    }
    if (!same_columns) return Mismatch(copy, "as colunas de \"" + info.name + "\" diferem");
    RowsDigest rows_before, rows_after;
    VORNEL_RETURN_IF_ERROR(DigestTable(source, info, before, ids, &rows_before));
    VORNEL_RETURN_IF_ERROR(DigestTable(copy, *copied, after, {}, &rows_after));
    if (!(rows_before == rows_after))
      return DescribeDifference(source, copy, info, before, *copied, after, ids, rows_before,
                                rows_after);
  }
  CheckReport report = CheckDatabase(copy);
  if (report.consistent()) return Status::Ok();
  // Index keys are copied from the source: a source whose keys disagree with
  // its rows gives such a copy, and it is the source that is damaged.
  CheckReport source_report = CheckDatabase(source);
  if (!source_report.consistent())
    return Status::Corruption(
        Sentence("O arquivo \"" + source.path() +
                 "\" está danificado: a "
                 "verificação encontrou " +
                 std::to_string(source_report.findings.size()) +
                 " inconsistência(s), a primeira: " + source_report.findings.front()));
  return Mismatch(copy, "a verificação encontrou " + std::to_string(report.findings.size()) +
                            " inconsistência(s), a primeira: " + report.findings.front());
}

}  // namespace vornel::engine
