// RC4 as Jet uses it: the header mask and the page encoding of "encoded"
// Jet 3/Jet 4 databases (key = 4 little-endian bytes of database key XOR page
// number). Encoding and decoding are the same operation.
#pragma once

#include <cstdint>
#include <span>

namespace vornel::engine {

// XORs `data` in place with the RC4 key stream of `key`.
void Rc4Apply(std::span<const uint8_t> key, std::span<uint8_t> data);

// Encodes or decodes page `page_number` of a database with key `database_key`.
void Rc4ApplyPage(uint32_t database_key, uint32_t page_number, std::span<uint8_t> page);

}  // namespace vornel::engine
