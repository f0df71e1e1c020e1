// The table definition parser on one assembled definition stream: the
// header, column blocks and names, real and logical indexes and their names,
// the long-value maps; strictly, then keeping damaged indexes as a repair
// reads it when that fails. Input (structure_input.h): version, then the stream.
#include <cstddef>
#include <cstdint>

#include "engine/format/table_definition.h"
#include "structure_input.h"

using namespace vornel::engine;
using vornel::fuzz::kInputPath;
using vornel::fuzz::StructureInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StructureInput input(data, size);
  const auto stream = input.Rest();
  // A definition refused strictly is read again as a repair reads it.
  TableDefinition table;
  for (const bool keep_damaged_indexes : {false, true}) {
    table = TableDefinition();
    if (ParseTableDefinition(input.format(), {stream.begin(), stream.end()}, {4}, 1252, kInputPath,
                             &table, keep_damaged_indexes)
            .ok()) {
      table.ColumnsInOrder();
      table.FindColumn("id");
      return 0;
    }
  }
  return 0;
}
