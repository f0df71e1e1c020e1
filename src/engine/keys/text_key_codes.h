// The code each character has in the text keys of the sort orders built
// here (index_key.h), for the printable ASCII characters and the accented
// Latin-1 letters. The codes are those of the General sort orders' tables
// published with the Java library Jackcess (its index code files, Apache
// License 2.0); every one that keys Access wrote in the test corpus show
// agrees (all of Jet 3's, accents included, in tests/data), and the corpus
// test of the encoder rebuilds each of those keys byte for byte. Left out,
// so that such a value is refused: the characters Access keys apart from the
// others (the apostrophe and hyphen of the Jet 4 and ACE orders, control
// characters) and those keyed as two letters (æ, ß, þ, and ü in the 2010
// "General"). Letters are listed small; a capital has the same code.
//
//  order            codes
//  Jet 3 General    one byte a character
//  General legacy   one byte, two for ^ _ ` { | } ~
//  General (2010)   two bytes a character
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/keys/index_key.h"

namespace vornel::engine {

struct TextKeyCode {
  char character;
  uint8_t size;
  uint8_t bytes[2];
};

inline constexpr TextKeyCode kJet3GeneralCodes[] = {
    {' ', 1, {0x11}}, {'!', 1, {0x12}}, {'"', 1, {0x13}},  {'#', 1, {0x14}}, {'$', 1, {0x15}},
    {'%', 1, {0x16}}, {'&', 1, {0x17}}, {'\'', 1, {0x18}}, {'(', 1, {0x19}}, {')', 1, {0x1A}},
    {'*', 1, {0x1B}}, {'+', 1, {0x1C}}, {',', 1, {0x1D}},  {'-', 1, {0x1E}}, {'.', 1, {0x1F}},
    {'/', 1, {0x20}}, {'0', 1, {0x56}}, {'1', 1, {0x57}},  {'2', 1, {0x58}}, {'3', 1, {0x59}},
    {'4', 1, {0x5A}}, {'5', 1, {0x5B}}, {'6', 1, {0x5C}},  {'7', 1, {0x5D}}, {'8', 1, {0x5E}},
    {'9', 1, {0x5F}}, {':', 1, {0x21}}, {';', 1, {0x22}},  {'<', 1, {0x23}}, {'=', 1, {0x24}},
    {'>', 1, {0x25}}, {'?', 1, {0x26}}, {'@', 1, {0x27}},  {'[', 1, {0x28}}, {'\\', 1, {0x29}},
    {']', 1, {0x2A}}, {'^', 1, {0x2B}}, {'_', 1, {0x2C}},  {'`', 1, {0x2D}}, {'a', 1, {0x60}},
    {'b', 1, {0x61}}, {'c', 1, {0x62}}, {'d', 1, {0x64}},  {'e', 1, {0x66}}, {'f', 1, {0x67}},
    {'g', 1, {0x68}}, {'h', 1, {0x69}}, {'i', 1, {0x6A}},  {'j', 1, {0x6B}}, {'k', 1, {0x6C}},
    {'l', 1, {0x6D}}, {'m', 1, {0x6F}}, {'n', 1, {0x70}},  {'o', 1, {0x72}}, {'p', 1, {0x73}},
    {'q', 1, {0x74}}, {'r', 1, {0x75}}, {'s', 1, {0x76}},  {'t', 1, {0x77}}, {'u', 1, {0x78}},
    {'v', 1, {0x7A}}, {'w', 1, {0x7B}}, {'x', 1, {0x7C}},  {'y', 1, {0x7D}}, {'z', 1, {0x7E}},
    {'{', 1, {0x2E}}, {'|', 1, {0x2F}}, {'}', 1, {0x30}},  {'~', 1, {0x31}},
};

inline constexpr TextKeyCode kGeneralLegacyCodes[] = {
    {' ', 1, {0x07}},       {'!', 1, {0x09}},       {'"', 1, {0x0A}},       {'#', 1, {0x0C}},
    {'$', 1, {0x0E}},       {'%', 1, {0x10}},       {'&', 1, {0x12}},       {'(', 1, {0x14}},
    {')', 1, {0x16}},       {'*', 1, {0x18}},       {'+', 1, {0x2C}},       {',', 1, {0x1A}},
    {'.', 1, {0x1C}},       {'/', 1, {0x1E}},       {'0', 1, {0x36}},       {'1', 1, {0x38}},
    {'2', 1, {0x3A}},       {'3', 1, {0x3C}},       {'4', 1, {0x3E}},       {'5', 1, {0x40}},
    {'6', 1, {0x42}},       {'7', 1, {0x44}},       {'8', 1, {0x46}},       {'9', 1, {0x48}},
    {':', 1, {0x20}},       {';', 1, {0x22}},       {'<', 1, {0x2E}},       {'=', 1, {0x30}},
    {'>', 1, {0x32}},       {'?', 1, {0x24}},       {'@', 1, {0x26}},       {'[', 1, {0x27}},
    {'\\', 1, {0x29}},      {']', 1, {0x2A}},       {'^', 2, {0x2B, 0x02}}, {'_', 2, {0x2B, 0x03}},
    {'`', 2, {0x2B, 0x07}}, {'a', 1, {0x4A}},       {'b', 1, {0x4C}},       {'c', 1, {0x4D}},
    {'d', 1, {0x4F}},       {'e', 1, {0x51}},       {'f', 1, {0x53}},       {'g', 1, {0x55}},
    {'h', 1, {0x57}},       {'i', 1, {0x59}},       {'j', 1, {0x5B}},       {'k', 1, {0x5C}},
    {'l', 1, {0x5E}},       {'m', 1, {0x60}},       {'n', 1, {0x62}},       {'o', 1, {0x64}},
    {'p', 1, {0x66}},       {'q', 1, {0x68}},       {'r', 1, {0x69}},       {'s', 1, {0x6B}},
    {'t', 1, {0x6D}},       {'u', 1, {0x6F}},       {'v', 1, {0x71}},       {'w', 1, {0x73}},
    {'x', 1, {0x75}},       {'y', 1, {0x76}},       {'z', 1, {0x78}},       {'{', 2, {0x2B, 0x09}},
    {'|', 2, {0x2B, 0x0B}}, {'}', 2, {0x2B, 0x0D}}, {'~', 2, {0x2B, 0x0F}},
};

inline constexpr TextKeyCode kGeneralCodes[] = {
    {' ', 2, {0x07, 0x02}},  {'!', 2, {0x07, 0x1C}}, {'"', 2, {0x07, 0x1D}}, {'#', 2, {0x07, 0x1F}},
    {'$', 2, {0x07, 0x21}},  {'%', 2, {0x07, 0x23}}, {'&', 2, {0x07, 0x25}}, {'(', 2, {0x07, 0x27}},
    {')', 2, {0x07, 0x2A}},  {'*', 2, {0x07, 0x2D}}, {'+', 2, {0x08, 0x03}}, {',', 2, {0x07, 0x2F}},
    {'.', 2, {0x07, 0x33}},  {'/', 2, {0x07, 0x35}}, {'0', 2, {0x0D, 0x17}}, {'1', 2, {0x0D, 0x19}},
    {'2', 2, {0x0D, 0x1A}},  {'3', 2, {0x0D, 0x1B}}, {'4', 2, {0x0D, 0x1C}}, {'5', 2, {0x0D, 0x1D}},
    {'6', 2, {0x0D, 0x1E}},  {'7', 2, {0x0D, 0x1F}}, {'8', 2, {0x0D, 0x20}}, {'9', 2, {0x0D, 0x21}},
    {':', 2, {0x07, 0x37}},  {';', 2, {0x07, 0x3A}}, {'<', 2, {0x08, 0x0E}}, {'=', 2, {0x08, 0x12}},
    {'>', 2, {0x08, 0x14}},  {'?', 2, {0x07, 0x3C}}, {'@', 2, {0x07, 0x3E}}, {'[', 2, {0x07, 0x3F}},
    {'\\', 2, {0x07, 0x41}}, {']', 2, {0x07, 0x42}}, {'^', 2, {0x07, 0x43}}, {'_', 2, {0x07, 0x44}},
    {'`', 2, {0x07, 0x48}},  {'a', 2, {0x0E, 0x02}}, {'b', 2, {0x0E, 0x09}}, {'c', 2, {0x0E, 0x0A}},
    {'d', 2, {0x0E, 0x1A}},  {'e', 2, {0x0E, 0x21}}, {'f', 2, {0x0E, 0x23}}, {'g', 2, {0x0E, 0x25}},
    {'h', 2, {0x0E, 0x2C}},  {'i', 2, {0x0E, 0x32}}, {'j', 2, {0x0E, 0x35}}, {'k', 2, {0x0E, 0x36}},
    {'l', 2, {0x0E, 0x48}},  {'m', 2, {0x0E, 0x51}}, {'n', 2, {0x0E, 0x70}}, {'o', 2, {0x0E, 0x7C}},
    {'p', 2, {0x0E, 0x7E}},  {'q', 2, {0x0E, 0x89}}, {'r', 2, {0x0E, 0x8A}}, {'s', 2, {0x0E, 0x91}},
    {'t', 2, {0x0E, 0x99}},  {'u', 2, {0x0E, 0x9F}}, {'v', 2, {0x0E, 0xA2}}, {'w', 2, {0x0E, 0xA4}},
    {'x', 2, {0x0E, 0xA6}},  {'y', 2, {0x0E, 0xA7}}, {'z', 2, {0x0E, 0xA9}}, {'{', 2, {0x07, 0x4A}},
    {'|', 2, {0x07, 0x4C}},  {'}', 2, {0x07, 0x4E}}, {'~', 2, {0x07, 0x50}},
};

// Accented letters. Their key holds their base letter's code; the accents
// follow the codes.
// - Jet 4/ACE General orders ("General legacy" and the 2010 "General"): after
//   the codes' end 0x01, one byte a character up to the last accented one,
//   kNoAccent for a letter without, else its accent's
//     "Ana João" = 7F (a n a ' ' j o a o) 01 02 02 02 02 02 02 19 00
// - Jet 3 General (code page 1252): in place of the end 0x00, 4-bit codes,
//   two a byte, high half first: 0; for each accented letter a 2 for each
//   letter since the one before that may bear an accent (kJet3AccentBases),
//   then its Jet 3 accent; 0; a 0 to fill the last byte
//     "São Paulo" = 7F (s a o ' ' p a u l o) 02 70
// Listed small; a capital has the same codes.
struct AccentedLetter {
  char32_t letter;
  char base;
  uint8_t accent;
  uint8_t jet3_accent;   // 0: not keyed in Jet 3 (refused)
  bool in_2010_general;  // else in "General legacy" only
};
inline constexpr uint8_t kNoAccent = 0x02;
inline constexpr uint8_t kOrdinal = 0x03;
inline constexpr uint8_t kAcute = 0x0E;
inline constexpr uint8_t kGrave = 0x0F;
inline constexpr uint8_t kCircumflex = 0x12;
inline constexpr uint8_t kDiaeresis = 0x13;
inline constexpr uint8_t kTilde = 0x19;
inline constexpr uint8_t kRing = 0x1A;
inline constexpr uint8_t kCedilla = 0x1C;
inline constexpr uint8_t kStroke = 0x21;
inline constexpr uint8_t kEth = 0x68;
inline constexpr AccentedLetter kGeneralAccentedLetters[] = {
    {U'\u00AA', 'a', kOrdinal, 0x0, true},     // ª
    {U'\u00BA', 'o', kOrdinal, 0x0, true},     // º
    {U'\u00E0', 'a', kGrave, 0x3, true},       // à
    {U'\u00E1', 'a', kAcute, 0x4, true},       // á
    {U'\u00E2', 'a', kCircumflex, 0x5, true},  // â
    {U'\u00E3', 'a', kTilde, 0x7, true},       // ã
    {U'\u00E4', 'a', kDiaeresis, 0x6, true},   // ä
    {U'\u00E5', 'a', kRing, 0x8, true},        // å
    {U'\u00E7', 'c', kCedilla, 0x9, true},     // ç
    {U'\u00E8', 'e', kGrave, 0x3, true},       // è
    {U'\u00E9', 'e', kAcute, 0x4, true},       // é
    {U'\u00EA', 'e', kCircumflex, 0x5, true},  // ê
    {U'\u00EB', 'e', kDiaeresis, 0x6, true},   // ë
    {U'\u00EC', 'i', kGrave, 0x3, true},       // ì
    {U'\u00ED', 'i', kAcute, 0x4, true},       // í
    {U'\u00EE', 'i', kCircumflex, 0x5, true},  // î
    {U'\u00EF', 'i', kDiaeresis, 0x6, true},   // ï
    {U'\u00F0', 'd', kEth, 0x0, true},         // ð
    {U'\u00F1', 'n', kTilde, 0x7, true},       // ñ
    {U'\u00F2', 'o', kGrave, 0x3, true},       // ò
    {U'\u00F3', 'o', kAcute, 0x4, true},       // ó
    {U'\u00F4', 'o', kCircumflex, 0x5, true},  // ô
    {U'\u00F5', 'o', kTilde, 0x7, true},       // õ
    {U'\u00F6', 'o', kDiaeresis, 0x6, true},   // ö
    {U'\u00F8', 'o', kStroke, 0x0, true},      // ø
    {U'\u00F9', 'u', kGrave, 0x3, true},       // ù
    {U'\u00FA', 'u', kAcute, 0x4, true},       // ú
    {U'\u00FB', 'u', kCircumflex, 0x5, true},  // û
    {U'\u00FC', 'u', kDiaeresis, 0x6, false},  // ü: "ue" in the 2010 order
    {U'\u00FD', 'y', kAcute, 0x4, true},       // ý
    {U'\u00FF', 'y', kDiaeresis, 0x6, true},   // ÿ
};
inline constexpr std::string_view kJet3AccentBases = "aceinosuy";
inline constexpr uint8_t kJet3AccentBound = 0x0;
inline constexpr uint8_t kJet3NoAccent = 0x2;

inline std::span<const TextKeyCode> TextKeyCodes(TextKeyOrder order) {
  switch (order) {
    case TextKeyOrder::kJet3General: return kJet3GeneralCodes;
    case TextKeyOrder::kGeneralLegacy: return kGeneralLegacyCodes;
    case TextKeyOrder::kGeneral: return kGeneralCodes;
  }
  return {};
}

}  // namespace vornel::engine
