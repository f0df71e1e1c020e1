// The usage map parsers: the map row a pointer names (inline or reference,
// the reference map's 0x05 pages) and the global free-page map on page 1.
// Input (structure_input.h): version, the map's 4-byte row pointer, then
// pages.
#include <cstddef>
#include <cstdint>

#include "engine/format/usage_map.h"
#include "structure_input.h"

using namespace vornel::engine;
using vornel::fuzz::InputPages;
using vornel::fuzz::StructureInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StructureInput input(data, size);
  const RowPointer pointer = RowPointer::FromU32(input.U32());
  if (!input.ok()) return 0;
  const InputPages pages(input.version(), input.Rest());
  UsageMap map;
  ReadUsageMap(pages, pointer, &map);
  UsageMap free_pages;
  ReadGlobalFreeMap(pages, &free_pages);
  return 0;
}
