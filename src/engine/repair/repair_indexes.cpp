/*
 * Keeps a table's indexes consistent with the rows a repair keeps. The constructor decides, for
 * each real index, whether its keys are built from rows and whether the index may be left out.
 * FindDamaged must run before any row, storing the source walk and the spare mode and collecting
 * the readable rows of walked indexes that met damage. For each row, Admit (which may rename a
 * catalog row) fills each built index's `key` with that row's key, and Placed, called next for a
 * kept row, records an entry at the row's new place. Entries replays those entries when the index
 * is written.
 */
#include "engine/repair/repair_indexes.h"

#include "engine/format/text.h"
#include "engine/repair/catalog_row.h"
#include "engine/util/byte_reader.h"

namespace vornel::engine {

// Logical indexes before the first one over `position` do not matter; from it on, any relationship
// forbids leaving the index out. With logicals A over 0, B over 1 with a relationship, and C over
// 2, position 0 gives false and position 2 gives true. A position no logical index uses gives
// true.
bool IndexMayBeLeftOut(const TableDefinition& table, size_t position) {
  bool over_it = false;
  for (const LogicalIndex& logical : table.logical_indexes) {
    over_it = over_it || logical.real_index == position;
    if (over_it && (logical.rel_index_number >= 0 || logical.rel_table_page != 0)) return false;
  }
  return true;
}

RepairIndexes::RepairIndexes(const std::string& path, const TableDefinition& table,
                             const std::string& name, const TextKeys& text, LossRecord* losses)
    : path_(path),
      table_(table),
      name_(name),
      text_(text),
      losses_(losses),
      built_(table.real_indexes.size()) {
  for (size_t i = 0; i < built_.size(); ++i) {
    std::vector<const Column*> columns = KeyColumns(table_, table_.real_indexes[i]);
    // An index is built from rows only when it has key columns and each of them is buildable;
    // otherwise `columns` stays empty and its keys come from the source.
    bool buildable = !columns.empty();
    for (const Column* column : columns) buildable = buildable && KeyBuildable(*column, text_);
    if (buildable) built_[i].columns = std::move(columns);
  }
  for (size_t i = 0; i < built_.size(); ++i) built_[i].may_leave_out = IndexMayBeLeftOut(table_, i);
}

std::vector<bool> RepairIndexes::LeftOutIndexes() const {
  std::vector<bool> left_out(built_.size());
  bool any = false;
  // The assignment inside the expression fills `left_out` while testing it; an empty result tells
  // the caller that no index was left out.
  for (size_t i = 0; i < built_.size(); ++i) any = any || (left_out[i] = built_[i].left_out);
  return any ? left_out : std::vector<bool>();
}

Status RepairIndexes::LeaveOut(size_t position, const std::string& why) {
  BuiltIndex& index = built_[position];
  // Leaving an index out twice records it only once.
  if (index.left_out) return Status::Ok();
  index.left_out = true;
  // Keys and entries gathered so far are dropped, so nothing of the index reaches the copy.
  index.keys.clear();
  index.entries.clear();
  index.unique_keys.clear();
  std::string names;
  bool primary = false;
  // All logical indexes sharing the real index are named, and the message speaks of a primary key
  // if any of them is one; with no logical index, the position number stands in for the names.
  for (const LogicalIndex& logical : table_.logical_indexes) {
    if (logical.real_index != position) continue;
    names += (names.empty() ? "\"" : ", \"") + logical.name + "\"";
    primary = primary || logical.type == IndexType::kPrimaryKey;
  }
  if (names.empty()) names = std::to_string(position);
  const std::string what =
      primary ? "a chave primária " + names + " não pôde ser refeita (" + why +
                    ") e foi retirada da cópia, que ficou sem chave primária; as linhas foram "
                    "mantidas. Confira se há valores repetidos e recrie a chave primária no Access"
              : "o índice " + names + " não pôde ser refeito (" + why +
                    ") e foi retirado da cópia; as linhas foram mantidas. Recrie o índice no "
                    "Access";
  return Tolerate(losses_, name_, std::nullopt,
                  Status::Damaged(path_, table_.page, std::nullopt, what));
}

Status RepairIndexes::FindDamaged(const SourceWalk& walk, bool spare_rows) {
  walk_ = walk;
  spare_rows_ = spare_rows;
  // In spare mode no index may be left out, and no walk is made for damaged indexes.
  if (spare_rows) {
    for (BuiltIndex& index : built_) index.may_leave_out = false;
    return Status::Ok();
  }
  for (size_t i = 0; i < built_.size(); ++i) {
    const Status& definition = table_.real_indexes[i].damage;
    // A damaged definition is recorded by its own status, then the index is left out.
    if (!definition.ok()) {
      // CopyPlan dropped the table when this index could not go.
      VORNEL_RETURN_IF_ERROR(Tolerate(losses_, name_, std::nullopt, definition));
      VORNEL_RETURN_IF_ERROR(LeaveOut(i, "sua definição está danificada"));
      continue;
    }
    if (BuiltFromRows(i)) continue;
    DamagedIndex damaged{i, {}};
    // The walk records every row the readable part of the index names; a walk that finishes
    // without damage needs nothing more.
    Status status =
        walk(table_.real_indexes[i], [&damaged](std::span<const uint8_t>, RowPointer row) {
          damaged.rows.insert(row.ToU32());
          return Status::Ok();
        });
    if (status.ok()) continue;
    VORNEL_RETURN_IF_ERROR(Tolerate(losses_, name_, std::nullopt, std::move(status)));
    // Where leaving the index out is barred, its readable rows are kept in `damaged_`, and
    // AdmitRow drops any row missing from them.
    if (built_[i].may_leave_out) {
      VORNEL_RETURN_IF_ERROR(LeaveOut(i,
                                      "está danificado e suas chaves não se refazem a partir "
                                      "das linhas"));
    } else {
      damaged_.push_back(std::move(damaged));
    }
  }
  return Status::Ok();
}

Status RepairIndexes::Drop(RowPointer location, const std::string& why) {
  return Tolerate(losses_, name_, location,
                  Status::Damaged(path_, location.page, std::nullopt,
                                  "linha " + std::to_string(location.row) + ": " + why));
}

Status RepairIndexes::SourceKey(size_t position, RowPointer location, bool* found) {
  BuiltIndex& index = built_[position];
  // The source's keys are read once, at the first refused key. The map is created before the walk,
  // so a failed walk is not repeated and the keys read before the damage are kept.
  if (!index.source_keys) {
    index.source_keys.emplace();
    auto& keys = *index.source_keys;
    Status status =
        walk_(table_.real_indexes[position], [&keys](std::span<const uint8_t> key, RowPointer row) {
          keys.emplace(row.ToU32(), std::string(key.begin(), key.end()));
          return Status::Ok();
        });
    // The keys read before a damage still serve.
    VORNEL_RETURN_IF_ERROR(Tolerate(losses_, name_, std::nullopt, std::move(status)));
  }
  const auto it = index.source_keys->find(location.ToU32());
  *found = it != index.source_keys->end();
  if (*found) {
    // The source's key bytes replace the partly built key for this row.
    index.key.bytes.assign(it->second.begin(), it->second.end());
  }
  return Status::Ok();
}

Status RepairIndexes::Admit(RowPointer location, std::vector<uint8_t>* row, bool* keep) {
  bool needs_name = false;
  // The first pass may ask for a rename only in spare mode, since AdmitRow gets `spare_rows_` as
  // `may_rename`.
  VORNEL_RETURN_IF_ERROR(AdmitRow(location, *row, spare_rows_, keep, &needs_name));
  if (!needs_name) return Status::Ok();
  // A catalog row whose name has no key here, its entry lost with the
  // index's damaged part: the object keeps its rows and everything else
  // under a name whose key is built, and the loss says which.
  RowView view;
  FieldBytes field;
  const Column* name_column = table_.FindColumn("Name");
  const Column* id_column = table_.FindColumn("Id");
  std::string old_name;
  // The row's location stands in for its Id unless a non-null 4-byte Id field reads.
  uint32_t id = location.ToU32();
  if (RowView::Parse(table_, *row, path_, location, &view).ok()) {
    if (name_column && view.Field(*name_column, &field).ok() && !field.null)
      old_name = DecodeText(text_.version, field.bytes, text_.code_page);
    if (id_column && view.Field(*id_column, &field).ok() && !field.null && field.bytes.size() == 4)
      id = ByteReader(field.bytes).U32LE(0);
  }
  const std::string new_name = RenamedObjectName(id);
  std::vector<uint8_t> renamed;
  // When no renamed row can be made, the row is admitted again without renaming and so stays
  // without its entry. The second call never asks for a name, so this cannot loop.
  if (!RenameCatalogRow(table_, text_, *row, new_name, &renamed))
    return AdmitRow(location, *row, /*may_rename=*/false, keep, &needs_name);
  VORNEL_RETURN_IF_ERROR(AdmitRow(location, renamed, /*may_rename=*/false, keep, &needs_name));
  // If the renamed row is dropped, the caller's row is left as it was and nothing is recorded
  // about the rename.
  if (!*keep) return Status::Ok();
  *row = std::move(renamed);
  return Tolerate(
      losses_, name_, location,
      Status::Damaged(path_, location.page, std::nullopt,
                      "o objeto \"" + old_name + "\" foi mantido com o nome \"" + new_name +
                          "\": a chave do seu nome não se refaz e a parte do índice do catálogo "
                          "que a tinha está danificada. Renomeie-o no Access"));
}

Status RepairIndexes::AdmitRow(RowPointer location, std::span<const uint8_t> row, bool may_rename,
                               bool* keep, bool* needs_name) {
  *keep = false;
  *needs_name = false;
  // A row absent from the readable rows of any damaged, kept index is dropped before any key is
  // built.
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
    if (index.columns.empty() || index.left_out) continue;
    // The row is parsed once, and only when some built index is still in use.
    if (!parsed) {
      Status status = RowView::Parse(table_, row, path_, location, &view);
      if (!status.ok()) return Tolerate(losses_, name_, location, std::move(status));
      parsed = true;
    }
    BuildRowKey(table_.real_indexes[i], index.columns, view, text_, &index.key);
    if (index.key.unreadable) return Drop(location, "uma coluna de índice não pôde ser lida");
    // Reset for every row, since Placed reads it for the row just admitted.
    index.without_entry = false;
    // A key built for fewer columns than the index has was refused, so the source's key is looked
    // up instead.
    if (index.key.built < index.columns.size()) {
      bool found = false;
      VORNEL_RETURN_IF_ERROR(SourceKey(i, location, &found));
      if (!found) {
        if (index.may_leave_out) {
          VORNEL_RETURN_IF_ERROR(LeaveOut(i,
                                          "a chave de texto de uma linha não se refaz e não "
                                          "está nas partes legíveis do índice"));
          continue;
        }
        const std::string why = "a chave de texto do índice " + std::to_string(i) +
                                " não se refaz e não está nas partes legíveis do índice";
        // Outside spare mode the row is dropped. In spare mode a renamable catalog row goes back
        // to Admit for a new name, and any other row stays without an entry in this index.
        if (!spare_rows_) return Drop(location, why);
        if (may_rename) {
          *needs_name = true;
          return Status::Ok();
        }
        // A catalog row that cannot be renamed stays, without its entry in this index.
        VORNEL_RETURN_IF_ERROR(Tolerate(losses_, name_, location,
                                        Status::Damaged(path_, location.page, std::nullopt, why)));
        index.without_entry = true;
        continue;
      }
    }
    const bool unique = table_.real_indexes[i].flags & kIndexUnique;
    // Keys with every column null never count as repeats. Keys are only checked here and are added
    // in the loop below after the row is known to stay, so a dropped row leaves no key behind.
    if (unique && !index.key.all_null &&
        index.unique_keys.contains(std::string(index.key.bytes.begin(), index.key.bytes.end())))
      return Drop(location, "repete a chave de um índice único");
  }
  for (size_t i = 0; i < built_.size(); ++i) {
    BuiltIndex& index = built_[i];
    if (!index.columns.empty() && !index.left_out &&
        (table_.real_indexes[i].flags & kIndexUnique) && !index.key.all_null &&
        !index.without_entry)
      index.unique_keys.emplace(index.key.bytes.begin(), index.key.bytes.end());
  }
  *keep = true;
  return Status::Ok();
}

Status RepairIndexes::Placed(RowPointer placed) {
  for (size_t i = 0; i < built_.size(); ++i) {
    BuiltIndex& index = built_[i];
    if (index.columns.empty() || index.left_out || index.without_entry) continue;
    // An all-null key gets no entry when the index ignores nulls.
    if (index.key.all_null && (table_.real_indexes[i].flags & kIndexIgnoreNulls)) continue;
    // Keys are stored back to back, with each entry holding the end offset of its key; keys of 3
    // and 5 bytes give ends 3 and 8.
    index.keys.insert(index.keys.end(), index.key.bytes.begin(), index.key.bytes.end());
    index.entries.emplace_back(static_cast<uint32_t>(index.keys.size()), placed);
  }
  return Status::Ok();
}

Status RepairIndexes::Entries(size_t position, const EntrySink& add) const {
  const BuiltIndex& index = built_[position];
  uint32_t start = 0;
  // Each key spans from the previous entry's end to its own, so ends 3 and 8 yield the bytes [0,3)
  // and [3,8), in the order the rows were placed.
  for (const auto& [end, row] : index.entries) {
    VORNEL_RETURN_IF_ERROR(
        add(std::span<const uint8_t>(index.keys.data() + start, end - start), row));
    start = end;
  }
  return Status::Ok();
}

}  // namespace vornel::engine
