/*
 * Records which row's long value each LVAL row belongs to, and refuses a chain that shares a row
 * with another value's chain.
 */
#include "engine/compact/long_value_rows.h"

namespace vornel::engine {

Status LongValueRowsRead::Take(const std::string& path, RowPointer owner,
                               std::span<const RowPointer> chain) {
  for (RowPointer row : chain) {
    const auto found = owners_.find(row.ToU32());
    // A row not yet taken passes, and so does one taken by this same owner, which happens when a
    // row is placed twice.
    if (found == owners_.end() || found->second == owner.ToU32()) continue;
    const RowPointer first = RowPointer::FromU32(found->second);
    return Status::Damaged(path, row.page,
                           "valor longo na linha " + std::to_string(row.row) +
                               ": já faz parte do valor da linha " + std::to_string(first.row) +
                               " da página " + std::to_string(first.page) +
                               "; a cadeia deste valor continua na de outro");
  }
  // Rows are taken only after the whole chain is checked, so a refused chain leaves the map as it
  // was.
  for (RowPointer row : chain) owners_.emplace(row.ToU32(), owner.ToU32());
  return Status::Ok();
}

}  // namespace vornel::engine
