// Text as stored by Jet: Jet 4/ACE store UCS-2 (UTF-16LE), optionally
// "compressed" (starts with FF FE; runs of one-byte Latin-1 characters and
// two-byte characters, each 00 byte switching between them). Jet 3 stores
// single-byte text in the database's code page.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/format/format.h"

namespace vornel::engine {

// UTF-16LE bytes to UTF-8; unpaired surrogates become U+FFFD and an odd
// trailing byte is ignored.
std::string Utf16LeToUtf8(std::span<const uint8_t> bytes);
// UTF-8 to UTF-16LE bytes (invalid sequences become U+FFFD).
std::string Utf8ToUtf16Le(std::string_view text);

// Jet 4 text field: compressed or plain UCS-2, to UTF-8.
std::string DecodeJet4Text(std::span<const uint8_t> bytes);

// Jet 3 text in code page `code_page` (e.g. 1252) to UTF-8 through the
// system's converter (code_page.h); bytes that do not convert become U+FFFD.
// Unknown code pages fall back to Windows-1252.
std::string DecodeCodePageText(std::span<const uint8_t> bytes, uint16_t code_page);

// A text field of either version.
std::string DecodeText(JetVersion version, std::span<const uint8_t> bytes, uint16_t code_page);

// UTF-8 text as a field of `version` stores it: plain UTF-16LE (Jet 4/ACE),
// or bytes of code page `code_page` through the system's converter (Jet 3),
// '?' standing for a character the code page lacks.
std::string EncodeText(JetVersion version, std::string_view utf8, uint16_t code_page);

// Names of tables, columns and properties compared as Access does for ASCII
// letters: without regard to case.
bool AsciiEqualIgnoreCase(std::string_view a, std::string_view b);
// `text` with its ASCII capitals lowered.
std::string AsciiLowercase(std::string_view text);

}  // namespace vornel::engine
