// Layout constants that differ between Jet 3 (Access 97, 2 KiB pages) and
// Jet 4 / ACE (Access 2000 and later, 4 KiB pages). Parsers take one
// `Format` and never test the version themselves for an offset.
#pragma once

#include <cstdint>

namespace vornel::engine {

enum class JetVersion { kJet3, kJet4, kAce };

// Page types (byte 0 of every page): the one enumeration of them.
enum class PageType : uint8_t {
  kHeader = 0x00,
  kData = 0x01,
  kTableDefinition = 0x02,
  kIndexNode = 0x03,
  kIndexLeaf = 0x04,
  kUsageMap = 0x05,
};

// The owner field of long-value pages: "LVAL" read as a little-endian U32.
inline constexpr uint32_t kLongValueOwner = 0x4C41564C;

struct Format {
  JetVersion version;
  uint32_t page_size;

  // Data pages.
  uint32_t data_row_count_offset;  // 2-byte row count
  uint32_t data_offset_table;      // first 2-byte row offset entry
  // Rows.
  uint32_t row_count_size;   // bytes of the leading column count (and var count)
  uint32_t var_offset_size;  // bytes of each variable-column offset
  // Table definitions.
  uint32_t tdef_row_count;
  uint32_t tdef_autonumber;
  uint32_t tdef_complex_autonumber;  // 0 when the version has none
  uint32_t tdef_table_type;
  uint32_t tdef_max_columns;
  uint32_t tdef_var_columns;
  uint32_t tdef_columns;
  uint32_t tdef_logical_indexes;
  uint32_t tdef_real_indexes;
  uint32_t tdef_owned_map;
  uint32_t tdef_free_map;
  uint32_t tdef_counter_blocks;  // first per-real-index counter block
  uint32_t counter_block_size;
  uint32_t column_block_size;
  uint32_t column_name_length_size;  // 1 (code-page text) or 2 (UTF-16)
  uint32_t real_index_block_size;
  uint32_t logical_index_block_size;

  static const Format& For(JetVersion version);
};

inline constexpr Format kJet3Format = {
    JetVersion::kJet3,
    2048,
    /*data_row_count_offset=*/0x08,
    /*data_offset_table=*/0x0A,
    /*row_count_size=*/1,
    /*var_offset_size=*/1,
    /*tdef_row_count=*/0x0C,
    /*tdef_autonumber=*/0x10,
    /*tdef_complex_autonumber=*/0,
    /*tdef_table_type=*/0x14,
    /*tdef_max_columns=*/0x15,
    /*tdef_var_columns=*/0x17,
    /*tdef_columns=*/0x19,
    /*tdef_logical_indexes=*/0x1B,
    /*tdef_real_indexes=*/0x1F,
    /*tdef_owned_map=*/0x23,
    /*tdef_free_map=*/0x27,
    /*tdef_counter_blocks=*/0x2B,
    /*counter_block_size=*/8,
    /*column_block_size=*/18,
    /*column_name_length_size=*/1,
    /*real_index_block_size=*/39,
    /*logical_index_block_size=*/20,
};

inline constexpr Format kJet4Format = {
    JetVersion::kJet4,
    4096,
    /*data_row_count_offset=*/0x0C,
    /*data_offset_table=*/0x0E,
    /*row_count_size=*/2,
    /*var_offset_size=*/2,
    /*tdef_row_count=*/0x10,
    /*tdef_autonumber=*/0x14,
    /*tdef_complex_autonumber=*/0x1C,
    /*tdef_table_type=*/0x28,
    /*tdef_max_columns=*/0x29,
    /*tdef_var_columns=*/0x2B,
    /*tdef_columns=*/0x2D,
    /*tdef_logical_indexes=*/0x2F,
    /*tdef_real_indexes=*/0x33,
    /*tdef_owned_map=*/0x37,
    /*tdef_free_map=*/0x3B,
    /*tdef_counter_blocks=*/0x3F,
    /*counter_block_size=*/12,
    /*column_block_size=*/25,
    /*column_name_length_size=*/2,
    /*real_index_block_size=*/52,
    /*logical_index_block_size=*/28,
};

inline constexpr Format kAceFormat = [] {
  Format f = kJet4Format;
  f.version = JetVersion::kAce;
  return f;
}();

inline const Format& Format::For(JetVersion version) {
  switch (version) {
    case JetVersion::kJet3: return kJet3Format;
    case JetVersion::kJet4: return kJet4Format;
    case JetVersion::kAce: break;
  }
  return kAceFormat;
}

// A row address as stored in the file: byte 0 the row number, bytes 1-3 the
// page (little-endian). Used by usage-map pointers, long values and overflow
// rows; index entries hold the same 3-byte page. So rows can only lie on the
// first kRowPointerPages pages of a file.
inline constexpr uint32_t kRowPointerPages = 1u << 24;

struct RowPointer {
  uint32_t page = 0;
  uint8_t row = 0;

  static RowPointer FromU32(uint32_t raw) {
    return RowPointer{raw >> 8, static_cast<uint8_t>(raw & 0xFF)};
  }
  uint32_t ToU32() const { return (page << 8) | row; }
  bool null() const { return page == 0 && row == 0; }
  friend bool operator==(const RowPointer&, const RowPointer&) = default;
  friend auto operator<=>(const RowPointer&, const RowPointer&) = default;
};

}  // namespace vornel::engine
