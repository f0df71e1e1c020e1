// Tables a repair finds without a catalog row. A damaged catalog page takes
// with it the rows naming tables whose definitions, rows and indexes may all
// still read; a repair whose catalog lost rows looks for them: every page
// of the file that is the first page of a definition that reads, not free
// in the global map, not a page of another definition and named by no
// catalog row. Each is copied as a table of its own, with a catalog row made
// by MakeCatalogRow (catalog_row.h), named as the source's navigation-pane
// list (MSysNavPaneObjectIDs) still names its definition's page, when it
// does and no other table has that name, else "Tabela recuperada N" (N its
// definition's page in the source).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/read/database.h"

namespace vornel::engine {

struct RecoveredTable {
  uint32_t id = 0;  // its definition's first page in the source
  std::string name;
  bool system = false;     // its definition says system table
  uint32_t flags() const;  // its catalog row's Flags
};

// The tables of `db` no catalog row names and the copy's catalog can
// name, ascending; reads every page.
std::vector<RecoveredTable> FindTablesWithoutCatalogRow(const Database& db);

}  // namespace vornel::engine
