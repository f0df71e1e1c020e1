// Catalog (MSysObjects) rows for what a repair adds to its copy: the table
// recording the losses (compact_error_table.h), tables found without a
// catalog row and the engine's own rows a damaged catalog lost
// (recovered_tables.h). A new row is a copy of a surviving row of a local
// table (MSysObjects' own row first): its Owner and dates, with the new Id,
// ParentId, Type, Name and Flags and no long values; when no such row reads,
// a row dated from the database's creation, its other columns null. The
// catalog's indexes take its keys as they take every row's in a repair
// (repair_indexes.h), so a row is made only when every catalog index is
// built from rows and its keys are built (row_key.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/format/table_definition.h"
#include "engine/keys/row_key.h"
#include "engine/read/database.h"

namespace vornel::engine {

// MSysObjects.Flags Access gives its own system tables, and user tables.
inline constexpr uint32_t kSystemTableFlags = 0x80000000;
inline constexpr uint32_t kUserTableFlags = 0;
// The catalog rows the database engine itself keeps, the same Ids in every
// file of the corpus (Jet 3 to ACE): the root (no row of its own) and its
// containers, each of Type 3 and Flags 0x80000000, and the database's own
// row, MSysDb (Type 2), in the Databases container.
inline constexpr uint32_t kRootContainerId = 0x0F000000;
inline constexpr uint32_t kTablesContainerId = 0x0F000001;
inline constexpr uint32_t kDatabasesContainerId = 0x0F000002;
inline constexpr uint32_t kRelationshipsContainerId = 0x0F000003;
inline constexpr uint32_t kDatabaseObjectId = 0x10000000;
inline constexpr int32_t kObjectTypeDatabase = 2;
inline constexpr int32_t kObjectTypeContainer = 3;

// The catalog row of an object `name` of Type `type` in container
// `parent_id`; for a table, `id` is its definition's first page in the copy.
// False when the row's keys are not built.
bool MakeCatalogRow(const Database& db, const TableDefinition& catalog, uint32_t id,
                    const std::string& name, uint32_t flags, std::vector<uint8_t>* row,
                    uint32_t parent_id = kTablesContainerId, int32_t type = kObjectTypeTable);

// The name a repair gives a catalog object whose own name has no key it can
// build while the part of the catalog's index holding that key is damaged:
// one whose key is built, unique by the object's Id.
std::string RenamedObjectName(uint32_t id);

// `row`, a row of the catalog, with its Name replaced by `name` (its long
// values' references kept as they are); false when the row does not read or
// does not lay out again.
bool RenameCatalogRow(const TableDefinition& catalog, const TextKeys& text,
                      std::span<const uint8_t> row, const std::string& name,
                      std::vector<uint8_t>* renamed);

}  // namespace vornel::engine
