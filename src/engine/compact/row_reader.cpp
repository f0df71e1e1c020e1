/*
 * Reads rows from one owner's data pages, keeping one parsed page at a time, and counts the
 * undeleted rows of each owned page it loads in ListedRows. Read follows overflow rows to their
 * target and reports missing, foreign or deleted slots as not live. ReadStored reads a slot as
 * stored, with no overflow or owner check.
 */
#include "engine/compact/row_reader.h"

#include <string>

namespace vornel::engine {

void ListedRows::Note(const DataPage& page) {
  // The per-page counts are allocated on the first page noted, sized page_count_, and pages never
  // noted stay kUnknown.
  if (counts_.empty()) counts_.assign(page_count_, kUnknown);  // most tables never need it
  uint16_t count = 0;
  for (size_t row = 0; row < page.row_count(); ++row) count += !page.slot(row).deleted();
  counts_[page.page_number()] = count;
}

Status RowReader::Read(RowPointer where, std::vector<uint8_t>* row, bool* live) {
  *live = false;
  VORNEL_RETURN_IF_ERROR(Load(where.page));
  // A row on a page owned by another table, or past the page's rows, is reported as not live
  // rather than as damage.
  if (page_.owner() != owner_ || where.row >= page_.row_count()) return Status::Ok();
  if (page_.slot(where.row).deleted()) return Status::Ok();
  if (page_.slot(where.row).unreadable) return page_.UnreadableRow(where.row, db_.path());
  std::span<const uint8_t> bytes = page_.row_bytes(where.row);
  if (page_.slot(where.row).overflow()) {
    RowPointer target;
    VORNEL_RETURN_IF_ERROR(
        FollowOverflowRow(db_, page_, where.row, &target_buffer_, &target_page_, &target));
    bytes = target_page_.row_bytes(target.row);
  }
  row->assign(bytes.begin(), bytes.end());
  *live = true;
  db_.RowRead();
  return Status::Ok();
}

Status RowReader::ReadStored(RowPointer at, std::vector<uint8_t>* row) {
  VORNEL_RETURN_IF_ERROR(Load(at.page));
  if (at.row >= page_.row_count())
    return Status::Damaged(db_.path(), at.page, "falta a linha " + std::to_string(at.row));
  if (page_.slot(at.row).unreadable) return page_.UnreadableRow(at.row, db_.path());
  auto bytes = page_.row_bytes(at.row);
  row->assign(bytes.begin(), bytes.end());
  return Status::Ok();
}

Status RowReader::Load(uint32_t page) {
  // A repeated page is not read again, and loaded_ is cleared first so that a failed read leaves
  // no stale page behind.
  if (loaded_ && page_number_ == page) return Status::Ok();
  loaded_ = false;
  VORNEL_RETURN_IF_ERROR(db_.pages().ReadPage(page, &buffer_));
  VORNEL_RETURN_IF_ERROR(
      DataPage::Parse(db_.format(), buffer_, page, db_.path(), &page_, keep_bad_slots_));
  page_number_ = page;
  loaded_ = true;
  if (page_.owner() == owner_) listed_.Note(page_);
  return Status::Ok();
}

}  // namespace vornel::engine
