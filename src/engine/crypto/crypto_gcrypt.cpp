// crypto.h on libgcrypt and libgpg-error (Windows). Wine's CNG has no RC4,
// libgcrypt has every algorithm here, and Debian ships it for mingw-w64.
#include <gcrypt.h>
#include <windows.h>

#include <string>

#include "engine/crypto/crypto.h"

namespace vornel::engine::crypto {
namespace {

// libgcrypt must be told once, before any other call, that the process
// needs no secure memory pool.
bool Initialized() {
  // Runs once, even with several threads; a failed check stays failed, so Hasher, Crypt and
  // Rc4Available fail for the life of the process.
  static const bool initialized = [] {
    if (!gcry_check_version(GCRYPT_VERSION)) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return initialized;
}

int Algorithm(Hash hash) {
  switch (hash) {
    case Hash::kSha1: return GCRY_MD_SHA1;
    case Hash::kSha256: return GCRY_MD_SHA256;
    case Hash::kSha384: return GCRY_MD_SHA384;
    case Hash::kSha512: return GCRY_MD_SHA512;
  }
  return GCRY_MD_NONE;
}

}  // namespace

const char* LibraryName() { return "libgcrypt"; }

struct Hasher::State {
  gcry_md_hd_t handle = nullptr;
  int algorithm = GCRY_MD_NONE;
  ~State() { gcry_md_close(handle); }
};

Hasher::Hasher(Hash hash) : state_(std::make_unique<State>()), length_(DigestLength(hash)) {
  state_->algorithm = Algorithm(hash);
  // If setup or open fails, the handle stays null, so Add does nothing and Finish returns false.
  if (Initialized() && gcry_md_open(&state_->handle, state_->algorithm, 0) != 0)
    state_->handle = nullptr;
}

Hasher::~Hasher() = default;

void Hasher::Add(std::span<const uint8_t> bytes) {
  if (state_->handle) gcry_md_write(state_->handle, bytes.data(), bytes.size());
}

bool Hasher::Finish(std::span<uint8_t> out) {
  // out must be exactly length_ bytes; a wrong size returns false and leaves the running digest as
  // it was.
  if (!state_->handle || out.size() != length_) return false;
  // gcry_md_read returns a buffer owned by the handle, so the bytes are copied out before the
  // reset.
  const unsigned char* digest = gcry_md_read(state_->handle, state_->algorithm);
  if (digest) std::copy(digest, digest + length_, out.begin());
  // Resetting readies the same handle for a new digest, which lets HashRounds reuse one Hasher for
  // every round.
  gcry_md_reset(state_->handle);
  return digest != nullptr;
}

bool Crypt(Cipher cipher, std::span<const uint8_t> key, std::span<const uint8_t> iv, bool encrypt,
           std::span<uint8_t> data) {
  // RC4 runs as a stream over any length; otherwise the key length alone picks the AES size, e.g.
  // a 24-byte key gives AES-192.
  int algorithm = GCRY_CIPHER_ARCFOUR;
  int mode = GCRY_CIPHER_MODE_STREAM;
  if (cipher != Cipher::kRc4) {
    mode = cipher == Cipher::kAesCbc ? GCRY_CIPHER_MODE_CBC : GCRY_CIPHER_MODE_ECB;
    switch (key.size()) {
      case 16: algorithm = GCRY_CIPHER_AES128; break;
      case 24: algorithm = GCRY_CIPHER_AES192; break;
      case 32: algorithm = GCRY_CIPHER_AES256; break;
      default: return false;
    }
    // No padding is added, so AES data must be whole 16-byte blocks, and CBC needs a 16-byte IV.
    if (data.size() % 16 != 0 || (cipher == Cipher::kAesCbc && iv.size() != 16)) return false;
  } else if (key.size() < 5 || key.size() > 256) {
    return false;
  }
  if (!Initialized()) return false;
  // Empty data succeeds without opening a handle, but only after the checks and setup above.
  if (data.empty()) return true;
  gcry_cipher_hd_t handle = nullptr;
  if (gcry_cipher_open(&handle, algorithm, mode, 0) != 0) return false;
  bool ok = gcry_cipher_setkey(handle, key.data(), key.size()) == 0 &&
            (cipher != Cipher::kAesCbc || gcry_cipher_setiv(handle, iv.data(), iv.size()) == 0);
  if (ok) {
    ok = (encrypt ? gcry_cipher_encrypt(handle, data.data(), data.size(), nullptr, 0)
                  : gcry_cipher_decrypt(handle, data.data(), data.size(), nullptr, 0)) == 0;
  }
  gcry_cipher_close(handle);
  return ok;
}

bool Rc4Available() { return Initialized(); }

bool DecodeBase64(std::string_view text, std::vector<uint8_t>* out) {
  // Decoded in place: the bytes never outgrow the text.
  std::string buffer(text);
  gpgrt_b64state_t state = gpgrt_b64dec_start(nullptr);
  if (!state) return false;
  size_t length = 0;
  // proc writes the decoded bytes over buffer and returns their count in length; finish runs even
  // after a failed proc, so the state is always released.
  const bool decoded = gpgrt_b64dec_proc(state, buffer.data(), buffer.size(), &length) == 0;
  const bool finished = gpgrt_b64dec_finish(state) == 0;
  const bool ok = decoded && finished;
  out->assign(buffer.begin(), buffer.begin() + (ok ? static_cast<ptrdiff_t>(length) : 0));
  return ok;
}

void Wipe(void* bytes, size_t length) {
  // An empty buffer may have a null pointer; a zero length skips the call.
  if (length > 0) SecureZeroMemory(bytes, length);
}

bool SameSecret(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  // Neither library exports a comparison in constant time for Windows; every
  // byte is looked at whatever the first difference.
  volatile uint8_t difference = 0;
  // volatile keeps each OR as a real store, so the loop cannot be ended early once difference
  // turns nonzero.
  for (size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace vornel::engine::crypto
