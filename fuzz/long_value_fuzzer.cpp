// The long-value parsers: a memo/OLE field's header, then the value read
// through its LVAL row or chain of rows (cycles, rows on other pages, a
// length the rows do not hold), once alone and twice through one reader
// that keeps the last page. Input (structure_input.h): version, the field
// as a part, then pages.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/format/long_value.h"
#include "structure_input.h"

using namespace vornel::engine;
using vornel::fuzz::InputPages;
using vornel::fuzz::kInputPath;
using vornel::fuzz::StructureInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StructureInput input(data, size);
  const auto field = input.Part();
  LongValueRef ref;
  if (!input.ok() || !ParseLongValueRef(field, kInputPath, &ref).ok()) return 0;
  const InputPages pages(input.version(), input.Rest());
  std::vector<uint8_t> value;
  std::vector<RowPointer> rows;
  ReadLongValue(pages, ref, &value, &rows);
  LongValueReader reader(pages);
  value.clear();
  if (reader.Append(ref, &value).ok()) reader.Append(ref, &value);
  return 0;
}
