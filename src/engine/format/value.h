// A column value read from a row, and its text form as vornel-db export
// writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/format/table_definition.h"

namespace vornel::engine {

struct Value {
  ColumnType type = ColumnType::kText;
  bool null = true;
  // Boolean (0/1), Byte, Integer, Long, BigInt, Currency (in 1/10000), and
  // the id of an ACE complex column.
  int64_t integer = 0;
  // Double and Date/Time (days since 1899-12-30, fraction = time of day).
  double real = 0;
  float single = 0;  // Single
  std::string text;  // Text and Memo, UTF-8
  // Binary, OLE, GUID (16 bytes as stored), Numeric (17 bytes as stored:
  // sign byte then the magnitude), and any type not decoded above.
  std::vector<uint8_t> bytes;
  // Numeric of a calculated column, which carries its scale in each value
  // (otherwise the column's scale applies).
  std::optional<uint8_t> scale;
};

// Decodes `bytes` of a value of `type` held in place: every type but the
// long values (memo and OLE, which need the pages; a memo's bytes here decode
// as text). Text uses the version's encoding (`code_page` for Jet 3). False
// when a fixed-size type has fewer bytes than its size.
bool DecodeInlineValue(ColumnType type, std::span<const uint8_t> bytes, JetVersion version,
                       uint16_t code_page, Value* out);

// Decodes the data of a calculated value (calculated_value.h: unwrapped,
// long values already read) of result type `type`. False when the data is
// shorter than the type needs.
bool DecodeCalculatedValue(ColumnType type, std::span<const uint8_t> data, JetVersion version,
                           uint16_t code_page, Value* out);

// The value as text for CSV: empty for null; Boolean 1/0; dates
// "YYYY-MM-DD HH:MM:SS"; raw bytes in lowercase hex; Currency with 4
// decimals; Single/Double as the shortest decimal that reads back to the same
// value; Numeric exact with its scale; GUID "{XXXXXXXX-XXXX-...}"; text as is.
std::string FormatValue(const Value& value, const Column& column);

// One CSV field (RFC 4180): quoted when it holds a comma, quote, CR or LF.
void AppendCsvField(std::string_view field, std::string* out);

// FormatValue as one CSV field, appended without intermediate copies.
void AppendCsvValue(const Value& value, const Column& column, std::string* out);

}  // namespace vornel::engine
