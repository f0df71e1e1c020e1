// The property blob parser (MSysObjects.LvProp): the name pool, each
// object's and column's chunk, each property's value decoded. Input
// (structure_input.h): version, the 2-byte code page, then the blob.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/format/lv_prop.h"
#include "structure_input.h"

using namespace vornel::engine;
using vornel::fuzz::kInputPath;
using vornel::fuzz::StructureInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StructureInput input(data, size);
  const uint16_t code_page = input.U16();
  if (!input.ok()) return 0;
  std::vector<PropertyBlock> blocks;
  ParsePropertyBlob(input.Rest(), input.version(), code_page, kInputPath, &blocks);
  return 0;
}
