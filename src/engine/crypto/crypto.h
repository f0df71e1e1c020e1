// The hashes and ciphers of the engine, the run and vornel-db, each taken
// from a well-kept library: OpenSSL's libcrypto on Linux
// (crypto_openssl.cpp), libgcrypt on Windows (crypto_gcrypt.cpp). Nothing
// else calls either library. A call fails (false, or an empty digest) only
// when the library itself fails or is given a length it does not take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vornel::engine::crypto {

// The library's name, for messages ("Falha da biblioteca de criptografia
// (OpenSSL) ao ...").
const char* LibraryName();

enum class Hash { kSha1, kSha256, kSha384, kSha512 };

// Bytes in a digest of `hash`.
constexpr size_t DigestLength(Hash hash) {
  switch (hash) {
    case Hash::kSha1: return 20;
    case Hash::kSha256: return 32;
    case Hash::kSha384: return 48;
    case Hash::kSha512: return 64;
  }
  return 0;
}

// A digest made of pieces added one after another; Finish() hands it over
// and starts again, so one hasher serves many digests.
class Hasher {
 public:
  explicit Hasher(Hash hash);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void Add(std::span<const uint8_t> bytes);
  // Writes the digest of everything added since the last Finish() to `out`
  // (DigestLength() bytes); false when the library failed at any step.
  [[nodiscard]] bool Finish(std::span<uint8_t> out);

 private:
  struct State;
  std::unique_ptr<State> state_;
  size_t length_;
};

// hash(pieces...) in one call; empty when the library failed.
inline std::vector<uint8_t> Digest(Hash hash,
                                   std::initializer_list<std::span<const uint8_t>> pieces) {
  Hasher hasher(hash);
  for (const auto& piece : pieces) hasher.Add(piece);
  std::vector<uint8_t> digest(DigestLength(hash));
  if (!hasher.Finish(digest)) digest.clear();
  return digest;
}

enum class Cipher {
  kAesEcb,  // key of 16, 24 or 32 bytes, no IV
  kAesCbc,  // key of 16, 24 or 32 bytes, a 16-byte IV
  kRc4,     // key of 5 to 256 bytes (the least libgcrypt takes), no IV
};

// Runs `cipher` over `data` in place, without padding (AES: whole 16-byte
// blocks). RC4 encrypts and decrypts alike.
[[nodiscard]] bool Crypt(Cipher cipher, std::span<const uint8_t> key, std::span<const uint8_t> iv,
                         bool encrypt, std::span<uint8_t> data);

// Whether the library offers RC4 here (OpenSSL keeps it in its "legacy"
// provider, which a machine may lack).
bool Rc4Available();

// `text` decoded from Base64 (whitespace allowed); false when it is not
// Base64.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>* out);

// Overwrites `length` bytes at `bytes` with zeros, in a way the compiler
// does not leave out.
void Wipe(void* bytes, size_t length);

// Whether `a` and `b` hold the same bytes, in a time that does not depend
// on where they differ.
bool SameSecret(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace vornel::engine::crypto
