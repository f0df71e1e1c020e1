#include "engine/check/verify.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/check/check.h"
#include "engine/read/table_id_columns.h"

namespace vornel::engine {
namespace {

// Old table id -> new one; ids absent stay as they are.
using Renumbering = std::unordered_map<uint32_t, uint32_t>;

uint32_t Renumbered(const Renumbering& ids, uint32_t id) {
  auto found = ids.find(id);
  return found == ids.end() ? id : found->second;
}

// The source, opened when the comparison needs it again; null when it does
// not open.
using SourceOpener = std::function<const Database*()>;

// `text` ending in one full stop: a finding may quote a message that has its own.
std::string Sentence(std::string text) {
  if (!text.ends_with('.')) text += '.';
  return text;
}

Status Mismatch(const Database& copy, const std::string& what) {
  return Status::Corruption(
      Sentence("A cópia compactada \"" + copy.path() + "\" não confere com a origem: " + what));
}

std::string DifferentValues(const std::string& column, const std::string& table) {
  return "valores diferentes na coluna \"" + column + "\" da tabela \"" + table + "\"";
}

// The ids of the catalog's local and ODBC-linked tables by type and name, in
// catalog order (a damaged catalog may repeat a name).
using IdsByName = std::map<std::pair<int64_t, std::string>, std::vector<uint32_t>>;
IdsByName TableIdsByName(const std::vector<CatalogTable>& catalog) {
  IdsByName ids;
  for (const CatalogTable& table : catalog) ids[{table.type, table.name}].push_back(table.id);
  return ids;
}

Renumbering RenumberingOf(const std::vector<CatalogTable>& source,
                          const std::vector<CatalogTable>& copy) {
  Renumbering renumbering;
  const IdsByName before = TableIdsByName(source), after = TableIdsByName(copy);
  for (const auto& [key, old_ids] : before) {
    auto found = after.find(key);
    if (found == after.end()) continue;
    const std::vector<uint32_t>& new_ids = found->second;
    for (size_t i = 0; i < old_ids.size() && i < new_ids.size(); ++i)
      if (old_ids[i] != new_ids[i]) renumbering.emplace(old_ids[i], new_ids[i]);
  }
  return renumbering;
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
  RowHasher hasher;
  std::vector<Value> values;
  RowCursor cursor(db, table);
  while (cursor.Next()) {
    VORNEL_RETURN_IF_ERROR(cursor.Values(&values));
    for (size_t c = 0; c < values.size(); ++c) {
      Value& value = values[c];
      if (holds_ids[c] && !value.null)
        value.integer = static_cast<int32_t>(Renumbered(ids, static_cast<uint32_t>(value.integer)));
    }
    VORNEL_RETURN_IF_ERROR(hasher.Add(values, db.path(), rows, columns));
  }
  return cursor.status();
}

// What differs between two tables whose row digests differ: the source is
// read again, column by column.
Status DescribeDifference(const SourceOpener& open_source, const Database& copy,
                          const SourceRows::Table& before, const TableInfo& after_info,
                          const TableDefinition& after, const Renumbering& ids,
                          const RowsDigest& rows_after) {
  const std::string table = "\"" + before.info.name + "\"";
  if (before.rows.rows != rows_after.rows)
    return Mismatch(copy, table + " tem " + std::to_string(rows_after.rows) + " linhas em vez de " +
                              std::to_string(before.rows.rows));
  const std::string differ = "as linhas da tabela " + table + " diferem";
  const Database* source = open_source();
  TableDefinition definition;
  if (!source || !source->OpenTable(before.info.id, &definition).ok())
    return Mismatch(copy, differ);
  RowsDigest unused;
  std::vector<RowsDigest> columns_before, columns_after;
  VORNEL_RETURN_IF_ERROR(
      DigestTable(*source, before.info, definition, ids, &unused, &columns_before));
  VORNEL_RETURN_IF_ERROR(DigestTable(copy, after_info, after, {}, &unused, &columns_after));
  for (size_t c = 0; c < columns_before.size() && c < columns_after.size(); ++c) {
    if (!(columns_before[c] == columns_after[c]))
      return Mismatch(copy, DifferentValues(definition.columns[c].name, before.info.name));
  }
  return Mismatch(copy, differ + " (cada coluna tem os mesmos valores, em outras combinações)");
}

Status Compare(const SourceRows& source, const Database& copy, const SourceOpener& open_source) {
  const std::vector<SourceRows::Table>& tables = source.tables();
  if (tables.size() != copy.tables().size())
    return Mismatch(copy, std::to_string(copy.tables().size()) + " tabelas em vez de " +
                              std::to_string(tables.size()));
  const Renumbering ids = RenumberingOf(source.catalog(), CatalogTablesOf(copy));
  // The source's rows were hashed with the ids the compaction gave the
  // tables: they must be those the two catalogs tell.
  for (const auto& [id, met] : source.met_ids()) {
    if (Renumbered(ids, id) != met.hashed_as)
      return Mismatch(copy, DifferentValues(met.column, met.table));
  }
  // Tables pair by name; a damaged catalog may repeat one, and the copy keeps
  // the catalog's order, so the n-th of a name pairs with the n-th.
  std::map<std::string, std::vector<const TableInfo*>> copied_by_name;
  for (const TableInfo& info : copy.tables()) copied_by_name[info.name].push_back(&info);
  std::map<std::string, size_t> seen;
  for (const SourceRows::Table& before : tables) {
    const std::string& name = before.info.name;
    const std::vector<const TableInfo*>& same_name = copied_by_name[name];
    const size_t occurrence = seen[name]++;
    if (occurrence >= same_name.size()) return Mismatch(copy, "falta a tabela \"" + name + "\"");
    if (!before.read)
      return Mismatch(copy, "as linhas da tabela \"" + name + "\" da origem não foram lidas");
    const TableInfo* copied = same_name[occurrence];
    TableDefinition after;
    VORNEL_RETURN_IF_ERROR(copy.OpenTable(copied->id, &after));
    bool same_columns = before.columns.size() == after.columns.size();
    for (size_t c = 0; same_columns && c < before.columns.size(); ++c) {
      same_columns = before.columns[c].first == after.columns[c].name &&
                     before.columns[c].second == after.columns[c].type;
    }
    if (!same_columns) return Mismatch(copy, "as colunas de \"" + name + "\" diferem");
    RowsDigest rows_after;
    VORNEL_RETURN_IF_ERROR(DigestTable(copy, *copied, after, {}, &rows_after));
    if (!(before.rows == rows_after))
      return DescribeDifference(open_source, copy, before, *copied, after, ids, rows_after);
  }
  CheckReport report = CheckDatabase(copy);
  if (report.consistent()) return Status::Ok();
  // Index keys are copied from the source: a source whose keys disagree with
  // its rows gives such a copy, and it is the source that is damaged.
  if (const Database* original = open_source()) {
    CheckReport source_report = CheckDatabase(*original);
    if (!source_report.consistent())
      return Status::Corruption(
          Sentence("O arquivo \"" + original->path() +
                   "\" está danificado: a "
                   "verificação encontrou " +
                   std::to_string(source_report.findings.size()) +
                   " inconsistência(s), a primeira: " + source_report.findings.front()));
  }
  return Mismatch(copy, "a verificação encontrou " + std::to_string(report.findings.size()) +
                            " inconsistência(s), a primeira: " + report.findings.front());
}

}  // namespace

Status VerifyCopy(const SourceRows& source, const Database& copy, std::string_view password) {
  std::unique_ptr<Database> original;
  bool opened = false;
  return Compare(source, copy, [&]() -> const Database* {
    if (!opened) {
      opened = true;
      if (!Database::Open(source.path(), password, &original).ok()) original.reset();
    }
    return original.get();
  });
}

Status VerifyCopy(const Database& source, const Database& copy) {
  const Renumbering ids = RenumberingOf(CatalogTablesOf(source), CatalogTablesOf(copy));
  SourceRows rows;
  rows.Start(source, [&ids](uint32_t id) { return Renumbered(ids, id); });
  VORNEL_RETURN_IF_ERROR(rows.ReadAll(source));
  return Compare(rows, copy, [&source] { return &source; });
}

}  // namespace vornel::engine
