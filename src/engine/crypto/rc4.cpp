#include "engine/crypto/rc4.h"

#include <array>
#include <vector>

#include "engine/crypto/crypto.h"

namespace vornel::engine {
namespace {

// libgcrypt refuses keys under 5 bytes, and Jet's are 4.
constexpr size_t kShortestKey = 5;

}  // namespace

bool Rc4Available() { return crypto::Rc4Available(); }

Status Rc4Missing(const std::string& file) {
  return Status::NotSupported("O arquivo \"" + file +
                              "\" usa a cifra RC4, que a biblioteca de "
                              "criptografia desta máquina (" +
                              std::string(crypto::LibraryName()) +
                              ") não oferece (falta o provedor \"legacy\" do pacote libssl3).");
}

bool Rc4Apply(std::span<const uint8_t> key, std::span<uint8_t> data) {
  if (key.empty() || key.size() > 256) return false;
  if (key.size() >= kShortestKey) return crypto::Crypt(crypto::Cipher::kRc4, key, {}, true, data);
  // RC4's key schedule reads key[i mod length]: a key repeated whole gives
  // the same key stream, at a length every library takes.
  std::vector<uint8_t> repeated;
  while (repeated.size() < kShortestKey) repeated.insert(repeated.end(), key.begin(), key.end());
  const bool ok = crypto::Crypt(crypto::Cipher::kRc4, repeated, {}, true, data);
  crypto::Wipe(repeated.data(), repeated.size());
  return ok;
}

bool Rc4ApplyPage(uint32_t database_key, uint32_t page_number, std::span<uint8_t> page) {
  const uint32_t key = database_key ^ page_number;
  const std::array<uint8_t, 4> key_bytes = {
      static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key >> 16),
      static_cast<uint8_t>(key >> 24)};
  return Rc4Apply(key_bytes, page);
}

}  // namespace vornel::engine
