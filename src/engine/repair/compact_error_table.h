// The record of a repair's losses kept in the repaired copy, as Access keeps
// it: a system table MSysCompactError, one row per loss (the list vornel-db
// repair prints).
//
//  column            type      value
//  ErrorCode         Long      the error number (3049)
//  ErrorDescription  Text 255  the loss's message, cut to 255 characters
//                              (Jet 3: to what keeps the row under 256
//                              bytes; characters outside Latin-1 as '?')
//  ErrorRecid        Long      the row lost, page × 256 + row (as the CSV
//                              report gives it); null for other losses
//  ErrorTable        Text 255  the table concerned; null for the file
//
// The definition is made in the source's version: its header modelled on
// MSysObjects' own, its Long and Text column blocks on MSysObjects' Id and
// Name; its catalog row is made by MakeCatalogRow (catalog_row.h), and the
// table is written only when that row can be.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/format/table_definition.h"
#include "engine/read/database.h"
#include "engine/read/loss_record.h"
#include "engine/util/status.h"

namespace vornel::engine {

inline constexpr char kCompactErrorTableName[] = "MSysCompactError";

struct CompactErrorTable {
  TableDefinition definition;
  std::vector<uint8_t> catalog_row;        // the table's MSysObjects row
  std::vector<std::vector<uint8_t>> rows;  // one per loss
};

// The table for `losses` in a copy of `db` where its definition starts on
// page `id`; false (nothing made) when the copy cannot carry it: the
// catalog's indexes are not all built from rows, or MSysObjects' own row does
// not read. The source's own table of that name is left out of such a copy
// (copy_plan.h).
bool MakeCompactErrorTable(const Database& db, const LossRecord& losses, uint32_t id,
                           CompactErrorTable* out);

}  // namespace vornel::engine
