/*
 * Decides, during a repair, which copied rows stay so that each index of the table agrees with
 * them. The constructor marks an index as built from rows when all its key columns resolve to
 * numeric key types. FindDamaged must run before any row: it walks only the other indexes, and for
 * each walk that fails it remembers the rows that the readable part named. Each row then goes
 * through Admit, which drops it when a damaged index lacks it or when a unique built index already
 * holds its key. When the row is kept, Placed appends its key and new place, and Entries replays
 * these entries afterwards.
 */
#include "engine/repair_indexes.h"

#include "engine/row_key.h"

namespace vornel::engine {

RepairIndexes::RepairIndexes(const std::string& path, const TableDefinition& table,
                             const std::string& name, LossRecord* losses)
    : path_(path), table_(table), name_(name), losses_(losses), built_(table.real_indexes.size()) {
  for (size_t i = 0; i < built_.size(); ++i)
    built_[i].columns = NumericKeyColumns(table_, table_.real_indexes[i]);
}

Status RepairIndexes::FindDamaged(const SourceWalk& walk, bool spare_rows) {
  // With spare_rows no damaged index is recorded, so Admit never drops a row because an index was
  // unreadable.
  if (spare_rows) return Status::Ok();
  for (size_t i = 0; i < built_.size(); ++i) {
    if (BuiltFromRows(i)) continue;
    DamagedIndex damaged{i, {}};
    Status status = walk(table_.real_indexes[i], [&damaged](std::span<const uint8_t>, RowPointer row) {
      damaged.rows.insert(row.ToU32());
      return Status::Ok();
    });
    if (status.ok()) continue;
    // The partial row set is kept only when Tolerate lets the walk failure pass as a loss; from
    // then on any row absent from it is dropped.
    VORNEL_RETURN_IF_ERROR(Tolerate(losses_, name_, std::nullopt, std::move(status)));
    damaged_.push_back(std::move(damaged));
  }
  return Status::Ok();
}

Status RepairIndexes::Drop(RowPointer location, const std::string& why) {
  return Tolerate(losses_, name_, location,
                  Status::Damaged(path_, location.page, std::nullopt,
                                  "linha " + std::to_string(location.row) + ": " + why));
}

Status RepairIndexes::Admit(RowPointer location, std::span<const uint8_t> row, bool* keep) {
  *keep = false;
  for (const DamagedIndex& index : damaged_) {
    if (!index.rows.contains(location.ToU32())) {
      return Drop(location, "não está nas partes legíveis do índice " +
                                std::to_string(index.position) +
                                ", danificado, cujas chaves não se refazem a partir das linhas");
    }
  }
  RowView view;
  bool parsed = false;
  for (size_t i = 0; i < built_.size(); ++i) {
    BuiltIndex& index = built_[i];
    if (index.columns.empty()) continue;
    // The row is parsed once, and only when some index is built from rows, so tables with no such
    // index never parse rows here.
    if (!parsed) {
      Status status = RowView::Parse(table_, row, path_, location, &view);
      if (!status.ok()) return Tolerate(losses_, name_, location, std::move(status));
      parsed = true;
    }
    if (!BuildRowKey(table_.real_indexes[i], index.columns, view, &index.key, &index.all_null))
      return Drop(location, "uma coluna de índice não pôde ser lida");
    const bool unique = table_.real_indexes[i].flags & kIndexUnique;
    if (unique && !index.all_null &&
        index.unique_keys.contains(std::string(index.key.begin(), index.key.end())))
      return Drop(location, "repete a chave de um índice único");
  }
  // Unique keys are recorded only after every index has accepted the row, so a row dropped by a
  // later index leaves no key behind to reject a later row.
  for (size_t i = 0; i < built_.size(); ++i) {
    BuiltIndex& index = built_[i];
    if (!index.columns.empty() && (table_.real_indexes[i].flags & kIndexUnique) && !index.all_null)
      index.unique_keys.emplace(index.key.begin(), index.key.end());
  }
  *keep = true;
  return Status::Ok();
}

Status RepairIndexes::Placed(RowPointer placed) {
  // Placed reuses each index's key from the last Admit, so it must follow the Admit that kept this
  // same row.
  for (size_t i = 0; i < built_.size(); ++i) {
    BuiltIndex& index = built_[i];
    if (index.columns.empty()) continue;
    if (index.all_null && (table_.real_indexes[i].flags & kIndexIgnoreNulls)) continue;
    index.keys.insert(index.keys.end(), index.key.begin(), index.key.end());
    // Each entry stores where its key ends in keys: for example, keys of 9 and 5 bytes give ends 9
    // and 14, which Entries turns back into the spans [0,9) and [9,14).
    index.entries.emplace_back(static_cast<uint32_t>(index.keys.size()), placed);
  }
  return Status::Ok();
}

Status RepairIndexes::Entries(size_t position, const EntrySink& add) const {
  const BuiltIndex& index = built_[position];
  uint32_t start = 0;
  for (const auto& [end, row] : index.entries) {
    VORNEL_RETURN_IF_ERROR(
        add(std::span<const uint8_t>(index.keys.data() + start, end - start), row));
    start = end;
  }
  return Status::Ok();
}

}  // namespace vornel::engine
