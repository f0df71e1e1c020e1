#include "engine/format/header_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/crypto/rc4.h"
#include "engine/format/text.h"
#include "engine/util/byte_reader.h"

namespace vornel::engine {
namespace {

constexpr std::array<uint8_t, 4> kHeaderMaskKey = {0xC7, 0xDA, 0x39, 0x6B};
constexpr size_t kMaskStart = 0x18;
constexpr size_t kVersionOffset = 0x14;
constexpr size_t kJet3SortOrder = 0x3A;
constexpr size_t kCodePage = 0x3C;
constexpr size_t kDatabaseKey = 0x3E;
constexpr size_t kPassword = 0x42;
constexpr size_t kJet4SortOrder = 0x6E;
constexpr size_t kCreationDate = 0x72;
constexpr size_t kOfficeEncryptionInfo = 0x299;

size_t MaskLength(JetVersion version) { return version == JetVersion::kJet3 ? 126 : 128; }
size_t PasswordLength(JetVersion version) { return version == JetVersion::kJet3 ? 20 : 40; }

// The 4 bytes Jet 4/ACE XOR over the stored password: the integer part of the
// creation date, little-endian.
std::array<uint8_t, 4> PasswordMask(const DatabaseHeader& header) {
  std::array<uint8_t, 4> mask{};
  if (header.version == JetVersion::kJet3) return mask;
  const double date = header.creation_date;
  int32_t whole = 0;
  if (std::isfinite(date) && date > -2147483648.0 && date < 2147483648.0)
    whole = static_cast<int32_t>(date);
  const uint32_t bits = static_cast<uint32_t>(whole);
  for (size_t i = 0; i < 4; ++i) mask[i] = static_cast<uint8_t>(bits >> (8 * i));
  return mask;
}

std::vector<uint8_t> StoredPasswordBytes(const DatabaseHeader& header) {
  const size_t length = PasswordLength(header.version);
  std::vector<uint8_t> bytes(header.unmasked_page.begin() + kPassword,
                             header.unmasked_page.begin() + kPassword + length);
  const auto mask = PasswordMask(header);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= mask[i % 4];
  return bytes;
}

}  // namespace

std::string DatabaseHeader::VersionName() const {
  switch (version_byte) {
    case 0: return "Jet 3";
    case 1: return "Jet 4";
    case 2: return "ACE 2007";
    case 3: return "ACE 2010";
    case 5: return "ACE 2016";
    case 6: return "ACE 2019";
    default: return "ACE (versão " + std::to_string(version_byte) + ")";
  }
}

bool ToggleHeaderMask(std::span<uint8_t> page, JetVersion version) {
  const size_t length = MaskLength(version);
  if (page.size() < kMaskStart + length) return true;
  return Rc4Apply(kHeaderMaskKey, page.subspan(kMaskStart, length));
}

Status ParseHeaderPage(std::span<const uint8_t> page, const std::string& path, DatabaseHeader* out,
                       bool repair_signature) {
  ByteReader raw(page);
  static constexpr char kJetMagic[] = "Standard Jet DB";
  static constexpr char kAceMagic[] = "Standard ACE DB";
  constexpr size_t kMagicOffset = 4;
  const auto magic = raw.Slice(kMagicOffset, 16);
  // Bytes of the signature (the leading 0 and the 16 magic bytes) that
  // differ from `expected`.
  auto differing = [&](const char* expected) {
    size_t count = raw.U8(0) != 0;
    for (size_t i = 0; i < 16; ++i) count += magic[i] != static_cast<uint8_t>(expected[i]);
    return count;
  };
  bool ace_magic = raw.ok() && differing(kAceMagic) == 0;
  const bool whole = ace_magic || (raw.ok() && differing(kJetMagic) == 0);
  bool signature_repaired = false;
  if (!whole && repair_signature && raw.ok() && raw.U8(kVersionOffset) <= 6) {
    // One or two damaged bytes: the version byte says which signature.
    ace_magic = raw.U8(kVersionOffset) >= 2;
    signature_repaired = differing(ace_magic ? kAceMagic : kJetMagic) <= 2;
  }
  if (!whole && !signature_repaired) {
    return Status::Corruption("O arquivo \"" + path +
                              "\" não é um banco de dados do Access (a página 0 não traz a "
                              "assinatura \"Standard Jet DB\" nem \"Standard ACE DB\").");
  }
  DatabaseHeader header;
  header.signature_repaired = signature_repaired;
  header.version_byte = raw.U8(kVersionOffset);
  switch (header.version_byte) {
    case 0: header.version = JetVersion::kJet3; break;
    case 1: header.version = JetVersion::kJet4; break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: header.version = JetVersion::kAce; break;
    default:
      return Status::NotSupported("O arquivo \"" + path +
                                  "\" usa uma versão desconhecida do "
                                  "formato (byte de versão " +
                                  std::to_string(header.version_byte) + " no deslocamento 0x14).");
  }
  if (ace_magic != (header.version == JetVersion::kAce)) {
    return Status::Corruption("O arquivo \"" + path +
                              "\" tem a assinatura e o byte de versão "
                              "(deslocamento 0x14) em desacordo.");
  }
  header.page_size = header.version == JetVersion::kJet3 ? 2048 : 4096;
  if (page.size() < header.page_size) {
    return Status::Corruption("O arquivo \"" + path + "\" termina antes do fim da página 0 (" +
                              std::to_string(page.size()) + " bytes).");
  }
  header.raw_page.assign(page.begin(), page.begin() + header.page_size);
  if (signature_repaired) {
    header.raw_page[0] = 0;
    std::memcpy(header.raw_page.data() + kMagicOffset, ace_magic ? kAceMagic : kJetMagic, 16);
  }
  header.unmasked_page = header.raw_page;
  if (!ToggleHeaderMask(header.unmasked_page, header.version)) return Rc4Missing(path);

  ByteReader clear(header.unmasked_page);
  header.code_page = clear.U16LE(kCodePage);
  header.database_key = clear.U32LE(kDatabaseKey);
  if (header.version == JetVersion::kJet3) {
    header.sort_order_lcid = clear.U16LE(kJet3SortOrder);
  } else {
    header.sort_order_lcid = clear.U16LE(kJet4SortOrder);
    header.sort_order_version = clear.U8(kJet4SortOrder + 3);
    header.creation_date = clear.F64LE(kCreationDate);
  }
  if (header.version == JetVersion::kAce && header.database_key != 0) {
    header.office_encrypted = true;
    header.office_encryption_major = clear.U16LE(kOfficeEncryptionInfo + 2);
    header.office_encryption_minor = clear.U16LE(kOfficeEncryptionInfo + 4);
  }
  const std::vector<uint8_t> password = StoredPasswordBytes(header);
  header.password_set = !header.office_encrypted && std::any_of(password.begin(), password.end(),
                                                                [](uint8_t b) { return b != 0; });
  *out = std::move(header);
  return Status::Ok();
}

std::string StoredPassword(const DatabaseHeader& header) {
  std::vector<uint8_t> bytes = StoredPasswordBytes(header);
  if (header.version == JetVersion::kJet3) {
    size_t length = 0;
    while (length < bytes.size() && bytes[length] != 0) ++length;
    return DecodeCodePageText(std::span(bytes).first(length), header.code_page);
  }
  size_t length = 0;
  while (length + 1 < bytes.size() && (bytes[length] != 0 || bytes[length + 1] != 0)) length += 2;
  return Utf16LeToUtf8(std::span(bytes).first(length));
}

Status CheckPassword(const DatabaseHeader& header, std::string_view password,
                     const std::string& path) {
  if (!header.password_set) return Status::Ok();
  if (StoredPassword(header) == password) return Status::Ok();
  return PasswordRefused(path, !password.empty());
}

Status PasswordRefused(const std::string& path, bool given) {
  return Status::InvalidArgument(
      ErrorNumber::kNotValidPassword,
      given ? "A senha informada não abre o banco de dados \"" + path + "\"."
            : "O banco de dados \"" + path +
                  "\" é protegido por senha; informe a senha para abri-lo.");
}

}  // namespace vornel::engine
