/*
 * Parses a data page's offset table into row slots, and one row into its null mask and
 * variable-column offsets, checking each offset against the page or row before anything is read
 * through it. DataPage::Parse walks the offset table in order and gives each row, as its end, the
 * start of the row before it. RowView::Parse reads a row's trailer from its end backwards.
 * RowView::Field then hands out a column's bytes from the fixed area or from a variable slot. Both
 * views keep spans into the caller's bytes, and RowView also keeps a pointer to the path, so these
 * must outlive the views.
 */
#include "engine/format/data_page.h"

#include "engine/format/table_definition.h"
#include "engine/util/byte_reader.h"

namespace vornel::engine {
namespace {

// Damage inside row `where`: the row number leads the clause.
Status RowDamaged(const std::string& path, RowPointer where, const std::string& what) {
  return Status::Damaged(path, where.page, "linha " + std::to_string(where.row) + ": " + what);
}

}  // namespace

Status DataPage::Parse(const Format& format, std::span<const uint8_t> page, uint32_t page_number,
                       const std::string& path, DataPage* out, bool keep_bad_slots) {
  ByteReader reader(page);
  if (page.size() != format.page_size || reader.U8(0) != static_cast<uint8_t>(PageType::kData)) {
    return Status::Damaged(
        path, page_number, 0,
        "deveria ser uma página de dados (tipo 1) e traz o tipo " + std::to_string(reader.U8(0)));
  }
  DataPage result;
  result.page_ = page;
  result.page_number_ = page_number;
  result.free_space_ = reader.U16LE(kDataPageFreeSpaceOffset);
  result.owner_ = reader.U32LE(kDataPageOwnerOffset);
  result.offset_table_ = format.data_offset_table;
  const uint16_t rows = reader.U16LE(format.data_row_count_offset);
  // The first byte past the offset table; no row may start below it. Example: table at 0x0E with 3
  // rows gives 0x14.
  const size_t table_end = format.data_offset_table + 2 * static_cast<size_t>(rows);
  if (table_end > page.size()) {
    return Status::Damaged(
        path, page_number, format.data_row_count_offset,
        "a contagem de linhas (" + std::to_string(rows) + ") não cabe na página");
  }
  result.slots_.resize(rows);
  // Starts at the page size so that row 0 ends at the end of the page.
  uint16_t previous_start = static_cast<uint16_t>(page.size());
  bool end_unknown = false;  // the last live offset was out of place
  for (size_t i = 0; i < rows; ++i) {
    RowSlot& slot = result.slots_[i];
    const size_t entry = format.data_offset_table + 2 * i;
    slot.raw = reader.U16LE(entry);
    slot.start = slot.raw & kRowOffsetMask;
    slot.end = previous_start;
    // A start inside the offset table, or past the start of the previous row, would overlap other
    // bytes. A deleted slot with such an offset is only emptied and never fails the page.
    if (slot.start < table_end || slot.start > slot.end) {
      if (!slot.deleted()) {
        // Without keep_bad_slots, the first live row with a bad offset fails the whole page.
        if (!keep_bad_slots) return result.UnreadableRow(i, path);
        slot.unreadable = true;
        end_unknown = true;
      }
      slot.start = slot.end;  // an offset that no longer means anything
      continue;
    }
    // Bad slots skip this update, so the next row is not given an end taken from them.
    previous_start = slot.start;
    // A row ends where the row before it starts: unknown after a bad offset.
    if (end_unknown && !slot.deleted()) {
      slot.unreadable = true;
      slot.end = slot.start;
    }
    end_unknown = false;
  }
  *out = std::move(result);
  return Status::Ok();
}

Status DataPage::UnreadableRow(size_t row, const std::string& path) const {
  const uint16_t start = slots_[row].raw & kRowOffsetMask;
  // For the bad row itself, Parse either left the end at the previous start or moved the start to
  // it, so start and end differ from the raw offset. A row marked only for following a bad one has
  // both set to its raw start, which selects the second message.
  const bool own_offset = slots_[row].start != start || slots_[row].end != start;
  return Status::Damaged(
      path, page_number_, static_cast<uint32_t>(offset_table_ + 2 * row),
      "a linha " + std::to_string(row) +
          (own_offset ? " tem deslocamento inválido " + std::to_string(start)
                      : " termina onde começa uma linha de deslocamento inválido"));
}

Status RowView::Parse(const TableDefinition& table, std::span<const uint8_t> row,
                      const std::string& path, RowPointer where, RowView* out) {
  const Format& format = Format::For(table.version);
  const bool jet3 = table.version == JetVersion::kJet3;
  ByteReader reader(row);
  auto corrupt = [&](const std::string& what) { return RowDamaged(path, where, what); };
  // The row must at least hold its column count (1 byte in Jet 3, 2 in Jet 4).
  if (row.size() < format.row_count_size) return corrupt("linha vazia");

  RowView view;
  view.format_ = &format;
  view.row_ = row;
  view.path_ = &path;
  view.where_ = where;
  // The count at the time the row was written, which can be below the table's current column
  // count.
  view.column_count_ = jet3 ? reader.U8(0) : reader.U16LE(0);
  // One bit per column, rounded up: 10 columns take 2 bytes.
  const size_t mask_size = (view.column_count_ + 7) / 8;
  if (row.size() < format.row_count_size + mask_size) {
    return corrupt("a máscara de nulos (" + std::to_string(mask_size) +
                   " bytes) não cabe na linha de " + std::to_string(row.size()) + " bytes");
  }
  const size_t mask_start = row.size() - mask_size;
  view.null_mask_ = row.subspan(mask_start, mask_size);

  // The single entry makes var_column_count() 0 and gives Field the end of the fixed area.
  if (table.var_column_count == 0) {
    // No offset table: the fixed area runs up to the null mask.
    view.var_offsets_.assign(1, static_cast<uint16_t>(mask_start));
    *out = std::move(view);
    return Status::Ok();
  }

  if (mask_start < format.row_count_size + format.var_offset_size) {
    return corrupt("a linha é curta demais para a contagem de colunas variáveis");
  }
  const size_t var_count_at = mask_start - format.var_offset_size;
  // Taken from the row, not from the table, so older rows can carry fewer offsets.
  const uint32_t var_count = jet3 ? reader.U8(var_count_at) : reader.U16LE(var_count_at);
  view.var_offsets_.resize(var_count + 1);
  size_t table_start = 0;
  if (jet3) {
    // One-byte offsets; a jump table (one byte per 256 bytes of row) between
    // them and the count gives, for each 256-byte boundary, the index of the
    // first offset at or past it.
    size_t jumps = (row.size() - 1) / 256;
    // Checked before the subtractions below, so they cannot wrap.
    if (var_count_at < jumps + var_count + 1) return corrupt("tabela de saltos maior que a linha");
    const size_t last_offset_at = var_count_at - jumps - 1;   // offset 0
    // The jump count implied by the row size can be one too many. Example: a 260-byte row with 1
    // mask byte and 2 variable columns starts with jumps = 1, but its offset table begins at 254,
    // and 254 / 256 = 0 < 1, so jumps drops to 0.
    if ((last_offset_at - var_count) / 256 < jumps) --jumps;  // the last entry is a filler
    size_t jumps_used = 0;
    for (uint32_t i = 0; i <= var_count; ++i) {
      while (jumps_used < jumps && reader.U8(var_count_at - jumps_used - 1) == i) ++jumps_used;
      view.var_offsets_[i] =
          static_cast<uint16_t>(reader.U8(last_offset_at - i) + 256 * jumps_used);
    }
    table_start = last_offset_at - var_count;
  } else {
    const size_t needed = 2 * (static_cast<size_t>(var_count) + 1);
    if (var_count_at < needed + format.row_count_size) {
      return corrupt("a tabela de " + std::to_string(var_count) +
                     " colunas variáveis não cabe na linha");
    }
    // Offset i sits at var_count_at - 2(i+1). With 2 variable columns, the 3 entries lie at -2, -4
    // and -6, and the last one is the end of data.
    for (uint32_t i = 0; i <= var_count; ++i)
      view.var_offsets_[i] = reader.U16LE(var_count_at - 2 * (i + 1));
    table_start = var_count_at - needed;
  }
  // Offsets must not decrease, starting from the end of the count field, and must stay below the
  // offset table. This keeps every VarData span inside the data area.
  for (uint32_t i = 0; i <= var_count; ++i) {
    const uint16_t offset = view.var_offsets_[i];
    const uint16_t previous = i == 0 ? format.row_count_size : view.var_offsets_[i - 1];
    if (offset < previous || offset > table_start) {
      return corrupt("o deslocamento da coluna variável " + std::to_string(i) + " (" +
                     std::to_string(offset) + ") sai da área de dados");
    }
  }
  if (!reader.ok()) return corrupt("leitura fora da linha");
  // Columns the row's count covers must each have their place: a variable
  // column without an offset, or null with data, would read as null and
  // lose its value without a trace.
  for (const Column& column : table.columns) {
    // Fixed columns have no offset, and columns added after the row was written are absent.
    if (column.fixed() || column.number >= view.column_count_) continue;
    if (column.var_index >= var_count) {
      return corrupt("a linha tem " + std::to_string(view.column_count_) + " colunas, mas só " +
                     std::to_string(var_count) +
                     " deslocamentos de colunas variáveis: falta o da coluna \"" + column.name +
                     "\"");
    }
    // (A long value made null by a repair keeps its reference's bytes.)
    if (!column.long_value() && !view.MaskBit(column.number) &&
        !view.VarData(column.var_index).empty()) {
      return corrupt("a coluna \"" + column.name + "\" é nula na máscara de nulos, mas tem " +
                     std::to_string(view.VarData(column.var_index).size()) + " bytes");
    }
  }
  *out = std::move(view);
  return Status::Ok();
}

// Bits run from the least significant bit up: column 9 is bit 1 of byte 1.
bool RowView::MaskBit(uint32_t number) const {
  if (number >= column_count_ || number / 8 >= null_mask_.size()) return false;
  return (null_mask_[number / 8] >> (number % 8)) & 1;
}

std::span<const uint8_t> RowView::VarData(uint32_t index) const {
  // This also covers the index of the end-of-data entry, which has no following entry.
  if (index + 1 >= var_offsets_.size()) return {};
  return row_.subspan(var_offsets_[index], var_offsets_[index + 1] - var_offsets_[index]);
}

Status RowView::Field(const Column& column, FieldBytes* out) const {
  *out = FieldBytes{};
  // FieldBytes starts as not present and null, which is what this early return reports.
  if (column.number >= column_count_) return Status::Ok();  // written before the column existed
  out->present = true;
  out->mask_bit = MaskBit(column.number);
  const ColumnTypeTraits& traits = TraitsOf(column.type);
  // A mask Boolean's value is the mask bit itself, so it is never null.
  if (column.mask_boolean()) {
    out->null = false;
    return Status::Ok();
  }
  out->null = !out->mask_bit;
  if (out->null) return Status::Ok();
  if (column.fixed()) {
    const size_t start = format_->row_count_size + static_cast<size_t>(column.fixed_offset);
    // A stored size of 0 means the column's own length applies.
    const size_t size = traits.stored_size ? traits.stored_size : column.length;
    // The fixed area ends where the first variable column starts. Example (Jet 4): a Long at fixed
    // offset 4 spans bytes 6 to 10, so that first offset must be at least 10.
    const size_t fixed_end = var_offsets_.empty() ? row_.size() : var_offsets_.front();
    if (start + size > fixed_end) {
      return RowDamaged(*path_, where_,
                        "a coluna fixa \"" + column.name + "\" (deslocamento " +
                            std::to_string(start) + ", " + std::to_string(size) +
                            " bytes) passa do fim da área fixa (" + std::to_string(fixed_end) +
                            ")");
    }
    out->bytes = row_.subspan(start, size);
    return Status::Ok();
  }
  // Read like a column the row predates: absent and null.
  if (column.var_index >= var_column_count()) {
    out->present = false;
    out->null = true;
    return Status::Ok();
  }
  out->bytes = VarData(column.var_index);
  return Status::Ok();
}

}  // namespace vornel::engine
