// Office encryption of an ACE database ("Encrypt with Password"): the
// encryption record of the header page, the keys derived from the password,
// and the cipher of every page but page 0. All hashing and ciphering is
// done by the crypto library (crypto.h).
//
// The record lies on page 0 outside the masked area, in clear:
//
//  page 0  size  meaning
//  0x299   2     length N of the record
//  0x29B   N     the record
//
//  record  size  meaning
//  0       2     major version
//  2       2     minor version: x.2 CryptoAPI (2.2, 3.2, 4.2), 4.4 agile
//  CryptoAPI (x.2):
//  4       4     flags: 0x04 CryptoAPI, 0x10 external, 0x20 AES
//  8       4     length H of the encryption header
//  12      H     encryption header:
//                  0  4  flags (as above)
//                  4  4  size of extra data (0)
//                  8  4  cipher: 0x6801 RC4, 0x660E/0x660F/0x6610 AES
//                 12  4  hash: 0x8004 SHA-1 (0: SHA-1)
//                 16  4  key bits (0: 40 for a "base" provider, else 128)
//                 20  4  provider type
//                 24  8  reserved
//                 32  *  provider name, UTF-16LE, NUL-terminated
//  12+H    4     salt length (16)
//  16+H    16    salt
//  32+H    16    encrypted verifier
//  48+H    4     verifier hash length (20 for SHA-1)
//  52+H    20/32 encrypted verifier hash (RC4: 20 bytes, the stream going
//                on from the verifier; AES: 32, two whole blocks)
//  Agile (4.4):
//  4       4     reserved, 0x40
//  8       N-8   XML descriptor: <keyData> names the page cipher, its hash
//                and salt; <p:encryptedKey> the password's key derivation
//                (hash, salt, spin count) and the encrypted page key and
//                verifier
//
// Each page n > 0 is keyed by the 4 little-endian bytes B of (database key at
// 0x3E XOR n); the password verifier by B = 4 zero bytes. For CryptoAPI,
// H = SHA-1(salt + password), hashed 50,000 times more (H = SHA-1(round as 4
// little-endian bytes + H)) when the AES flag is set, and HB = SHA-1(H + B):
//   CryptoAPI RC4: key = HB cut to the key bits (a 40-bit key is padded with
//                  zeros to 128).
//   CryptoAPI AES: AES-ECB over the page with key = SHA-1(HB XOR 64 bytes
//                  0x36) + SHA-1(HB XOR 64 bytes 0x5C), cut to the key bits
//                  that the cipher id names (an unset id is AES-128 when the
//                  AES flag is set, else RC4). Access also writes an AES
//                  cipher id without the AES flag: no extra rounds then.
//   Agile:         the page key decrypted from the record, with
//                  IV = hash(keyData salt + those bytes) cut to the block size.
// The verifier's SHA-1 starts its decrypted hash (verifier hash length bytes).
// Passwords are taken as UTF-16LE, at most 255 characters.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/util/status.h"

namespace vornel::engine {

struct DatabaseHeader;

// Where the record starts on page 0: its 2-byte length, then the record.
inline constexpr size_t kOfficeRecordOffset = 0x299;

// Encrypts and decrypts whole pages in place. Safe to share between threads.
class PageCipher {
 public:
  virtual ~PageCipher() = default;
  // False only when the crypto library itself fails.
  virtual bool Decrypt(uint32_t page, std::span<uint8_t> bytes) const = 0;
  virtual bool Encrypt(uint32_t page, std::span<uint8_t> bytes) const = 0;
  // What the record says, for people: "RC4 CryptoAPI, chave de 128 bits".
  virtual std::string Description() const = 0;
};

// The cipher of an Office-encrypted database whose header is `header`,
// opened with `password` (UTF-8). Fails with kNotValidPassword (3031) when
// the password does not open it, NotSupported (3343) naming the version and
// cipher for an encryption not handled, Corruption for a damaged record.
// Messages name `path` and never the password.
Status OpenOfficePageCipher(const DatabaseHeader& header, std::string_view password,
                            const std::string& path, std::shared_ptr<const PageCipher>* out);

// Reads the encryption record of `page` (page 0 as stored) as
// OpenOfficePageCipher does before it derives any key: every length and
// number, the agile XML descriptor, the algorithms named. Ok, or the
// Corruption or NotSupported status OpenOfficePageCipher would return.
Status ParseOfficeEncryptionRecord(std::span<const uint8_t> page, const std::string& path);

}  // namespace vornel::engine
