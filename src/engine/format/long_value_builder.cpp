#include "engine/format/long_value_builder.h"

#include <algorithm>
#include <array>

#include "engine/format/long_value.h"
#include "engine/util/byte_builder.h"

namespace vornel::engine {
LongValueWriter::LongValueWriter(const Format& format, PageSink& out)
    : out_(out), rows_(format, out, kLongValueOwner), chain_page_(format) {}

Status LongValueWriter::Write(std::span<const uint8_t> data, std::span<uint8_t> header) {
  if (header.size() != kLongValueHeaderSize || data.size() > kLongValueLengthMask)
    return Status::InvalidArgument(
        ErrorNumber::kNone, "Valor longo inválido ao gravar \"" + out_.destination() + "\".");
  std::fill(header.begin(), header.end(), 0);
  const uint32_t length = static_cast<uint32_t>(data.size());
  RowPointer first;
  if (data.size() <= rows_.max_row_length()) {
    VORNEL_RETURN_IF_ERROR(rows_.Add(data, &first));
    PutU32LE(header, 0, length | kLongValueSingleRowFlag);
    PutU32LE(header, 4, first.ToU32());
    return Status::Ok();
  }

  // A chain: full rows on pages of their own, the remainder on the shared
  // page. Their places are fixed before anything is written, so each row
  // can name the next.
  const size_t chunk = rows_.max_row_length() - kLongValueNextPointerSize;
  const size_t full_rows = (data.size() - 1) / chunk;  // the remainder is never empty
  const size_t remainder = data.size() - full_rows * chunk;
  std::vector<uint32_t> pages(full_rows);
  for (uint32_t& page : pages) VORNEL_RETURN_IF_ERROR(AllocateRowPage(out_, &page));
  RowPointer last;
  VORNEL_RETURN_IF_ERROR(rows_.NextLocation(kLongValueNextPointerSize + remainder, &last));

  // Each row: the pointer to the next, then its piece of the value.
  std::array<uint8_t, kLongValueNextPointerSize> next_pointer;
  for (size_t i = 0; i < full_rows; ++i) {
    const RowPointer next = i + 1 < full_rows ? RowPointer{pages[i + 1], 0} : last;
    PutU32LE(next_pointer, 0, next.ToU32());
    chain_page_.Reset(kLongValueOwner);
    chain_page_.AddRow(next_pointer, data.subspan(i * chunk, chunk));
    VORNEL_RETURN_IF_ERROR(out_.WritePage(pages[i], chain_page_.page()));
    chain_pages_.push_back(pages[i]);
  }
  PutU32LE(next_pointer, 0, 0);
  RowPointer placed;
  VORNEL_RETURN_IF_ERROR(rows_.Add(next_pointer, &placed, data.subspan(full_rows * chunk)));
  PutU32LE(header, 0, length);
  PutU32LE(header, 4, (full_rows > 0 ? RowPointer{pages[0], 0} : placed).ToU32());
  return Status::Ok();
}

Status LongValueWriter::Finish() { return rows_.Finish(); }

std::vector<uint32_t> LongValueWriter::pages() const {
  std::vector<uint32_t> all = rows_.pages();
  all.insert(all.end(), chain_pages_.begin(), chain_pages_.end());
  std::sort(all.begin(), all.end());
  return all;
}

}  // namespace vornel::engine
