// The header page parser on page 0 as stored (masked): the signature, the
// version, the masked fields, the stored password, the Office encryption
// flag; both strictly and as a repair reads it (a damaged signature taken
// as the nearest known one). Input: page 0's bytes alone.
#include <cstddef>
#include <cstdint>

#include "engine/format/header_page.h"
#include "structure_input.h"

using namespace vornel::engine;
using vornel::fuzz::kInputPath;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const bool repair_signature : {false, true}) {
    DatabaseHeader header;
    if (!ParseHeaderPage({data, size}, kInputPath, &header, repair_signature).ok()) continue;
    header.VersionName();
    StoredPassword(header);
    CheckPassword(header, "password", kInputPath);
  }
  return 0;
}
