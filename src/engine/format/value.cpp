/*
 * Decodes a column's raw bytes into a Value and writes a Value as CSV text. DecodeInlineValue
 * first clears the Value with ResetValue, then fills one field chosen by the type's traits.
 * DecodeCalculatedValue passes every type but Numeric to DecodeInlineValue. A calculated Numeric
 * is rebuilt into the 17-byte Numeric layout and keeps its own scale. FormatValue picks a writer
 * by the traits' writing kind. AppendCsvValue quotes only text and writes hex straight into the
 * output.
 */
#include "engine/format/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/format/calculated_value.h"
#include "engine/format/text.h"
#include "engine/util/byte_reader.h"

namespace vornel::engine {
namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Grows the string once by two characters per byte and fills it in place, high nibble first, so
// byte 0xA5 gives "a5".
void AppendHex(const std::vector<uint8_t>& bytes, std::string* out) {
  const size_t start = out->size();
  out->resize(start + 2 * bytes.size());
  char* p = out->data() + start;
  for (uint8_t b : bytes) {
    *p++ = kHexLower[b >> 4];
    *p++ = kHexLower[b & 15];
  }
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  AppendHex(bytes, &out);
  return out;
}

// std::to_chars with no precision writes the shortest form that reads back to the same value, so
// 0.1 gives "0.1".
template <typename Number>
std::string Shortest(Number value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Year, month, day of a count of days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  // Shifts the count so day 0 is 0000-03-01. Years then start in March and the leap day falls
  // last. Trace for days 0: era 4, day_of_era 135080, year_of_era 369, day_of_year 306, mp 10,
  // which gives 1970-01-01.
  days += 719468;
  // Floor division for negative counts, so each era is a whole 400 years (146097 days).
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Month index counted from March: 0 is March and 11 is February, mapped back below.
  const unsigned mp = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(year_of_era) + era * 400 + (*month <= 2);
}

// Jet dates count days from 1899-12-30; the fraction is the time of day,
// also for dates before the epoch (-1.25 is 1899-12-29 06:00).
std::string FormatDate(double value) {
  // Non-finite values and values beyond 3e6 days are written as plain numbers instead of dates.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return Shortest(value);
  // trunc rounds toward zero, so -1.25 gives day -1 and fraction 0.25, which is 06:00 on
  // 1899-12-29.
  double whole_days = std::trunc(value);
  int64_t seconds = std::llround(std::fabs(value - whole_days) * 86400.0);
  int64_t days = static_cast<int64_t>(whole_days);
  // Rounding can reach a full day: 0.9999999 rounds to 86400 seconds and carries to the next day
  // at 00:00.
  if (seconds >= 86400) {
    seconds -= 86400;
    days += value < 0 ? -1 : 1;
  }
  // Days from 1899-12-30 to 1970-01-01: two days to 1900, then 70 years with 17 leap days.
  constexpr int64_t kEpochTo1970 = 25569;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days - kEpochTo1970, &year, &month, &day);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02lld:%02lld:%02lld",
                static_cast<long long>(year), month, day, static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return buffer;
}

// An integer scaled by 10^scale, written exactly with `scale` decimals.
std::string FormatScaled(bool negative, const std::string& digits, unsigned scale) {
  // Pads to at least scale+1 digits so an integer digit exists. Digits "5" at scale 4 become
  // "00005", which is written "0.0005".
  const size_t width = std::max<size_t>(digits.size(), size_t{scale} + 1);
  const std::string padded = std::string(width - digits.size(), '0') + digits;
  // A negative zero is written without its sign.
  const bool zero = padded.find_first_not_of('0') == std::string::npos;
  std::string out = negative && !zero ? "-" : "";
  out.append(padded, 0, width - scale);
  if (scale > 0) {
    out.push_back('.');
    out.append(padded, width - scale, scale);
  }
  return out;
}

std::string FormatCurrency(int64_t units) {
  const bool negative = units < 0;
  // Negating in unsigned arithmetic also handles INT64_MIN. -12345 becomes magnitude 12345,
  // written "-1.2345".
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  return FormatScaled(negative, std::to_string(magnitude), 4);
}

// Numeric: a sign byte (0x80 negative), then a 128-bit magnitude as four
// little-endian 32-bit words, most significant word first.
std::string FormatNumeric(const std::vector<uint8_t>& bytes, unsigned scale) {
  // Any length but sign byte plus 16 bytes is written as hex.
  if (bytes.size() != 17) return Hex(bytes);
  uint32_t words[4];
  for (int w = 0; w < 4; ++w) {
    const uint8_t* p = &bytes[1 + 4 * w];
    // Each word is assembled little-endian from its four bytes.
    words[w] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
  std::string digits;  // least significant first
  // Repeated division of the 128-bit magnitude by 10.
  while (words[0] || words[1] || words[2] || words[3]) {
    uint64_t remainder = 0;
    for (uint32_t& word : words) {
      const uint64_t current = (remainder << 32) | word;
      word = static_cast<uint32_t>(current / 10);
      remainder = current % 10;
    }
    digits.push_back(static_cast<char>('0' + remainder));
  }
  // A zero magnitude still gives one digit.
  if (digits.empty()) digits.push_back('0');
  std::reverse(digits.begin(), digits.end());
  // The scale is capped at 28 digits.
  return FormatScaled(bytes[0] & 0x80, digits, std::min(scale, 28u));
}

// The first three groups (4, 2 and 2 bytes) are stored little-endian, so kOrder reverses them. The
// last 8 bytes are written as stored, in uppercase within braces.
std::string FormatGuid(const std::vector<uint8_t>& b) {
  if (b.size() != 16) return Hex(b);
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHexUpper[b[kOrder[i]] >> 4]);
    out.push_back(kHexUpper[b[kOrder[i]] & 15]);
  }
  out.push_back('}');
  return out;
}

// A non-null value of `type` holding nothing yet.
void ResetValue(ColumnType type, Value* out) {
  out->type = type;
  out->null = false;
  out->integer = 0;
  out->real = 0;
  out->single = 0;
  out->text.clear();
  out->bytes.clear();
  out->scale.reset();
}

}  // namespace

bool DecodeInlineValue(ColumnType type, std::span<const uint8_t> bytes, JetVersion version,
                       uint16_t code_page, Value* out) {
  ResetValue(type, out);
  const ColumnTypeTraits& traits = TraitsOf(type);
  // A span shorter than the type's stored size fails before any byte is read.
  if (bytes.size() < traits.stored_size) return false;
  ByteReader r(bytes);
  switch (traits.decoding) {
    case ValueDecoding::kBoolean: out->integer = !bytes.empty() && bytes[0] != 0; break;
    case ValueDecoding::kUnsignedInteger:
    case ValueDecoding::kSignedInteger: {
      uint64_t value = 0;
      // Assembles stored_size bytes little-endian. An Integer stored as FE FF gives 0xFFFE; with
      // 48 unused bits and the top bit set, it extends to -2.
      for (uint32_t i = 0; i < traits.stored_size; ++i) value |= uint64_t{bytes[i]} << (8 * i);
      const uint32_t unused_bits = 64 - 8 * traits.stored_size;
      const bool negative = traits.decoding == ValueDecoding::kSignedInteger &&
                            (bytes[traits.stored_size - 1] & 0x80);
      // Sign-extends from the stored size.
      if (negative && unused_bits > 0) value |= ~uint64_t{0} << (64 - unused_bits);
      out->integer = static_cast<int64_t>(value);
      break;
    }
    case ValueDecoding::kSingle: out->single = r.F32LE(0); break;
    case ValueDecoding::kDouble: out->real = r.F64LE(0); break;
    case ValueDecoding::kText: out->text = DecodeText(version, bytes, code_page); break;
    case ValueDecoding::kBytes: out->bytes.assign(bytes.begin(), bytes.end()); break;
  }
  return true;
}

bool DecodeCalculatedValue(ColumnType type, std::span<const uint8_t> data, JetVersion version,
                           uint16_t code_page, Value* out) {
  // Other result types are laid out as inline values.
  if (type != ColumnType::kNumeric) return DecodeInlineValue(type, data, version, code_page, out);
  if (data.size() < kCalculatedNumericSize) return false;
  ResetValue(type, out);
  // Rewritten in a Numeric column's form: a sign byte, then the 128-bit
  // magnitude as four little-endian 32-bit words, most significant first.
  ByteReader r(data);
  const uint32_t high = r.U32LE(kCalculatedNumericHighOffset);
  const uint64_t low = r.U64LE(kCalculatedNumericLowOffset);
  // The magnitude has 96 bits, so the top word is zero; the 64-bit low part splits into two words,
  // high half first.
  const uint32_t words[4] = {0, high, static_cast<uint32_t>(low >> 32), static_cast<uint32_t>(low)};
  out->bytes.push_back(r.U8(kCalculatedNumericSignOffset) & 0x80);
  for (uint32_t word : words)
    for (int i = 0; i < 4; ++i) out->bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
  // The per-value scale takes precedence over the column's scale in FormatValue.
  out->scale = r.U8(kCalculatedNumericScaleOffset);
  return true;
}

// A null and an empty text both come out as an empty string.
std::string FormatValue(const Value& value, const Column& column) {
  if (value.null) return {};
  const ColumnTypeTraits& traits = TraitsOf(value.type);
  switch (traits.writing) {
    case ValueWriting::kBoolean: return value.integer ? "1" : "0";
    case ValueWriting::kInteger: return std::to_string(value.integer);
    case ValueWriting::kCurrency: return FormatCurrency(value.integer);
    case ValueWriting::kShortest:
      // A Single is formatted as float, so 0.1f gives "0.1" and not the double expansion of its
      // binary value.
      return traits.decoding == ValueDecoding::kSingle ? Shortest(value.single)
                                                       : Shortest(value.real);
    case ValueWriting::kDate: return FormatDate(value.real);
    case ValueWriting::kText: return value.text;
    case ValueWriting::kGuid: return FormatGuid(value.bytes);
    case ValueWriting::kNumeric:
      return FormatNumeric(value.bytes, value.scale.value_or(column.scale));
    // Falls out of the switch to the hex writer below.
    case ValueWriting::kHex: break;
  }
  return Hex(value.bytes);
}

// A field needing quotes is wrapped and each quote doubled, so a"b becomes "a""b".
void AppendCsvField(std::string_view field, std::string* out) {
  bool needs_quotes = false;
  for (char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') {
      needs_quotes = true;
      break;
    }
  }
  if (!needs_quotes) {
    out->append(field);
    return;
  }
  out->push_back('"');
  for (char c : field) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

void AppendCsvValue(const Value& value, const Column& column, std::string* out) {
  if (value.null) return;
  switch (TraitsOf(value.type).writing) {
    case ValueWriting::kText: AppendCsvField(value.text, out); return;
    // Writes the hex directly into the output, with no temporary string.
    case ValueWriting::kHex: AppendHex(value.bytes, out); return;
    default: out->append(FormatValue(value, column)); return;  // never needs quotes
  }
}

}  // namespace vornel::engine
