// crypto.h on OpenSSL's libcrypto (Linux).
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "engine/crypto/crypto.h"

namespace vornel::engine::crypto {
namespace {

// Fetched once: fetching by name on every page would cost more than the
// page's own work.
const EVP_MD* Md(Hash hash) {
  // Each digest is fetched from the default context on the first call; a failed fetch stays null,
  // and the Hasher constructor then starts failed.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static EVP_MD* const sha384 = EVP_MD_fetch(nullptr, "SHA384", nullptr);
  static EVP_MD* const sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  switch (hash) {
    case Hash::kSha1: return sha1;
    case Hash::kSha256: return sha256;
    case Hash::kSha384: return sha384;
    case Hash::kSha512: return sha512;
  }
  return nullptr;
}

// RC4 lives in OpenSSL's "legacy" provider, loaded into a library context of
// our own so nothing else in the process sees it. Null when it cannot load.
const EVP_CIPHER* Rc4() {
  // The private context is not freed, so the cached RC4 fetched from it stays usable for the life
  // of the process.
  static EVP_CIPHER* const rc4 = [] {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (!context || !OSSL_PROVIDER_load(context, "legacy"))
      return static_cast<EVP_CIPHER*>(nullptr);
    return EVP_CIPHER_fetch(context, "RC4", nullptr);
  }();
  return rc4;
}

const EVP_CIPHER* Aes(bool cbc, size_t key_length) {
  static EVP_CIPHER* const ciphers[2][3] = {{EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr),
                                             EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr),
                                             EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr)},
                                            {EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr),
                                             EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr),
                                             EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr)}};
  if (key_length != 16 && key_length != 24 && key_length != 32) return nullptr;
  // Rows are ECB then CBC; the column is (16 - 16) / 8 = 0, (24 - 16) / 8 = 1 or (32 - 16) / 8 =
  // 2.
  return ciphers[cbc ? 1 : 0][(key_length - 16) / 8];
}

}  // namespace

const char* LibraryName() { return "OpenSSL"; }

struct Hasher::State {
  EVP_MD_CTX* context = nullptr;
  bool ok = false;
  ~State() { EVP_MD_CTX_free(context); }
};

Hasher::Hasher(Hash hash) : state_(std::make_unique<State>()), length_(DigestLength(hash)) {
  state_->context = EVP_MD_CTX_new();
  state_->ok =
      state_->context && Md(hash) && EVP_DigestInit_ex2(state_->context, Md(hash), nullptr);
}

Hasher::~Hasher() = default;

void Hasher::Add(std::span<const uint8_t> bytes) {
  // ok carries a failure forward: once it is false, later updates are skipped and Finish returns
  // false.
  state_->ok = state_->ok && EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

bool Hasher::Finish(std::span<uint8_t> out) {
  unsigned int length = 0;
  // The written length must also equal length_, so a shorter digest counts as failure.
  const bool ok = state_->ok && out.size() == length_ &&
                  EVP_DigestFinal_ex(state_->context, out.data(), &length) && length == length_;
  // Null type: the same digest again.
  state_->ok = EVP_DigestInit_ex2(state_->context, nullptr, nullptr);
  return ok;
}

bool Crypt(Cipher cipher, std::span<const uint8_t> key, std::span<const uint8_t> iv, bool encrypt,
           std::span<uint8_t> data) {
  const EVP_CIPHER* evp =
      cipher == Cipher::kRc4 ? Rc4() : Aes(cipher == Cipher::kAesCbc, key.size());
  // RC4 keys must be 5 to 256 bytes, e.g. a 40-bit key is 5 bytes; AES needs whole 16-byte blocks.
  if (!evp || (cipher == Cipher::kRc4 && (key.size() < 5 || key.size() > 256)) ||
      (cipher == Cipher::kAesCbc && iv.size() != 16) ||
      (cipher != Cipher::kRc4 && data.size() % 16 != 0))
    return false;
  if (data.empty()) return true;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int length = 0;
  // The first init sets only the cipher, so the key length can change before the key loads, which
  // RC4's variable key needs. With padding off, the single update writes the whole run in place,
  // and the length check confirms it.
  const bool ok =
      context && EVP_CipherInit_ex2(context, evp, nullptr, nullptr, encrypt, nullptr) &&
      EVP_CIPHER_CTX_set_key_length(context, static_cast<int>(key.size())) > 0 &&
      EVP_CIPHER_CTX_set_padding(context, 0) &&
      EVP_CipherInit_ex2(context, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt,
                         nullptr) &&
      EVP_CipherUpdate(context, data.data(), &length, data.data(), static_cast<int>(data.size())) &&
      static_cast<size_t>(length) == data.size();
  EVP_CIPHER_CTX_free(context);
  return ok;
}

bool Rc4Available() { return Rc4() != nullptr; }

bool DecodeBase64(std::string_view text, std::vector<uint8_t>* out) {
  // Room for 3 bytes per 4 characters plus 3 spare, e.g. 8 characters reserve 9 bytes; the resize
  // trims to what was written, or to nothing on failure.
  out->assign(text.size() / 4 * 3 + 3, 0);
  EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
  if (!context) return false;
  EVP_DecodeInit(context);
  int length = 0, tail = 0;
  // DecodeUpdate returns -1 on bad input; DecodeFinal writes any held-back bytes after them and
  // counts them in tail.
  const bool ok = EVP_DecodeUpdate(context, out->data(), &length,
                                   reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size())) >= 0 &&
                  EVP_DecodeFinal(context, out->data() + length, &tail) == 1;
  EVP_ENCODE_CTX_free(context);
  out->resize(ok ? static_cast<size_t>(length + tail) : 0);
  return ok;
}

void Wipe(void* bytes, size_t length) {
  if (length > 0) OPENSSL_cleanse(bytes, length);
}

bool SameSecret(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // Lengths are compared first; equal lengths go to CRYPTO_memcmp, whose time does not depend on
  // where the bytes differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vornel::engine::crypto
