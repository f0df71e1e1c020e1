// Index keys built from a row's own values (index_key.h has the encodings):
// a repair builds an index from the rows it keeps instead of reading it from
// a damaged source, and `check` compares every entry with its row's key.
// A key is built column after column as far as its columns' keys are built
// here: numeric, Date/Time and Boolean columns always; Text columns of the
// General sort order when the database's text keys are built
// (TextKeyOrderOf) and their value is not refused; Binary columns (not a
// long binary value) unless the value is refused. GUID, Numeric and Memo
// keys, and text keys of other sort orders, are not built.
#pragma once

#include <optional>
#include <vector>

#include "engine/format/data_page.h"
#include "engine/format/header_page.h"
#include "engine/format/table_definition.h"
#include "engine/keys/index_key.h"

namespace vornel::engine {

// How a database's Text values are stored and keyed.
struct TextKeys {
  std::optional<TextKeyOrder> order;  // absent: text keys are not built
  JetVersion version = JetVersion::kJet4;
  uint16_t code_page = 0;

  static TextKeys Of(const DatabaseHeader& header) {
    return TextKeys{TextKeyOrderOf(header), header.version, header.code_page};
  }
};

// The columns of `index` in key order; empty when one of them is not a
// column of `table`.
std::vector<const Column*> KeyColumns(const TableDefinition& table, const RealIndex& index);

// Whether keys of `column` may be built here (its type; a Text column's
// value may still be refused).
bool KeyBuildable(const Column& column, const TextKeys& text);

struct RowKey {
  std::vector<uint8_t> bytes;  // the key of the first `built` columns
  size_t built = 0;            // columns encoded, in key order
  bool all_null = true;        // every key column is null (no entry when nulls are ignored)
  bool unreadable = false;     // a key column's bytes do not parse
};

// The key of `row` in `index`, whose columns KeyColumns gave: built column
// after column, up to the first column whose key is not built here.
void BuildRowKey(const RealIndex& index, const std::vector<const Column*>& columns,
                 const RowView& row, const TextKeys& text, RowKey* key);

}  // namespace vornel::engine
