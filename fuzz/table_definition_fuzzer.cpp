// The table definition parser on one assembled definition stream: the
// header, column blocks and names, real and logical indexes and their names,
// the long-value maps; strictly and keeping damaged indexes, as a repair
// reads it. Input (structure_input.h): version, then the stream.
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
  for (const bool keep_damaged_indexes : {false, true}) {
    TableDefinition table;
    if (!ParseTableDefinition(input.format(), {stream.begin(), stream.end()}, {4}, 1252, kInputPath,
                              &table, keep_damaged_indexes)
             .ok())
      continue;
    table.ColumnsInOrder();
    table.FindColumn("id");
  }
  return 0;
}
