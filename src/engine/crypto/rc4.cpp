#include "engine/crypto/rc4.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>

namespace vornel::engine {
namespace {

// RC4 lives in OpenSSL's "legacy" provider, loaded into a library context of
// our own so nothing else in the process sees it. Null when it cannot load.
const EVP_CIPHER* Rc4Cipher() {
  static EVP_CIPHER* const rc4 = [] {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (!context || !OSSL_PROVIDER_load(context, "legacy")) return static_cast<EVP_CIPHER*>(nullptr);
    return EVP_CIPHER_fetch(context, "RC4", nullptr);
  }();
  return rc4;
}

}  // namespace

bool Rc4Available() { return Rc4Cipher() != nullptr; }

Status Rc4Missing(const std::string& file) {
  return Status::NotSupported("O arquivo \"" + file + "\" usa a cifra RC4, que o OpenSSL desta máquina não "
                              "oferece (falta o provedor \"legacy\" do pacote libssl3).");
}

bool Rc4Apply(std::span<const uint8_t> key, std::span<uint8_t> data) {
  const EVP_CIPHER* rc4 = Rc4Cipher();
  if (!rc4 || key.empty() || key.size() > 256) return false;
  if (data.empty()) return true;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int length = 0;
  const bool ok = context && EVP_CipherInit_ex2(context, rc4, nullptr, nullptr, 1, nullptr) &&
                  EVP_CIPHER_CTX_set_key_length(context, static_cast<int>(key.size())) > 0 &&
                  EVP_CipherInit_ex2(context, nullptr, key.data(), nullptr, 1, nullptr) &&
                  EVP_CipherUpdate(context, data.data(), &length, data.data(), static_cast<int>(data.size())) &&
                  static_cast<size_t>(length) == data.size();
  EVP_CIPHER_CTX_free(context);
  return ok;
}

bool Rc4ApplyPage(uint32_t database_key, uint32_t page_number, std::span<uint8_t> page) {
  const uint32_t key = database_key ^ page_number;
  const std::array<uint8_t, 4> key_bytes = {
      static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
      static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 24)};
  return Rc4Apply(key_bytes, page);
}

}  // namespace vornel::engine
