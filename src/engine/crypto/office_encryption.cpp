/*
 * Reads the encryption record on page 0 of a database and turns a password into a PageCipher that
 * decrypts and encrypts pages. ParseRecord dispatches on the record's major.minor version: 4.4
 * goes to ParseAgile, which reads an XML descriptor, and 2.2, 3.2 and 4.2 go to ParseCryptoApi,
 * which reads a binary header and a password verifier; other versions are refused. OpenAgile or
 * OpenCryptoApi then derives a key from the password and decrypts the verifier to check it. Only
 * on a match does it return an AgileAes, CryptoApiAes or CryptoApiRc4, whose per-page key or IV
 * comes from the database key XOR the page number. Derived keys and password bytes are held in
 * Secret values, which wipe their bytes when destroyed.
 */
#include "engine/crypto/office_encryption.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <vector>

#include "engine/crypto/crypto.h"
#include "engine/crypto/rc4.h"
#include "engine/format/header_page.h"
#include "engine/format/text.h"
#include "engine/util/byte_reader.h"
#include "engine/util/xml_elements.h"

namespace vornel::engine {
namespace {

using Bytes = std::vector<uint8_t>;

// The record's 16-bit length sits at kOfficeRecordOffset on page 0, and the record starts just
// after it.
constexpr size_t kRecordLength = kOfficeRecordOffset;
constexpr size_t kRecord = kOfficeRecordOffset + 2;
// CryptoAPI record, from the record's start.
constexpr size_t kCryptoApiFlags = 4;
constexpr size_t kHeaderLength = 8;
constexpr size_t kHeader = 12;
// Encryption header, from its start.
constexpr size_t kHeaderCipher = 8;
constexpr size_t kHeaderHash = 12;
constexpr size_t kHeaderKeyBits = 16;
constexpr size_t kHeaderProvider = 32;
constexpr size_t kVerifierSaltLength = 16;
constexpr size_t kVerifierLength = 16;
// Agile record.
constexpr size_t kAgileReserved = 4;
constexpr size_t kAgileDescriptor = 8;

constexpr uint32_t kFlagCryptoApi = 0x04;
constexpr uint32_t kFlagExternal = 0x10;
constexpr uint32_t kFlagAes = 0x20;
constexpr uint32_t kCipherRc4 = 0x6801;
constexpr uint32_t kCipherAes128 = 0x660E;
constexpr uint32_t kCipherAes192 = 0x660F;
constexpr uint32_t kCipherAes256 = 0x6610;
constexpr uint32_t kHashSha1 = 0x8004;
constexpr size_t kSha1Length = 20;
constexpr size_t kSha1Block = 64;
constexpr size_t kAesBlock = 16;
// Extra SHA-1 rounds over the password hash of the standard encryption.
constexpr uint32_t kStandardRounds = 50'000;
// 255 UTF-16 code units, so PasswordBytes keeps at most 510 bytes.
constexpr size_t kMaxPasswordUnits = 255;
// Office writes at most 10,000,000 hash rounds; more is a damaged record.
constexpr uint32_t kMaxSpinCount = 10'000'000;

// Block keys of the agile password key derivation.
constexpr uint8_t kVerifierInputBlock[] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
constexpr uint8_t kVerifierValueBlock[] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
constexpr uint8_t kKeyValueBlock[] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};

// Bytes that hold a secret, wiped when they go away.
struct Secret {
  Bytes bytes;
  Secret() = default;
  explicit Secret(Bytes b) : bytes(std::move(b)) {}
  // Only moves are declared, so a Secret cannot be copied and its bytes live in one place.
  Secret(Secret&&) = default;
  Secret& operator=(Secret&&) = default;
  ~Secret() { crypto::Wipe(bytes.data(), bytes.size()); }
};

// Lowest byte first: 0x01020304 gives 04 03 02 01.
std::array<uint8_t, 4> LittleEndian(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// `bytes` cut or padded with `pad` to `length`.
Bytes Resized(Bytes bytes, size_t length, uint8_t pad) {
  // E.g. a 20-byte SHA-1 with length 32 and pad 0x36 gains twelve 0x36 bytes; with length 16 it
  // loses its last four.
  bytes.resize(length, pad);
  return bytes;
}

// Hashes `hash` `rounds` times more in place: hash = hash(round as 4
// little-endian bytes + hash). False when the crypto library fails or `hash`
// is not a whole digest.
bool HashRounds(crypto::Hash kind, uint32_t rounds, Bytes* hash) {
  // The size check runs even for 0 rounds, which OpenCryptoApi passes for records without the AES
  // flag.
  if (hash->size() != crypto::DigestLength(kind)) return false;
  crypto::Hasher hasher(kind);
  // One hasher serves every round because Finish resets it; with 2 rounds, H1 = hash(00 00 00 00 +
  // H0) and H2 = hash(01 00 00 00 + H1).
  for (uint32_t round = 0; round < rounds; ++round) {
    const auto counter = LittleEndian(round);
    hasher.Add(counter);
    hasher.Add(*hash);
    if (!hasher.Finish(*hash)) return false;
  }
  return true;
}

// The failure of the crypto library at `what` ("derivar a chave") for `path`.
Status CryptoFailed(const std::string& what, const std::string& path) {
  return Status::IOError(ErrorNumber::kNone, "Falha da biblioteca de criptografia (" +
                                                 std::string(crypto::LibraryName()) + ") ao " +
                                                 what + " de \"" + path + "\".");
}

std::string Hex(uint32_t value) {
  char text[16];
  // Pads to at least four hex digits, e.g. 16 prints as 0x0010.
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string FileNamed(const std::string& path) { return "O arquivo \"" + path + "\""; }

Status Damaged(const std::string& path, const std::string& what) {
  return Status::Corruption(FileNamed(path) +
                            " está danificado: o registro da criptografia do "
                            "Office (página 0, deslocamento 0x299) " +
                            what + ".");
}

Status Unsupported(const std::string& path, const std::string& version, const std::string& what) {
  return Status::NotSupported(FileNamed(path) + " usa a criptografia do Office versão " + version +
                              " (" + what +
                              "), que não é suportada: remova a senha no Access e "
                              "tente de novo.");
}

Bytes PasswordBytes(std::string_view password) {
  std::string utf16 = Utf8ToUtf16Le(password);
  // Only the first 2 * 255 bytes are kept; the UTF-16 copy is wiped before it is freed.
  Bytes bytes(utf16.begin(), utf16.begin() + std::min(utf16.size(), 2 * kMaxPasswordUnits));
  crypto::Wipe(utf16.data(), utf16.size());
  return bytes;
}

// A CryptoAPI cipher: each block is keyed from SHA-1(password hash + the
// block's 4 little-endian bytes), a page's block being database key XOR page.
class CryptoApiCipher : public PageCipher {
 public:
  CryptoApiCipher(Secret password_hash, uint32_t database_key)
      : password_hash_(std::move(password_hash)), database_key_(database_key) {}

  bool Decrypt(uint32_t page, std::span<uint8_t> bytes) const override {
    // The block is database_key_ XOR page, e.g. key 0x10 and page 3 give block 0x13; XOR with a
    // fixed key is one-to-one, so distinct pages get distinct blocks.
    return Apply(database_key_ ^ page, false, bytes);
  }
  bool Encrypt(uint32_t page, std::span<uint8_t> bytes) const override {
    return Apply(database_key_ ^ page, true, bytes);
  }

  // Runs the cipher of block `block` over `bytes`.
  virtual bool Apply(uint32_t block, bool encrypt, std::span<uint8_t> bytes) const = 0;

 protected:
  Secret BlockHash(uint32_t block) const {
    const auto block_bytes = LittleEndian(block);
    // SHA-1 over the stored password hash followed by the block's four bytes, so each block number
    // gives its own key material.
    return Secret(crypto::Digest(crypto::Hash::kSha1, {password_hash_.bytes, block_bytes}));
  }

 private:
  Secret password_hash_;
  uint32_t database_key_;
};

// RC4 keyed by the block hash cut to the key bits.
class CryptoApiRc4 final : public CryptoApiCipher {
 public:
  CryptoApiRc4(Secret password_hash, uint32_t key_bits, uint32_t database_key)
      : CryptoApiCipher(std::move(password_hash), database_key), key_bits_(key_bits) {}

  std::string Description() const override {
    return "RC4 CryptoAPI, chave de " + std::to_string(key_bits_) + " bits";
  }

  // RC4 encryption and decryption are the same operation, so the direction is ignored.
  bool Apply(uint32_t block, bool, std::span<uint8_t> bytes) const override {
    Secret key = BlockHash(block);
    if (key.bytes.size() != kSha1Length) return false;
    // A 40-bit key is used as 128 bits, the rest zeros.
    key.bytes = Resized(std::move(key.bytes), key_bits_ / 8, 0);
    if (key_bits_ == 40) key.bytes.resize(16, 0);
    return Rc4Apply(key.bytes, bytes);
  }

 private:
  uint32_t key_bits_;
};

// AES-ECB keyed as CryptoAPI's CryptDeriveKey does from the block hash H:
// SHA-1(H XOR 64 bytes 0x36) + SHA-1(H XOR 64 bytes 0x5C), cut to the key.
class CryptoApiAes final : public CryptoApiCipher {
 public:
  CryptoApiAes(Secret password_hash, uint32_t key_bits, bool standard, uint32_t database_key)
      : CryptoApiCipher(std::move(password_hash), database_key),
        key_bits_(key_bits),
        standard_(standard) {}

  std::string Description() const override {
    return "AES-" + std::to_string(key_bits_) + " ECB, hash SHA-1, " +
           (standard_ ? "criptografia padrão" : "CryptoAPI sem o sinalizador AES");
  }

  bool Apply(uint32_t block, bool encrypt, std::span<uint8_t> bytes) const override {
    // ECB adds no padding, so bytes must be whole 16-byte blocks.
    if (bytes.size() % kAesBlock != 0) return false;
    const Secret hash = BlockHash(block);
    if (hash.bytes.size() != kSha1Length) return false;
    // Only the first 20 of the 64 bytes take the hash; the other 44 stay 0x36 or 0x5C.
    Secret inner(Bytes(kSha1Block, 0x36)), outer(Bytes(kSha1Block, 0x5C));
    for (size_t i = 0; i < kSha1Length; ++i) {
      inner.bytes[i] ^= hash.bytes[i];
      outer.bytes[i] ^= hash.bytes[i];
    }
    Secret key(crypto::Digest(crypto::Hash::kSha1, {inner.bytes}));
    const Secret second(crypto::Digest(crypto::Hash::kSha1, {outer.bytes}));
    if (key.bytes.size() != kSha1Length || second.bytes.size() != kSha1Length) return false;
    key.bytes.insert(key.bytes.end(), second.bytes.begin(), second.bytes.end());
    // The 40 derived bytes cover every AES size: 16, 24 or 32 are kept for 128, 192 or 256 bits.
    key.bytes.resize(key_bits_ / 8);
    return crypto::Crypt(crypto::Cipher::kAesEcb, key.bytes, {}, encrypt, bytes);
  }

 private:
  uint32_t key_bits_;
  bool standard_;
};

// The key bits of an AES cipher id, 0 for any other id.
uint32_t AesKeyBits(uint32_t cipher) {
  switch (cipher) {
    case kCipherAes128: return 128;
    case kCipherAes192: return 192;
    case kCipherAes256: return 256;
    default: return 0;
  }
}

// The key bits of an RC4 header: as written, or when unset 40 for no
// provider or a "Base" one and 128 for any other.
uint32_t Rc4KeyBits(uint32_t key_bits, std::span<const uint8_t> header) {
  // A written size is returned as is; ParseCryptoApi checks its range afterwards.
  if (key_bits != 0) return key_bits;
  // The provider name is UTF-16LE from header offset 32, cut at the first NUL and lowercased; "
  // base " needs a space on each side, so a name ending in "base" gives 128.
  std::string provider = Utf16LeToUtf8(header.subspan(kHeaderProvider));
  provider = AsciiLowercase(provider.substr(0, provider.find('\0')));
  const bool blank = provider.find_first_not_of(' ') == std::string::npos;
  return blank || provider.find(" base ") != std::string::npos ? 40 : 128;
}

// A CryptoAPI record's fields, checked; the spans point into the record.
struct CryptoApiRecord {
  // The flag is kept apart from aes_bits because a record without it can still name an AES cipher;
  // the flag alone selects the extra 50,000 rounds.
  bool aes_flag = false;
  uint32_t aes_bits = 0;  // 0: RC4
  uint32_t key_bits = 0;
  std::span<const uint8_t> salt;
  std::span<const uint8_t> encrypted_verifier;
  uint32_t verifier_hash_length = 0;
  std::span<const uint8_t> encrypted_hash;
};

Status ParseCryptoApi(std::span<const uint8_t> record, const std::string& version,
                      const std::string& path, CryptoApiRecord* out) {
  ByteReader reader(record);
  const uint32_t flags = reader.U32LE(kCryptoApiFlags);
  const uint32_t header_length = reader.U32LE(kHeaderLength);
  // All three reads come before one ok() check; the header must reach at least offset 32, so the
  // cipher, hash and key-size fields at 8, 12 and 16 lie inside it.
  if (!reader.ok() || header_length < kHeaderProvider || !reader.Contains(kHeader, header_length))
    return Damaged(path, "tem um cabeçalho de criptografia truncado");
  const auto header = reader.Slice(kHeader, header_length);
  ByteReader fields(header);
  uint32_t cipher = fields.U32LE(kHeaderCipher);
  const uint32_t hash = fields.U32LE(kHeaderHash);
  uint32_t key_bits = fields.U32LE(kHeaderKeyBits);
  // Flags are checked before the cipher, so an external-provider record is reported as such
  // whatever cipher it names.
  if ((flags & kFlagExternal) != 0) return Unsupported(path, version, "provedor externo");
  if ((flags & kFlagCryptoApi) == 0) return Unsupported(path, version, "sem CryptoAPI");
  // A zero hash id is taken as SHA-1.
  if (hash != 0 && hash != kHashSha1) return Unsupported(path, version, "hash " + Hex(hash));
  // An unset cipher is named by the AES flag: AES-128 or RC4.
  const bool aes_flag = (flags & kFlagAes) != 0;
  if (cipher == 0) cipher = aes_flag ? kCipherAes128 : kCipherRc4;
  const uint32_t aes_bits = AesKeyBits(cipher);
  // Only RC4 and the three AES ids pass, and an AES flag beside an explicit RC4 id is refused
  // rather than guessed.
  if (aes_bits == 0 && cipher != kCipherRc4)
    return Unsupported(path, version, "cifra " + Hex(cipher));
  if (aes_flag && aes_bits == 0)
    return Unsupported(path, version, "sinalizador AES com a cifra RC4");
  if (aes_bits != 0) {
    // Unset means the cipher's own size; a mismatch such as 0x660F with 128 bits is refused.
    if (key_bits == 0) key_bits = aes_bits;
    if (key_bits != aes_bits)
      return Unsupported(
          path, version,
          "cifra " + Hex(cipher) + " com chave de " + std::to_string(key_bits) + " bits");
  } else {
    key_bits = Rc4KeyBits(key_bits, header);
    // RC4 keys are cut from a 20-byte SHA-1, so 40 to 160 bits in whole bytes are possible.
    if (key_bits < 40 || key_bits > 8 * kSha1Length || key_bits % 8 != 0)
      return Unsupported(path, version, "RC4 com chave de " + std::to_string(key_bits) + " bits");
  }

  // The verifier hash is encrypted on its own for RC4, padded to whole
  // blocks for AES.
  const size_t encrypted_hash_length = aes_bits != 0 ? 2 * kAesBlock : kSha1Length;
  // After the header come a 4-byte salt length, the 16-byte salt, the 16-byte encrypted verifier,
  // a 4-byte hash length and the encrypted hash. With a 32-byte header, the salt length is at 44,
  // the salt at 48, the hash length at 80 and the encrypted hash at 84, taking 20 bytes for RC4 or
  // 32 for AES.
  const size_t verifier = kHeader + header_length;
  const uint32_t salt_length = reader.U32LE(verifier);
  const auto salt = reader.Slice(verifier + 4, kVerifierSaltLength);
  const auto encrypted_verifier = reader.Slice(verifier + 4 + kVerifierSaltLength, kVerifierLength);
  const size_t hash_at = verifier + 4 + kVerifierSaltLength + kVerifierLength;
  const uint32_t verifier_hash_length = reader.U32LE(hash_at);
  const auto encrypted_hash = reader.Slice(hash_at + 4, encrypted_hash_length);
  // The hash length sets how many hash bytes are compared later, so it must be 1 to 20.
  if (!reader.ok() || salt_length != kVerifierSaltLength || verifier_hash_length == 0 ||
      verifier_hash_length > kSha1Length)
    return Damaged(path, "tem um verificador de senha truncado ou de tamanho inválido");
  *out = {aes_flag,      aes_bits, key_bits, salt, encrypted_verifier, verifier_hash_length,
          encrypted_hash};
  return Status::Ok();
}

Status OpenCryptoApi(const CryptoApiRecord& record, uint32_t database_key,
                     std::string_view password, const std::string& path,
                     std::shared_ptr<const PageCipher>* out) {
  const bool aes_flag = record.aes_flag;
  const uint32_t aes_bits = record.aes_bits;
  // RC4 records stop here when RC4 is not available, before any password work.
  if (aes_bits == 0 && !Rc4Available()) return Rc4Missing(path);

  const Secret password_bytes(PasswordBytes(password));
  // E.g. salt S and password "ab" hash S followed by 61 00 62 00.
  Secret password_hash(crypto::Digest(crypto::Hash::kSha1, {record.salt, password_bytes.bytes}));
  // The standard (AES-flagged) encryption hashes it 50,000 times more.
  if (!HashRounds(crypto::Hash::kSha1, aes_flag ? kStandardRounds : 0, &password_hash.bytes))
    return CryptoFailed("derivar a chave", path);

  std::shared_ptr<CryptoApiCipher> opened;
  if (aes_bits != 0) {
    opened =
        std::make_shared<CryptoApiAes>(std::move(password_hash), aes_bits, aes_flag, database_key);
  } else {
    opened =
        std::make_shared<CryptoApiRc4>(std::move(password_hash), record.key_bits, database_key);
  }
  // The verifier and its hash, decrypted as one run with block 0's key: the
  // verifier's SHA-1 starts the hash.
  Bytes check(record.encrypted_verifier.begin(), record.encrypted_verifier.end());
  check.insert(check.end(), record.encrypted_hash.begin(), record.encrypted_hash.end());
  // Block 0 is passed directly, not XORed with the database key, so the check does not depend on
  // database_key.
  if (!opened->Apply(0, false, check)) return CryptoFailed("verificar a senha", path);
  const Bytes expected =
      crypto::Digest(crypto::Hash::kSha1, {std::span(check).first(kVerifierLength)});
  if (expected.size() != kSha1Length ||
      !crypto::SameSecret(std::span(expected).first(record.verifier_hash_length),
                          std::span(check).subspan(kVerifierLength, record.verifier_hash_length)))
    return PasswordRefused(path, !password.empty());
  *out = std::move(opened);
  return Status::Ok();
}

// Attributes of the two elements of the agile descriptor that matter.
struct AgileDescriptor {
  std::map<std::string, std::string> key_data;
  std::map<std::string, std::string> password_key;
  bool has_key_data = false;
  bool has_password_key = false;
};

bool ParseDescriptor(std::span<const uint8_t> xml, AgileDescriptor* descriptor) {
  // Only the first keyData and the first password encryptedKey are kept; later matches are
  // ignored, and the result of ReadXmlElements is returned as is.
  return ReadXmlElements(xml, [descriptor](const XmlElement& element) {
    if (element.namespace_uri == "http://schemas.microsoft.com/office/2006/encryption" &&
        element.name == "keyData" && !descriptor->has_key_data) {
      descriptor->key_data = element.attributes;
      descriptor->has_key_data = true;
    } else if (element.namespace_uri ==
                   "http://schemas.microsoft.com/office/2006/keyEncryptor/password" &&
               element.name == "encryptedKey" && !descriptor->has_password_key) {
      descriptor->password_key = element.attributes;
      descriptor->has_password_key = true;
    }
  });
}

// The whole value must be unsigned decimal within uint32_t: "100000" passes, while "-1", "1e5", "
// 16", "" and a missing attribute fail.
bool Number(const std::map<std::string, std::string>& attributes, const char* name,
            uint32_t* value) {
  const auto found = attributes.find(name);
  if (found == attributes.end()) return false;
  const std::string& text = found->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// A missing attribute reads as empty, which every caller here then rejects.
std::string Attribute(const std::map<std::string, std::string>& attributes, const char* name) {
  const auto found = attributes.find(name);
  return found == attributes.end() ? std::string() : found->second;
}

// One cipher/hash pair of the descriptor, checked: AES-CBC and a hash.
struct AgileAlgorithms {
  crypto::Hash hash = crypto::Hash::kSha1;
  std::string hash_name;  // as the descriptor names it
  uint32_t key_bits = 0;
  uint32_t block_size = 0;
  Bytes salt;
};

Status FetchAlgorithms(const std::map<std::string, std::string>& attributes,
                       const std::string& element, const std::string& path, AgileAlgorithms* out) {
  const std::string cipher = Attribute(attributes, "cipherAlgorithm");
  const std::string chaining = Attribute(attributes, "cipherChaining");
  const std::string hash = Attribute(attributes, "hashAlgorithm");
  // key_bits, block_size and salt are written into out before they are checked; an empty salt
  // counts as damaged.
  if (!Number(attributes, "keyBits", &out->key_bits) ||
      !Number(attributes, "blockSize", &out->block_size) ||
      !crypto::DecodeBase64(Attribute(attributes, "saltValue"), &out->salt) || out->salt.empty())
    return Damaged(path, "traz um <" + element + "> sem keyBits, blockSize ou saltValue válidos");
  const bool known_hash =
      hash == "SHA1" || hash == "SHA256" || hash == "SHA384" || hash == "SHA512";
  // Only AES-CBC with 16-byte blocks and 128, 192 or 256-bit keys, paired with one of the four SHA
  // hashes, is accepted; anything else is reported by the names as written.
  const bool known_cipher = cipher == "AES" && chaining == "ChainingModeCBC" &&
                            out->block_size == 16 &&
                            (out->key_bits == 128 || out->key_bits == 192 || out->key_bits == 256);
  if (!known_hash || !known_cipher)
    return Unsupported(path, "4.4",
                       "ágil, " + cipher + " de " + std::to_string(out->key_bits) + " bits, " +
                           chaining + ", hash " + hash);
  out->hash_name = hash;
  // hash_name keeps the descriptor's spelling for Description.
  out->hash = hash == "SHA1"     ? crypto::Hash::kSha1
              : hash == "SHA256" ? crypto::Hash::kSha256
              : hash == "SHA384" ? crypto::Hash::kSha384
                                 : crypto::Hash::kSha512;
  return Status::Ok();
}

// AES-CBC over each page with the database's page key, the IV hashed from
// the keyData salt and the page's key bytes.
class AgileAes final : public PageCipher {
 public:
  AgileAes(AgileAlgorithms algorithms, Secret key, uint32_t database_key)
      : algorithms_(std::move(algorithms)), key_(std::move(key)), database_key_(database_key) {}

  bool Decrypt(uint32_t page, std::span<uint8_t> bytes) const override {
    return Apply(page, false, bytes);
  }
  bool Encrypt(uint32_t page, std::span<uint8_t> bytes) const override {
    return Apply(page, true, bytes);
  }
  std::string Description() const override {
    return "ágil, AES-" + std::to_string(algorithms_.key_bits) + " CBC, hash " +
           algorithms_.hash_name;
  }

 private:
  bool Apply(uint32_t page, bool encrypt, std::span<uint8_t> bytes) const {
    const auto block = LittleEndian(database_key_ ^ page);
    // IV = hash(keyData salt + four bytes of database_key XOR page); every accepted hash gives at
    // least 20 bytes, so the resize cuts it to 16 and the 0x36 pad is not reached.
    Bytes iv = crypto::Digest(algorithms_.hash, {algorithms_.salt, block});
    // An empty digest means the hash failed; block_size is 16, so pages must be whole AES blocks.
    if (iv.empty() || bytes.size() % algorithms_.block_size != 0) return false;
    iv = Resized(std::move(iv), algorithms_.block_size, 0x36);
    return crypto::Crypt(crypto::Cipher::kAesCbc, key_.bytes, iv, encrypt, bytes);
  }

  AgileAlgorithms algorithms_;
  Secret key_;
  uint32_t database_key_;
};

// An agile record's descriptor, checked and its algorithms fetched.
struct AgileRecord {
  // page holds keyData's algorithms, which encrypt the pages; password_key holds those of the
  // password's encryptedKey, which derive the key that unlocks the page key.
  AgileAlgorithms page, password_key;
  uint32_t spin_count = 0;
  Bytes encrypted_key, encrypted_input, encrypted_value;
};

Status ParseAgile(std::span<const uint8_t> record, const std::string& path, AgileRecord* out) {
  ByteReader reader(record);
  // The XML descriptor follows the reserved value, from offset 8 to the record's end.
  if (reader.U32LE(kAgileReserved) != 0x40 || !reader.ok())
    return Damaged(path, "não traz o valor reservado 0x40 da versão 4.4");
  AgileDescriptor descriptor;
  if (!ParseDescriptor(record.subspan(kAgileDescriptor), &descriptor) || !descriptor.has_key_data)
    return Damaged(path, "não traz um descritor XML legível");
  if (!descriptor.has_password_key)
    return Unsupported(path, "4.4", "ágil, sem chave protegida por senha");
  VORNEL_RETURN_IF_ERROR(FetchAlgorithms(descriptor.key_data, "keyData", path, &out->page));
  VORNEL_RETURN_IF_ERROR(
      FetchAlgorithms(descriptor.password_key, "p:encryptedKey", path, &out->password_key));
  uint32_t& spin_count = out->spin_count;
  Bytes& encrypted_key = out->encrypted_key;
  Bytes& encrypted_input = out->encrypted_input;
  Bytes& encrypted_value = out->encrypted_value;
  // spinCount is capped before any hashing, so a damaged record cannot ask for billions of rounds.
  // The three values must be whole 16-byte blocks, and the encrypted key must hold at least the
  // page key, e.g. 32 bytes for AES-256.
  if (!Number(descriptor.password_key, "spinCount", &spin_count) || spin_count > kMaxSpinCount ||
      !crypto::DecodeBase64(Attribute(descriptor.password_key, "encryptedKeyValue"),
                            &encrypted_key) ||
      !crypto::DecodeBase64(Attribute(descriptor.password_key, "encryptedVerifierHashInput"),
                            &encrypted_input) ||
      !crypto::DecodeBase64(Attribute(descriptor.password_key, "encryptedVerifierHashValue"),
                            &encrypted_value) ||
      encrypted_key.size() < out->page.key_bits / 8 || encrypted_key.size() % 16 != 0 ||
      encrypted_input.empty() || encrypted_input.size() % 16 != 0 || encrypted_value.empty() ||
      encrypted_value.size() % 16 != 0)
    return Damaged(path, "traz uma chave protegida por senha incompleta");
  return Status::Ok();
}

Status OpenAgile(AgileRecord record, uint32_t database_key, std::string_view password,
                 const std::string& path, std::shared_ptr<const PageCipher>* out) {
  const AgileAlgorithms& password_key = record.password_key;

  // H0 = hash(salt + password), Hn = hash(n - 1 + Hn-1), then one hash per
  // block key, cut or padded with 0x36 to the key size.
  const crypto::Hash hash = password_key.hash;
  const Secret password_bytes(PasswordBytes(password));
  Secret iterated(crypto::Digest(hash, {password_key.salt, password_bytes.bytes}));
  // A failed HashRounds leaves ok false, and the && below then skips every decryption.
  bool ok = HashRounds(hash, record.spin_count, &iterated.bytes);
  // E.g. SHA-1's 20 bytes for an AES-256 key gain twelve 0x36 bytes, and SHA-512's 64 for AES-128
  // are cut to 16; the IV is the password salt fitted to the block size the same way.
  auto decrypt = [&](std::span<const uint8_t> block_key, const Bytes& encrypted, Secret* plain) {
    Secret key(Resized(crypto::Digest(hash, {iterated.bytes, block_key}), password_key.key_bits / 8,
                       0x36));
    plain->bytes = encrypted;
    const Bytes iv = Resized(password_key.salt, password_key.block_size, 0x36);
    return crypto::Crypt(crypto::Cipher::kAesCbc, key.bytes, iv, false, plain->bytes);
  };
  Secret input, value, page_key;
  ok = ok && decrypt(kVerifierInputBlock, record.encrypted_input, &input) &&
       decrypt(kVerifierValueBlock, record.encrypted_value, &value) &&
       decrypt(kKeyValueBlock, record.encrypted_key, &page_key);
  if (!ok) return CryptoFailed("derivar a chave", path);
  // The decrypted input is cut to the salt's length before it is hashed, e.g. a 16-byte salt keeps
  // 16 bytes.
  input.bytes.resize(std::min(input.bytes.size(), password_key.salt.size()));
  const Bytes expected = crypto::Digest(hash, {input.bytes});
  // The decrypted value is whole blocks, e.g. 32 bytes for a 20-byte SHA-1, so only its first
  // digest-length bytes are compared.
  if (expected.empty() || value.bytes.size() < expected.size() ||
      !crypto::SameSecret(expected, std::span(value.bytes).first(expected.size())))
    return PasswordRefused(path, !password.empty());
  // Block padding is dropped by keeping key_bits / 8 bytes; ParseAgile made sure that many were
  // decrypted.
  page_key.bytes.resize(record.page.key_bits / 8);
  *out = std::make_shared<AgileAes>(std::move(record.page), std::move(page_key), database_key);
  return Status::Ok();
}

// The record's version and its parsed fields: CryptoAPI or agile.
struct OfficeRecord {
  std::string version;
  bool agile = false;
  CryptoApiRecord crypto_api;
  AgileRecord agile_record;
};

Status ParseRecord(std::span<const uint8_t> page0, const std::string& path, OfficeRecord* out) {
  ByteReader page(page0);
  // All four reads come before one check of both readers, so a record past the page's end or too
  // short for its version is damaged.
  const uint16_t length = page.U16LE(kRecordLength);
  const auto record = page.Slice(kRecord, length);
  ByteReader reader(record);
  const uint16_t major = reader.U16LE(0);
  const uint16_t minor = reader.U16LE(2);
  if (!page.ok() || !reader.ok())
    return Damaged(
        path, "está vazio ou ultrapassa o fim da página (" + std::to_string(length) + " bytes)");
  out->version = std::to_string(major) + "." + std::to_string(minor);
  // 4.4 is agile and 2.2, 3.2 and 4.2 are CryptoAPI; 3.3, 4.3, 1.1 and any other version are
  // refused with the version named.
  out->agile = major == 4 && minor == 4;
  if (out->agile) return ParseAgile(record, path, &out->agile_record);
  if ((major == 2 || major == 3 || major == 4) && minor == 2)
    return ParseCryptoApi(record, out->version, path, &out->crypto_api);
  if ((major == 3 || major == 4) && minor == 3)
    return Unsupported(path, out->version, "extensível");
  if (major == 1 && minor == 1) return Unsupported(path, out->version, "RC4 sem CryptoAPI");
  return Unsupported(path, out->version, "desconhecida");
}

}  // namespace

// Parses only to tell whether the record can be handled; no password is needed and the fields are
// dropped.
Status ParseOfficeEncryptionRecord(std::span<const uint8_t> page, const std::string& path) {
  OfficeRecord record;
  return ParseRecord(page, path, &record);
}

Status OpenOfficePageCipher(const DatabaseHeader& header, std::string_view password,
                            const std::string& path, std::shared_ptr<const PageCipher>* out) {
  OfficeRecord record;
  // The record is parsed again from the header's raw first page, so each call stands alone.
  VORNEL_RETURN_IF_ERROR(ParseRecord(header.raw_page, path, &record));
  if (record.agile)
    return OpenAgile(std::move(record.agile_record), header.database_key, password, path, out);
  return OpenCryptoApi(record.crypto_api, header.database_key, password, path, out);
}

}  // namespace vornel::engine
