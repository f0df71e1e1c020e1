// The Office encryption record parser: the version, the CryptoAPI
// encryption header and password verifier, or the agile record around its
// XML descriptor; no key is derived (the password's hashing would leave a
// few executions a second). Input: page 0 of an ACE file from the record's
// length field on (offset 0x299).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/crypto/office_encryption.h"
#include "engine/format/format.h"
#include "structure_input.h"

using namespace vornel::engine;
using vornel::fuzz::kInputPath;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> page(kOfficeRecordOffset, 0);
  page.insert(page.end(), data, data + std::min<size_t>(size, kAceFormat.page_size - page.size()));
  page.resize(kAceFormat.page_size, 0);
  ParseOfficeEncryptionRecord(page, kInputPath);
  return 0;
}
