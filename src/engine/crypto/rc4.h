// RC4 as Jet uses it: the header mask and the page encoding of "encoded"
// Jet 3/Jet 4 databases (key = 4 little-endian bytes of database key XOR page
// number), and the per-page cipher of Office CryptoAPI encryption. Encoding
// and decoding are the same operation. The cipher is the crypto library's
// (crypto.h); every call fails (false) on a machine where it offers none.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/util/status.h"

namespace vornel::engine {

// Whether the crypto library offers RC4 here.
bool Rc4Available();

// The refusal of `file` when it needs RC4 and the crypto library offers none.
Status Rc4Missing(const std::string& file);

// XORs `data` in place with the RC4 key stream of `key` (any length from 1
// to 256 bytes).
[[nodiscard]] bool Rc4Apply(std::span<const uint8_t> key, std::span<uint8_t> data);

// Encodes or decodes page `page_number` of a database with key `database_key`.
[[nodiscard]] bool Rc4ApplyPage(uint32_t database_key, uint32_t page_number,
                                std::span<uint8_t> page);

}  // namespace vornel::engine
