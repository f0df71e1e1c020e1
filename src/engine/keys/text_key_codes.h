// The code each character has in the text keys of the sort orders built
// here (index_key.h). Every entry was read off keys Access wrote, in the
// databases of the test corpus, and the corpus test of the encoder re-checks
// each of them against those keys (a code no real key shows is not listed).
// Letters are listed small; a capital has the same code.
//
//  order            codes
//  Jet 3 General    one byte a character
//  General legacy   one byte, two for '_' and '~'
//  General (2010)   two bytes a character
#pragma once

#include <cstdint>
#include <span>

#include "engine/keys/index_key.h"

namespace vornel::engine {

struct TextKeyCode {
  char character;
  uint8_t size;
  uint8_t bytes[2];
};

inline constexpr TextKeyCode kJet3GeneralCodes[] = {
    {' ', 1, {0x11}}, {'&', 1, {0x17}}, {'\'', 1, {0x18}}, {'-', 1, {0x1E}}, {'.', 1, {0x1F}},
    {'/', 1, {0x20}}, {'0', 1, {0x56}}, {'1', 1, {0x57}},  {'2', 1, {0x58}}, {'3', 1, {0x59}},
    {'4', 1, {0x5A}}, {'5', 1, {0x5B}}, {'6', 1, {0x5C}},  {'7', 1, {0x5D}}, {'8', 1, {0x5E}},
    {'9', 1, {0x5F}}, {'a', 1, {0x60}}, {'b', 1, {0x61}},  {'c', 1, {0x62}}, {'d', 1, {0x64}},
    {'e', 1, {0x66}}, {'f', 1, {0x67}}, {'g', 1, {0x68}},  {'h', 1, {0x69}}, {'i', 1, {0x6A}},
    {'j', 1, {0x6B}}, {'k', 1, {0x6C}}, {'l', 1, {0x6D}},  {'m', 1, {0x6F}}, {'n', 1, {0x70}},
    {'o', 1, {0x72}}, {'p', 1, {0x73}}, {'q', 1, {0x74}},  {'r', 1, {0x75}}, {'s', 1, {0x76}},
    {'t', 1, {0x77}}, {'u', 1, {0x78}}, {'v', 1, {0x7A}},  {'w', 1, {0x7B}}, {'x', 1, {0x7C}},
    {'y', 1, {0x7D}}, {'z', 1, {0x7E}},
};

inline constexpr TextKeyCode kGeneralLegacyCodes[] = {
    {' ', 1, {0x07}}, {'.', 1, {0x1C}}, {'_', 2, {0x2B, 0x03}}, {'~', 2, {0x2B, 0x0F}},
    {'0', 1, {0x36}}, {'1', 1, {0x38}}, {'2', 1, {0x3A}},       {'3', 1, {0x3C}},
    {'4', 1, {0x3E}}, {'5', 1, {0x40}}, {'6', 1, {0x42}},       {'7', 1, {0x44}},
    {'8', 1, {0x46}}, {'9', 1, {0x48}}, {'a', 1, {0x4A}},       {'b', 1, {0x4C}},
    {'c', 1, {0x4D}}, {'d', 1, {0x4F}}, {'e', 1, {0x51}},       {'f', 1, {0x53}},
    {'g', 1, {0x55}}, {'h', 1, {0x57}}, {'i', 1, {0x59}},       {'j', 1, {0x5B}},
    {'k', 1, {0x5C}}, {'l', 1, {0x5E}}, {'m', 1, {0x60}},       {'n', 1, {0x62}},
    {'o', 1, {0x64}}, {'p', 1, {0x66}}, {'q', 1, {0x68}},       {'r', 1, {0x69}},
    {'s', 1, {0x6B}}, {'t', 1, {0x6D}}, {'u', 1, {0x6F}},       {'v', 1, {0x71}},
    {'w', 1, {0x73}}, {'x', 1, {0x75}}, {'y', 1, {0x76}},
};

inline constexpr TextKeyCode kGeneralCodes[] = {
    {' ', 2, {0x07, 0x02}}, {',', 2, {0x07, 0x2F}}, {'_', 2, {0x07, 0x44}}, {'0', 2, {0x0D, 0x17}},
    {'1', 2, {0x0D, 0x19}}, {'2', 2, {0x0D, 0x1A}}, {'3', 2, {0x0D, 0x1B}}, {'4', 2, {0x0D, 0x1C}},
    {'5', 2, {0x0D, 0x1D}}, {'6', 2, {0x0D, 0x1E}}, {'7', 2, {0x0D, 0x1F}}, {'8', 2, {0x0D, 0x20}},
    {'9', 2, {0x0D, 0x21}}, {'a', 2, {0x0E, 0x02}}, {'b', 2, {0x0E, 0x09}}, {'c', 2, {0x0E, 0x0A}},
    {'d', 2, {0x0E, 0x1A}}, {'e', 2, {0x0E, 0x21}}, {'f', 2, {0x0E, 0x23}}, {'g', 2, {0x0E, 0x25}},
    {'h', 2, {0x0E, 0x2C}}, {'i', 2, {0x0E, 0x32}}, {'j', 2, {0x0E, 0x35}}, {'k', 2, {0x0E, 0x36}},
    {'l', 2, {0x0E, 0x48}}, {'m', 2, {0x0E, 0x51}}, {'n', 2, {0x0E, 0x70}}, {'o', 2, {0x0E, 0x7C}},
    {'p', 2, {0x0E, 0x7E}}, {'q', 2, {0x0E, 0x89}}, {'r', 2, {0x0E, 0x8A}}, {'s', 2, {0x0E, 0x91}},
    {'t', 2, {0x0E, 0x99}}, {'u', 2, {0x0E, 0x9F}}, {'v', 2, {0x0E, 0xA2}}, {'x', 2, {0x0E, 0xA6}},
    {'y', 2, {0x0E, 0xA7}},
};

// Accented letters of the Jet 4/ACE General orders ("General legacy" and
// the 2010 "General"): the key holds their base letter's code, and after
// the codes' end 0x01 one byte a character up to the last accented one,
// kNoAccent for a letter without, else its accent's
//   "Ana João" = 7F (a n a ' ' j o a o) 01 02 02 02 02 02 02 19 00
// Listed small; a capital has the same codes.
struct AccentedLetter {
  char32_t letter;
  char base;
  uint8_t accent;
};
inline constexpr uint8_t kNoAccent = 0x02;
inline constexpr uint8_t kAcute = 0x0E;
inline constexpr uint8_t kTilde = 0x19;
inline constexpr AccentedLetter kGeneralAccentedLetters[] = {
    {U'\u00E1', 'a', kAcute},  // á
    {U'\u00E3', 'a', kTilde},  // ã
    {U'\u00E9', 'e', kAcute},  // é
    {U'\u00ED', 'i', kAcute},  // í
};

inline std::span<const TextKeyCode> TextKeyCodes(TextKeyOrder order) {
  switch (order) {
    case TextKeyOrder::kJet3General: return kJet3GeneralCodes;
    case TextKeyOrder::kGeneralLegacy: return kGeneralLegacyCodes;
    case TextKeyOrder::kGeneral: return kGeneralCodes;
  }
  return {};
}

}  // namespace vornel::engine
