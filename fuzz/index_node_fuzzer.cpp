// The index page parser: header, entry-end bitmask, prefix compression, and
// every entry's key and pointer (row on a leaf, child page on a node).
// Input (structure_input.h): version, then the page.
#include <cstddef>
#include <cstdint>

#include "engine/format/index_node.h"
#include "structure_input.h"

using namespace vornel::engine;
using vornel::fuzz::kInputPath;
using vornel::fuzz::StructureInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StructureInput input(data, size);
  IndexPage page;
  if (!IndexPage::Parse(input.Rest(), input.version(), kInputPath, 6, &page).ok()) return 0;
  for (size_t i = 0; i < page.entry_count(); ++i) {
    page.entry_key(i);
    if (page.is_leaf())
      page.row_pointer(i);
    else
      page.child_page(i);
  }
  return 0;
}
