/*
 * Encodes column values as index key bytes whose byte order follows the values' order. Numeric
 * values are encoded by flipping sign bits or inverting bytes, Binary values in padded 8-byte
 * segments, and Text values through a per-order code table followed by accent bytes. Each Append
 * function writes the ascending form, then inverts only its own bytes for a descending column.
 * DecodeKeyColumn reverses the numeric encoding. The text and binary appenders report a refusal
 * and leave the key unchanged.
 */
#include "engine/keys/index_key.h"

#include <algorithm>
#include <cassert>

#include "engine/format/text.h"
#include "engine/keys/text_key_codes.h"

namespace vornel::engine {
namespace {

constexpr uint8_t kAscendingFlag = 0x7F;
constexpr uint8_t kAscendingNull = 0x00;
constexpr uint8_t kBooleanTrue = 0x00;
constexpr uint8_t kBooleanFalse = 0xFF;

}  // namespace

bool IsNumericKeyType(ColumnType type) { return TraitsOf(type).key != KeyEncoding::kAsFound; }

size_t KeyValueSize(ColumnType type) {
  assert(IsNumericKeyType(type) && "not a numeric key type");
  // A Boolean's value (its null-mask bit) is passed as one byte.
  return TraitsOf(type).key == KeyEncoding::kBoolean ? 1 : TraitsOf(type).stored_size;
}

size_t EncodedKeyColumnSize(ColumnType type) { return 1 + KeyValueSize(type); }

void AppendKeyColumn(ColumnType type, std::optional<std::span<const uint8_t>> value, bool ascending,
                     std::vector<uint8_t>* key) {
  // The start is recorded so that a descending column inverts only its own bytes and leaves
  // earlier columns alone.
  const size_t start = key->size();
  if (!value) {
    key->push_back(kAscendingNull);
  } else {
    assert(IsNumericKeyType(type) && value->size() == KeyValueSize(type));
    key->push_back(kAscendingFlag);
    const KeyEncoding encoding = TraitsOf(type).key;
    if (encoding == KeyEncoding::kBoolean) {
      key->push_back((*value)[0] ? kBooleanTrue : kBooleanFalse);
    } else {
      // Stored little-endian; keys are big-endian.
      const size_t first = key->size();
      // Example: Integer -1, stored FF FF, becomes 7F FF, and 0 becomes 80 00, so -1 sorts first.
      key->insert(key->end(), value->rbegin(), value->rend());
      uint8_t& sign_byte = (*key)[first];
      // Every byte of a negative float is inverted, so a larger magnitude sorts lower. Example:
      // Double 1.0 (3F F0 00…) becomes BF F0 00…, and -1.0 (BF F0 00…) becomes 40 0F FF…, below
      // it.
      if (encoding == KeyEncoding::kFloating && (sign_byte & 0x80)) {
        for (size_t i = first; i < key->size(); ++i) (*key)[i] = static_cast<uint8_t>(~(*key)[i]);
      } else if (encoding != KeyEncoding::kUnsigned) {
        sign_byte ^= 0x80;
      }
    }
  }
  if (!ascending) {
    for (size_t i = start; i < key->size(); ++i) (*key)[i] = static_cast<uint8_t>(~(*key)[i]);
  }
}

std::vector<uint8_t> DecodeKeyColumn(ColumnType type, std::span<const uint8_t> encoded,
                                     bool ascending) {
  assert(IsNumericKeyType(type) && encoded.size() == EncodedKeyColumnSize(type));
  // The flag byte is dropped, and a descending column is inverted back first; the steps of
  // AppendKeyColumn then run in reverse.
  std::vector<uint8_t> big_endian(encoded.begin() + 1, encoded.end());
  if (!ascending) {
    for (uint8_t& b : big_endian) b = static_cast<uint8_t>(~b);
  }
  const KeyEncoding encoding = TraitsOf(type).key;
  if (encoding == KeyEncoding::kBoolean) return {uint8_t(big_endian[0] == kBooleanTrue ? 1 : 0)};
  uint8_t& sign_byte = big_endian[0];
  // After encoding, a clear top bit can only come from an inverted negative float, and a set one
  // from a flipped sign bit.
  if (encoding == KeyEncoding::kFloating && !(sign_byte & 0x80)) {
    for (uint8_t& b : big_endian) b = static_cast<uint8_t>(~b);
  } else if (encoding != KeyEncoding::kUnsigned) {
    sign_byte ^= 0x80;
  }
  return std::vector<uint8_t>(big_endian.rbegin(), big_endian.rend());
}

std::vector<uint8_t> EncodeKeyColumn(ColumnType type, std::optional<std::span<const uint8_t>> value,
                                     bool ascending) {
  std::vector<uint8_t> key;
  AppendKeyColumn(type, value, ascending, &key);
  return key;
}

bool AppendBinaryKeyColumn(std::optional<std::span<const uint8_t>> value, bool ascending,
                           std::vector<uint8_t>* key) {
  constexpr size_t kSegment = 8;
  constexpr uint8_t kMoreSegments = 0x09;
  // An empty value is refused before anything is appended; null takes the one-byte null form
  // instead.
  if (value && value->empty()) return false;
  const size_t start = key->size();
  if (!value) {
    key->push_back(kAscendingNull);
  } else {
    key->push_back(kAscendingFlag);
    // Example: a 10-byte value gives bytes 0-7 then 09, then bytes 8-9, six zeros and 02; an
    // 8-byte value gives one segment followed by 08.
    for (size_t at = 0; at < value->size(); at += kSegment) {
      const size_t length = std::min(kSegment, value->size() - at);
      key->insert(key->end(), value->begin() + static_cast<ptrdiff_t>(at),
                  value->begin() + static_cast<ptrdiff_t>(at + length));
      key->insert(key->end(), kSegment - length, 0);
      key->push_back(at + kSegment < value->size() ? kMoreSegments : static_cast<uint8_t>(length));
    }
  }
  if (!ascending) {
    for (size_t i = start; i < key->size(); ++i) (*key)[i] = static_cast<uint8_t>(~(*key)[i]);
  }
  return true;
}

std::optional<TextKeyOrder> TextKeyOrderOf(const DatabaseHeader& header) {
  // Jet 3 uses its single table whatever sort_order_version says; Jet 4 and ACE take legacy for 0
  // and 2010 for 1, and build nothing for any other version.
  if (header.sort_order_lcid != kGeneralSortOrder) return std::nullopt;
  if (header.version == JetVersion::kJet3) return TextKeyOrder::kJet3General;
  switch (header.sort_order_version) {
    case 0: return TextKeyOrder::kGeneralLegacy;
    case 1: return TextKeyOrder::kGeneral;
    default: return std::nullopt;
  }
}

namespace {

// The accented letter a two-byte UTF-8 sequence at `text[at]` spells, made
// small (Latin-1 capitals lie 0x20 below their small letters); null when it
// is none of the letters `order` keys.
const AccentedLetter* AccentedLetterAt(TextKeyOrder order, std::string_view text, size_t at) {
  const auto lead = static_cast<uint8_t>(text[at]);
  // Only a two-byte sequence is read: a lead other than 110xxxxx, a lead at the end of the text,
  // or a trail other than 10xxxxxx gives null.
  if ((lead & 0xE0) != 0xC0 || at + 1 >= text.size()) return nullptr;
  const auto trail = static_cast<uint8_t>(text[at + 1]);
  if ((trail & 0xC0) != 0x80) return nullptr;
  char32_t letter = static_cast<char32_t>((lead & 0x1F) << 6 | (trail & 0x3F));
  // 0xD7, the multiplication sign, is not a letter and is not shifted. Example: Ã is C3 83, which
  // reads as 0xC3 and becomes 0xE3, ã.
  if (letter >= 0xC0 && letter <= 0xDE && letter != 0xD7) letter += 0x20;
  for (const AccentedLetter& accented : kGeneralAccentedLetters) {
    if (accented.letter != letter) continue;
    // The order then filters the letter: Jet 3 needs a Jet 3 accent, the 2010 order needs
    // in_2010_general, and legacy takes every listed letter.
    switch (order) {
      case TextKeyOrder::kJet3General: return accented.jet3_accent != 0 ? &accented : nullptr;
      case TextKeyOrder::kGeneralLegacy: return &accented;
      case TextKeyOrder::kGeneral: return accented.in_2010_general ? &accented : nullptr;
    }
  }
  return nullptr;
}

}  // namespace

bool AppendTextKeyColumn(TextKeyOrder order, std::optional<std::string_view> text, bool ascending,
                         std::vector<uint8_t>* key) {
  if (!ascending) return false;
  if (!text) {
    key->push_back(kAscendingNull);
    return true;
  }
  // Access leaves trailing spaces out of a key (seen in Jet 3); how far is
  // not known, so such values are refused.
  if (text->empty() || text->back() == ' ') return false;
  const std::span<const TextKeyCode> codes = TextKeyCodes(order);
  const size_t start = key->size();
  // On refusal the key is cut back to its length before this column, flag byte included.
  auto refuse = [&] {
    key->resize(start);
    return false;
  };
  key->push_back(kAscendingFlag);
  const std::string small = AsciiLowercase(*text);
  const bool jet3 = order == TextKeyOrder::kJet3General;
  // Jet 4/ACE: one accent a character. Jet 3: the 4-bit codes, one a byte.
  std::vector<uint8_t> accents;
  size_t jet3_bases = 0;  // letters that may bear an accent since the last accented one
  bool accented = false, two_byte_code = false;
  for (size_t at = 0; at < small.size(); ++at) {
    char base = small[at];
    const AccentedLetter* letter = nullptr;
    // A non-ASCII byte must start a listed accented letter; the letter's base is looked up
    // instead, and the trail byte is skipped.
    if (static_cast<uint8_t>(base) >= 0x80) {
      letter = AccentedLetterAt(order, small, at);
      if (!letter) return refuse();
      base = letter->base;
      accented = true;
      ++at;
    }
    const TextKeyCode* found = nullptr;
    for (const TextKeyCode& code : codes)
      if (code.character == base) found = &code;
    if (!found) return refuse();
    two_byte_code = two_byte_code || (order == TextKeyOrder::kGeneralLegacy && found->size == 2);
    key->insert(key->end(), found->bytes, found->bytes + found->size);
    if (!jet3) {
      accents.push_back(letter ? letter->accent : kNoAccent);
    } else if (letter) {
      if (accents.empty()) accents.push_back(kJet3AccentBound);
      accents.insert(accents.end(), jet3_bases, kJet3NoAccent);
      accents.push_back(letter->jet3_accent);
      jet3_bases = 0;
    } else if (kJet3AccentBases.find(base) != std::string_view::npos) {
      ++jet3_bases;
    }
  }
  // How the legacy order's two-byte signs meet accents is not known.
  if (accented && two_byte_code) return refuse();
  // Example: "São Paulo" gives 0, then 2 for s, 7 for ã, and the closing 0. The a, u and o after ã
  // are counted but never written, and the four halves make 02 70 in place of the end byte 0x00.
  if (jet3 && accented) {
    accents.push_back(kJet3AccentBound);
    if (accents.size() % 2 != 0) accents.push_back(0);  // fills the last byte
    for (size_t i = 0; i < accents.size(); i += 2)
      key->push_back(static_cast<uint8_t>(accents[i] << 4 | accents[i + 1]));
    return true;
  }
  if (!jet3) key->push_back(0x01);
  // Trailing kNoAccent bytes are dropped, and the dropping stops at the last accented letter,
  // whose accent is never kNoAccent. Example: "Ana João" gives six 02, then 19 for ã, then 02 for
  // the last o, which is dropped.
  if (accented) {
    while (accents.back() == kNoAccent) accents.pop_back();
    key->insert(key->end(), accents.begin(), accents.end());
  }
  key->push_back(0x00);
  return true;
}

}  // namespace vornel::engine
