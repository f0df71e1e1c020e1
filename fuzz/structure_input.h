// The input of the structure fuzzers (one on-disk parser each): small byte
// strings laid out so that a real structure taken from a database, and the
// pages it points at, make a seed (make_seeds.cpp writes them).
//
//   field          size           meaning
//   version        1              0 Jet 3, 1 Jet 4, 2 ACE (taken modulo 3)
//   parts          2 + n each     the target's variable parts, each after its
//                                 2-byte little-endian length
//   pages          2 + page size  then, to the end: a 2-byte page number and
//                                 that page's bytes (an incomplete last page
//                                 is left out)
//
// The pages make a PageSource as a file would: it holds the pages up to the
// highest number given, those not given read as zeros (a zeroed page).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/format/format.h"
#include "engine/format/page_source.h"
#include "engine/util/byte_reader.h"
#include "engine/util/status.h"

namespace vornel::fuzz {

inline constexpr size_t kVersionSize = 1;
inline constexpr size_t kPartLengthSize = 2;
inline constexpr size_t kPageNumberSize = 2;

// The path the parsers name in their messages.
inline const std::string kInputPath = "fuzz-input";

// Reads the input's fields in order; a field that does not fit reads empty
// and leaves ok() false.
class StructureInput {
 public:
  StructureInput(const uint8_t* data, size_t size) : cursor_({data, size}) {
    version_ = static_cast<engine::JetVersion>(cursor_.U8() % 3);
  }

  bool ok() const { return cursor_.ok(); }
  engine::JetVersion version() const { return version_; }
  const engine::Format& format() const { return engine::Format::For(version_); }

  uint16_t U16() { return cursor_.U16LE(); }
  uint32_t U32() { return cursor_.U32LE(); }
  std::span<const uint8_t> Part() { return cursor_.Bytes(cursor_.U16LE()); }
  // Everything not read yet.
  std::span<const uint8_t> Rest() { return cursor_.Bytes(cursor_.size() - cursor_.offset()); }

 private:
  engine::ByteCursor cursor_;
  engine::JetVersion version_;
};

// The pages section of an input as a database's pages.
class InputPages : public engine::PageSource {
 public:
  InputPages(engine::JetVersion version, std::span<const uint8_t> section)
      : version_(version), page_size_(engine::Format::For(version).page_size) {
    engine::ByteCursor cursor(section);
    while (cursor.Has(kPageNumberSize + page_size_)) {
      const uint16_t number = cursor.U16LE();
      const auto bytes = cursor.Bytes(page_size_);
      pages_[number].assign(bytes.begin(), bytes.end());
      page_count_ = std::max<uint32_t>(page_count_, number + 1u);
    }
  }

  const std::string& path() const override { return kInputPath; }
  engine::JetVersion version() const override { return version_; }
  uint32_t page_size() const override { return page_size_; }
  uint32_t page_count() const override { return page_count_; }
  engine::Status ReadPage(uint32_t page, std::vector<uint8_t>* out) const override {
    if (page >= page_count_)
      return engine::Status::Damaged(kInputPath, page, "fica depois do fim do arquivo");
    const auto found = pages_.find(page);
    if (found == pages_.end())
      out->assign(page_size_, 0);
    else
      *out = found->second;
    return engine::Status::Ok();
  }

 private:
  engine::JetVersion version_;
  uint32_t page_size_;
  uint32_t page_count_ = 0;
  std::map<uint32_t, std::vector<uint8_t>> pages_;
};

// Writes inputs in the layout above (for seeds).
class StructureInputWriter {
 public:
  explicit StructureInputWriter(engine::JetVersion version)
      : page_size_(engine::Format::For(version).page_size), bytes_{static_cast<uint8_t>(version)} {}

  StructureInputWriter& U16(uint16_t value) {
    bytes_.push_back(static_cast<uint8_t>(value));
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
    return *this;
  }
  StructureInputWriter& U32(uint32_t value) { return U16(value & 0xFFFF).U16(value >> 16); }
  StructureInputWriter& Bytes(std::span<const uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // False when the part is too long for its length field.
  bool Part(std::span<const uint8_t> bytes) {
    if (bytes.size() > 0xFFFF) return false;
    U16(static_cast<uint16_t>(bytes.size())).Bytes(bytes);
    return true;
  }
  // False when the page number does not fit its field or `bytes` are not a
  // whole page (one that did not read).
  bool Page(uint32_t number, std::span<const uint8_t> bytes) {
    if (number > 0xFFFF || bytes.size() != page_size_) return false;
    U16(static_cast<uint16_t>(number)).Bytes(bytes);
    return true;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  uint32_t page_size_;
  std::vector<uint8_t> bytes_;
};

}  // namespace vornel::fuzz
