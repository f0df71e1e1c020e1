// What a repair finds without a catalog row. A damaged catalog page takes
// with it the rows naming tables whose definitions, rows and indexes may all
// still read; a repair whose catalog lost rows looks for them: every page
// of the file that is the first page of a definition that reads, not free
// in the global map, not a page of another definition and named by no
// catalog row. Each is copied as a table of its own, with a catalog row made
// by MakeCatalogRow (catalog_row.h), named
//   - after its columns, when they are those of one of the system tables
//     Access makes (MSysACEs, MSysComplexColumns, ...): a system table;
//   - else as the source's navigation-pane list (MSysNavPaneObjectIDs)
//     still names its definition's page;
// when the name is free, else "Tabela recuperada N" (N its definition's
// page in the source). The rows the engine itself keeps in every catalog
// (MSysObjects' own, the containers Tables, Databases and Relationships,
// and MSysDb) are made again when no surviving row has their Id, so that
// other readers find the catalog they look for. Each is recorded as a loss
// naming what the copy holds in its place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/read/database.h"
#include "engine/read/loss_record.h"
#include "engine/repair/catalog_row.h"

namespace vornel::engine {

struct RecoveredTable {
  uint32_t id = 0;  // a table's definition's first page in the source; else the row's Id
  std::string name;
  bool system = false;     // its definition says system table (the engine's rows: always)
  uint32_t flags() const;  // its catalog row's Flags
  int32_t type = kObjectTypeTable;
  uint32_t parent_id = kTablesContainerId;
  // Whether a definition is copied with the row (not for the engine's rows,
  // MSysObjects' own included: the catalog is always copied).
  bool copies_definition() const { return type == kObjectTypeTable && id != kCatalogPage; }
};

// The tables of `db` no catalog row names and the copy's catalog can name,
// ascending, then the engine's rows the catalog lost; reads every page.
// Each is recorded in `losses` when given.
std::vector<RecoveredTable> FindTablesWithoutCatalogRow(const Database& db,
                                                        LossRecord* losses = nullptr);

}  // namespace vornel::engine
