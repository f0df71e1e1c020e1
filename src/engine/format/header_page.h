// The header page (page 0). Its bytes from 0x18 are masked with a fixed RC4
// stream; everything below is read after unmasking.
//
//  offset  size  meaning
//  0x00    1     page type 0
//  0x04    16    "Standard Jet DB" / "Standard ACE DB", NUL-terminated
//  0x14    1     version: 0 Jet 3, 1 Jet 4, 2 ACE 2007, 3 ACE 2010, 5 2016, 6 2019
//  0x18    126/128  masked area (Jet 3 / Jet 4 and ACE)
//  0x3A    2     Jet 3 sort order (LCID, 0x0409 General)
//  0x3C    2     code page (1252)
//  0x3E    4     database key: RC4 key of the pages (Jet 3/4); non-zero in
//                an Office-encrypted ACE file
//  0x42    20/40 database password (Jet 3 / Jet 4 and ACE); in Jet 4/ACE also
//                XORed with the 4 little-endian bytes of (int) creation date
//  0x6E    4     Jet 4/ACE sort order: LCID (2), a byte, version byte (+3)
//  0x72    8     Jet 4/ACE creation date (double, days since 1899-12-30)
//  0x299   2+    ACE Office encryption record (office_encryption.h)
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/page_source.h"
#include "engine/util/status.h"

namespace vornel::engine {

class PageCipher;

struct DatabaseHeader {
  JetVersion version = JetVersion::kJet4;
  uint8_t version_byte = 0;  // 0x14 as stored
  uint32_t page_size = 4096;
  uint16_t code_page = 0;
  uint16_t sort_order_lcid = 0;    // 0x0409 = General
  uint8_t sort_order_version = 0;  // Jet 4/ACE: 0 "General legacy", 1 the 2010 "General"
  uint32_t database_key = 0;
  bool password_set = false;
  double creation_date = 0;  // Jet 4/ACE only; 0 in Jet 3
  bool office_encrypted = false;
  uint16_t office_encryption_major = 0;
  uint16_t office_encryption_minor = 0;
  // Set once the password opened an Office-encrypted file: the cipher of
  // every page but page 0, for reading and for writing a copy.
  std::shared_ptr<const PageCipher> page_cipher;

  // A repair's parse only: the signature had a damaged byte or two and was
  // made whole again in raw_page (the copy takes it).
  bool signature_repaired = false;

  // Page 0 as stored in the file and with the masked area unmasked.
  std::vector<uint8_t> raw_page;
  std::vector<uint8_t> unmasked_page;

  // RC4-encoded pages (Jet 3/Jet 4 with a non-zero key).
  bool encoded() const { return database_key != 0 && version != JetVersion::kAce; }
  // "Jet 3", "Jet 4", "ACE 2007", "ACE 2010", "ACE 2016", "ACE 2019".
  std::string VersionName() const;
};

// Reads the header from the first page of `path` (at least the first 2 KiB).
// Fails with Corruption/NotSupported naming the file when the bytes are not a
// Jet/ACE header or the version is unknown. An Office-encrypted file parses
// (office_encrypted set); refusing it is up to the caller (OpenDatabase does).
// With `repair_signature` a signature at most two bytes away from the one
// its version byte calls for is taken as that one (signature_repaired set).
Status ParseHeaderPage(std::span<const uint8_t> page, const std::string& path, DatabaseHeader* out,
                       bool repair_signature = false);

// XORs the masked area of page 0 in place with the fixed RC4 stream: turns
// the stored bytes into clear ones and back. False when the crypto library offers no RC4.
[[nodiscard]] bool ToggleHeaderMask(std::span<uint8_t> page, JetVersion version);

// The password stored in the header, decoded (UTF-8; empty when none).
std::string StoredPassword(const DatabaseHeader& header);

// Ok when `password` opens the database: the stored password equals it, or
// none is set (any given password is then ignored). Otherwise
// kNotValidPassword (3031) naming the file.
Status CheckPassword(const DatabaseHeader& header, std::string_view password,
                     const std::string& path);

// kNotValidPassword (3031) naming the file: a password is needed (none was
// `given`) or the one given does not open it.
Status PasswordRefused(const std::string& path, bool given);

}  // namespace vornel::engine
