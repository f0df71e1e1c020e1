// Catalog (MSysObjects) rows for tables a repair adds to its copy: the
// table recording the losses (compact_error_table.h) and tables found
// without a catalog row (recovered_tables.h). A new row is a copy of a
// surviving row of a local table (MSysObjects' own row first): its
// ParentId (the Tables container), Type, Owner and dates, with the new Id,
// Name and Flags and no long values; when no such row reads, a row of a
// local table in the Tables container (Id 0x0F000001 in every file of the
// corpus) dated from the database's creation, its other columns null. The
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
// MSysObjects.Id of the Tables container, the ParentId of every table's row.
inline constexpr uint32_t kTablesContainerId = 0x0F000001;

// The catalog row of a table `name` whose definition starts on page `id`
// of the copy; false when the row's keys are not built.
bool MakeCatalogRow(const Database& db, const TableDefinition& catalog, uint32_t id,
                    const std::string& name, uint32_t flags, std::vector<uint8_t>* row);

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
