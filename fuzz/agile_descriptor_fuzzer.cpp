// The agile (4.4) encryption record's XML descriptor: expat's parse, the
// <keyData> and <p:encryptedKey> attributes, their numbers, base64 values
// and algorithm names, as the record parser reads them; no key is derived.
// Input: the XML alone, placed in a 4.4 record on page 0.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/crypto/office_encryption.h"
#include "engine/format/format.h"
#include "structure_input.h"

using namespace vornel::engine;
using vornel::fuzz::kInputPath;

namespace {

// Major 4, minor 4, the reserved 0x40: the descriptor follows.
constexpr uint8_t kAgileRecordStart[] = {4, 0, 4, 0, 0x40, 0, 0, 0};
constexpr size_t kRoom = kAceFormat.page_size - kOfficeRecordOffset - 2 - sizeof kAgileRecordStart;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t xml_size = std::min(size, kRoom);
  const size_t record_size = sizeof kAgileRecordStart + xml_size;
  std::vector<uint8_t> page(kOfficeRecordOffset, 0);
  page.push_back(static_cast<uint8_t>(record_size));
  page.push_back(static_cast<uint8_t>(record_size >> 8));
  page.insert(page.end(), std::begin(kAgileRecordStart), std::end(kAgileRecordStart));
  page.insert(page.end(), data, data + xml_size);
  page.resize(kAceFormat.page_size, 0);
  ParseOfficeEncryptionRecord(page, kInputPath);
  return 0;
}
