/*
 * Builds data pages in memory and sends them to a PageSink. DataPageBuilder packs rows downward
 * from the end of the page and updates the header's row count and free space after each AddRow.
 * RowPageWriter wraps one builder: it allocates a page number when a page opens, and writes the
 * page when the next row does not fit or when Finish is called. The last page therefore reaches
 * the sink only through Finish. Page numbers at or past kRowPointerPages are refused.
 */
#include "engine/format/data_page_builder.h"

#include <cassert>
#include <cstring>

#include "engine/util/byte_builder.h"

namespace vornel::engine {

DataPageBuilder::DataPageBuilder(const Format& format)
    : page_size_(format.page_size),
      row_count_offset_(format.data_row_count_offset),
      offset_table_(format.data_offset_table),
      empty_free_space_(format.page_size - format.data_offset_table) {
  // Leaves a valid empty page with owner 0 even before the first Reset by the caller.
  Reset(0);
}

void DataPageBuilder::Reset(uint32_t owner) {
  page_.assign(page_size_, 0);
  page_[0] = static_cast<uint8_t>(PageType::kData);
  page_[kDataPageMarkerOffset] = kDataPageMarker;
  PutU32LE(page_, kDataPageOwnerOffset, owner);
  row_count_ = 0;
  free_space_ = empty_free_space_;
  rows_start_ = page_size_;
  PutU16LE(page_, kDataPageFreeSpaceOffset, free_space_);
}

bool DataPageBuilder::Fits(size_t length) const {
  return row_count_ < kMaxRows && length + kRowOffsetEntrySize <= free_space_;
}

uint8_t DataPageBuilder::AddRow(std::span<const uint8_t> row, std::span<const uint8_t> tail) {
  const size_t length = row.size() + tail.size();
  assert(Fits(length));
  // Example: on a 4096-byte page, a first row of 100 bytes starts at 3996, and the next one ends
  // there.
  rows_start_ -= static_cast<uint32_t>(length);
  if (!row.empty()) std::memcpy(page_.data() + rows_start_, row.data(), row.size());
  if (!tail.empty()) std::memcpy(page_.data() + rows_start_ + row.size(), tail.data(), tail.size());
  // The entry holds the plain offset, with no deleted or overflow flag.
  PutU16LE(page_, offset_table_ + kRowOffsetEntrySize * row_count_, rows_start_);
  uint8_t number = static_cast<uint8_t>(row_count_);
  ++row_count_;
  free_space_ -= static_cast<uint32_t>(length) + kRowOffsetEntrySize;
  PutU16LE(page_, row_count_offset_, row_count_);
  PutU16LE(page_, kDataPageFreeSpaceOffset, free_space_);
  return number;
}

Status AllocateRowPage(PageSink& out, uint32_t* page) {
  *page = out.AllocatePage();
  // The check runs after allocation, on the number the sink handed out.
  if (*page < kRowPointerPages) return Status::Ok();
  return Status::NotSupported("A cópia compactada \"" + out.destination() +
                              "\" precisaria de mais de " + std::to_string(kRowPointerPages) +
                              " páginas, o máximo que um ponteiro "
                              "de linha do formato alcança; nada foi gravado.");
}

RowPageWriter::RowPageWriter(const Format& format, PageSink& out, uint32_t owner)
    : out_(out), owner_(owner), page_(format) {}

Status RowPageWriter::NextLocation(size_t length, RowPointer* where) {
  // Checked first, so a row that can never fit neither writes nor opens a page.
  if (length > page_.max_row_length())
    return Status::InvalidArgument(
        ErrorNumber::kNone,
        "Linha longa demais para uma página ao gravar \"" + out_.destination() + "\".");
  // The full page is written before a fresh one is allocated.
  if (open_ && !page_.Fits(length)) VORNEL_RETURN_IF_ERROR(Finish());
  if (!open_) {
    page_.Reset(owner_);
    VORNEL_RETURN_IF_ERROR(AllocateRowPage(out_, &page_number_));
    open_ = true;
  }
  *where = RowPointer{page_number_, static_cast<uint8_t>(page_.row_count())};
  return Status::Ok();
}

Status RowPageWriter::Add(std::span<const uint8_t> row, RowPointer* where,
                          std::span<const uint8_t> tail) {
  VORNEL_RETURN_IF_ERROR(NextLocation(row.size() + tail.size(), where));
  page_.AddRow(row, tail);
  return Status::Ok();
}

Status RowPageWriter::Finish() {
  if (!open_) return Status::Ok();
  open_ = false;
  pages_.push_back(page_number_);
  return out_.WritePage(page_number_, page_.page());
}

}  // namespace vornel::engine
