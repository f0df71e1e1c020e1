/*
 * Parses a property blob into PropertyBlocks. BlobParser checks the four-byte signature, then
 * walks length-prefixed chunks. Name-pool chunks append to a list of names, and every other chunk
 * becomes one block whose entries refer to those names by index. Each entry's value is decoded by
 * its type while the raw bytes are kept too, and every length is checked against the enclosing
 * chunk before it is used.
 */
#include "engine/format/lv_prop.h"

#include <cstring>

#include "engine/format/text.h"
#include "engine/util/byte_reader.h"

namespace vornel::engine {
namespace {

// Chunk header: 4-byte length and 2-byte type.
constexpr size_t kChunkHeader = 6;
// Entry header: 2-byte length, DDL flag, type byte, 2-byte name index, 2-byte value length.
constexpr size_t kEntryHeader = 8;
constexpr uint16_t kNamePoolChunk = 0x80;

class BlobParser {
 public:
  BlobParser(std::span<const uint8_t> blob, JetVersion version, uint16_t code_page,
             const std::string& path)
      : reader_(blob), version_(version), code_page_(code_page), path_(path) {}

  Status Damaged(size_t offset, const std::string& what) const {
    return Status::Damaged(path_, std::nullopt, std::nullopt,
                           "bloco de propriedades com " + what + " (deslocamento " +
                               std::to_string(offset) + " de " + std::to_string(reader_.size()) +
                               " bytes)");
  }

  std::string Name(std::span<const uint8_t> bytes) const {
    return DecodeText(version_, bytes, code_page_);
  }

  Status Parse(std::vector<PropertyBlock>* out) {
    const auto magic = reader_.Slice(0, 4);
    // Each literal is four bytes with its terminating zero, so the whole signature field is
    // compared.
    if (!reader_.ok() ||
        (std::memcmp(magic.data(), "MR2", 4) != 0 && std::memcmp(magic.data(), "KKD", 4) != 0)) {
      return Damaged(0, "assinatura desconhecida");
    }
    std::vector<std::string> names;
    size_t pos = 4;
    while (pos < reader_.size()) {
      if (!reader_.Contains(pos, kChunkHeader)) return Damaged(pos, "um trecho incompleto");
      const uint32_t length = reader_.U32LE(pos);
      const uint16_t type = reader_.U16LE(pos + 4);
      // A length below the 6-byte header is refused; a length of 0 would also leave pos unchanged
      // and loop forever.
      if (length < kChunkHeader || !reader_.Contains(pos, length)) {
        return Damaged(pos, "um trecho de tamanho inválido " + std::to_string(length));
      }
      const size_t body = pos + kChunkHeader;
      const size_t end = pos + length;
      // Names accumulate across pool chunks in order, so a block can only use names from pools
      // placed before it. A block ahead of every pool finds an empty list, and any entry in it is
      // damage.
      if (type == kNamePoolChunk) {
        VORNEL_RETURN_IF_ERROR(ParseNames(body, end, &names));
      } else {
        PropertyBlock block;
        block.chunk_type = type;
        VORNEL_RETURN_IF_ERROR(ParseBlock(body, end, names, &block));
        out->push_back(std::move(block));
      }
      pos = end;
    }
    return Status::Ok();
  }

 private:
  Status ParseNames(size_t pos, size_t end, std::vector<std::string>* names) {
    while (pos < end) {
      if (pos + 2 > end) return Damaged(pos, "um nome incompleto");
      const size_t length = reader_.U16LE(pos);
      if (pos + 2 + length > end) return Damaged(pos, "um nome maior que o trecho");
      names->push_back(Name(reader_.Slice(pos + 2, length)));
      pos += 2 + length;
    }
    return Status::Ok();
  }

  Status ParseBlock(size_t pos, size_t end, const std::vector<std::string>& names,
                    PropertyBlock* block) {
    if (pos + 6 > end) return Damaged(pos, "um bloco sem nome");
    const size_t name_part = reader_.U32LE(pos);
    const size_t name_length = reader_.U16LE(pos + 4);
    // The name part counts its own 4-byte length and the 2-byte name length, so it must cover at
    // least 6 bytes plus the name; any bytes beyond the name are skipped.
    if (name_part < 6 + name_length || pos + name_part > end) {
      return Damaged(pos, "um nome de bloco de tamanho inválido");
    }
    block->name = Name(reader_.Slice(pos + 6, name_length));
    pos += name_part;
    while (pos < end) {
      if (pos + kEntryHeader > end) return Damaged(pos, "uma propriedade incompleta");
      const size_t entry_length = reader_.U16LE(pos);
      const uint16_t name_index = reader_.U16LE(pos + 4);
      const size_t value_length = reader_.U16LE(pos + 6);
      // Since the entry length covers at least its 8-byte header, pos always advances; bytes past
      // the value inside the entry are skipped.
      if (entry_length < kEntryHeader + value_length || pos + entry_length > end) {
        return Damaged(pos, "uma propriedade de tamanho inválido");
      }
      if (name_index >= names.size()) {
        return Damaged(pos + 4, "o nome de propriedade " + std::to_string(name_index) +
                                    " fora da lista de " + std::to_string(names.size()));
      }
      Property property;
      property.name = names[name_index];
      property.ddl = reader_.U8(pos + 2) != 0;
      const auto type = static_cast<ColumnType>(reader_.U8(pos + 3));
      const auto value = reader_.Slice(pos + kEntryHeader, value_length);
      property.raw.assign(value.begin(), value.end());
      // DecodeInlineValue is given the type byte as it stands; when it reports failure, the value
      // becomes a non-null binary of the stored bytes.
      if (!DecodeInlineValue(type, value, version_, code_page_, &property.value)) {
        property.value.type = ColumnType::kBinary;  // too short for its type: keep the bytes
        property.value.null = false;
        property.value.bytes = property.raw;
      }
      block->properties.push_back(std::move(property));
      pos += entry_length;
    }
    return Status::Ok();
  }

  ByteReader reader_;
  JetVersion version_;
  uint16_t code_page_;
  // Held by reference, so the parser must not outlive the caller's path string.
  const std::string& path_;
};

}  // namespace

Status ParsePropertyBlob(std::span<const uint8_t> blob, JetVersion version, uint16_t code_page,
                         const std::string& path, std::vector<PropertyBlock>* out) {
  // On failure, *out keeps the blocks parsed before the damage.
  out->clear();
  return BlobParser(blob, version, code_page, path).Parse(out);
}

Status CheckPropertyBlob(std::span<const uint8_t> blob, JetVersion version, uint16_t code_page,
                         const std::string& path) {
  // Returning here skips the signature check, which an empty blob would fail.
  if (blob.empty()) return Status::Ok();
  std::vector<PropertyBlock> blocks;
  return ParsePropertyBlob(blob, version, code_page, path, &blocks);
}

}  // namespace vornel::engine
