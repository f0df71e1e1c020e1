// Property blobs (MSysObjects.LvProp): the properties Access keeps for an
// object and its columns (Description, Format, ColumnWidth, ...).
//
//  offset  size  meaning
//  0       4     "MR2\0" (Jet 4/ACE) or "KKD\0" (Jet 3)
//  4       ...   chunks: 4-byte length (header included), 2-byte type
// Chunk type 0x80, the name pool: repeated 2-byte length + name (UTF-16 in
// Jet 4/ACE, the code page in Jet 3).
// Chunk types 0x00/0x01/0x02, one block per object or column:
//  +6      4     length of the block's name part (these 4 bytes included)
//  +10     2     name length, then the name (empty: the object itself)
//  then entries: 2-byte entry length (included), 1-byte DDL flag, 1-byte
//  data type (a column type), 2-byte index into the name pool, 2-byte value
//  length, the value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/format/value.h"
#include "engine/util/status.h"

namespace vornel::engine {

struct Property {
  std::string name;
  bool ddl = false;          // set by data definition, not by the user
  Value value;               // decoded for fixed types and text; raw bytes otherwise
  std::vector<uint8_t> raw;  // the value as stored
};

struct PropertyBlock {
  uint16_t chunk_type = 0;
  std::string name;  // the column's name; empty for the object itself
  std::vector<Property> properties;
};

// Parses a property blob. Every length is checked against the blob; a name
// index outside the pool is damage. `path` names the file in messages.
Status ParsePropertyBlob(std::span<const uint8_t> blob, JetVersion version, uint16_t code_page,
                         const std::string& path, std::vector<PropertyBlock>* out);

// Ok when a stored blob parses whole, or is empty (nothing to misread): the
// checker's test of the catalog's blobs, and a copy's before it takes one
// over.
Status CheckPropertyBlob(std::span<const uint8_t> blob, JetVersion version, uint16_t code_page,
                         const std::string& path);

}  // namespace vornel::engine
