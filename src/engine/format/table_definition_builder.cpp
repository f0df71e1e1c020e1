/*
 * Re-serialises a table definition for the compacted file by copying the source's definition
 * stream, overwriting its page-dependent and counted fields at the offsets recorded in `source`,
 * optionally cutting out dropped indexes, then splitting the result over the page numbers the
 * caller planned. TableDefinitionPageCount must size `new_pages` from the source's stream length,
 * and BuildTableDefinitionPages asserts that it did. All field writes use offsets into the source
 * layout, so they happen before LeaveOutIndexes shifts any bytes.
 */
#include "engine/format/table_definition_builder.h"

#include <algorithm>
#include <cassert>

#include "engine/util/byte_builder.h"

namespace vornel::engine {
namespace {

// Cuts the real indexes marked in `dropped`, and the logical indexes over
// them, out of `stream`, renumbering the rest.
void LeaveOutIndexes(const Format& format, const TableDefinition& source,
                     const std::vector<bool>& dropped, std::vector<uint8_t>* stream) {
  const IndexBlockLayout& blocks = IndexBlockLayout::For(format.version);
  std::vector<std::pair<uint32_t, uint32_t>> cuts;  // offset, size
  // For each source real index, its number among the kept ones; for example, with four real
  // indexes and index 1 dropped this is [0, 1, 1, 2] and real_kept ends at 3.
  std::vector<uint32_t> new_real_number(source.real_indexes.size());
  uint32_t real_kept = 0;
  for (size_t i = 0; i < source.real_indexes.size(); ++i) {
    const RealIndex& index = source.real_indexes[i];
    new_real_number[i] = real_kept;
    if (!dropped[i]) {
      ++real_kept;
      continue;
    }
    // A dropped real index loses both its counter block and its index block.
    cuts.emplace_back(index.counter_offset, format.counter_block_size);
    cuts.emplace_back(index.block_offset, format.real_index_block_size);
  }
  uint32_t logical_kept = 0;
  for (const LogicalIndex& index : source.logical_indexes) {
    // A logical index over a dropped real index goes entirely, block and name; each kept one is
    // renumbered densely and pointed at its real index's new number, written before any cut so
    // block_offset is still valid.
    if (dropped[index.real_index]) {
      cuts.emplace_back(index.block_offset, format.logical_index_block_size);
      cuts.emplace_back(index.name_offset, index.name_size);
      continue;
    }
    PutU32LE(*stream, index.block_offset + blocks.logical_number, logical_kept++);
    PutU32LE(*stream, index.block_offset + blocks.logical_real_index,
             new_real_number[index.real_index]);
  }
  // The counts in the definition header become the numbers kept.
  PutU32LE(*stream, format.tdef_logical_indexes, logical_kept);
  PutU32LE(*stream, format.tdef_real_indexes, real_kept);
  // From the end, so the offsets before each cut still hold.
  std::sort(cuts.rbegin(), cuts.rend());
  for (const auto& [offset, size] : cuts)
    stream->erase(stream->begin() + offset, stream->begin() + offset + size);
  // The stream's own length field is rewritten to the shortened size.
  PutU32LE(*stream, kTdefLengthOffset, static_cast<uint32_t>(stream->size()));
}

}  // namespace

uint32_t TableDefinitionPageCount(const Format& format, size_t stream_length) {
  // For example, with a page size of 4096 and an 8-byte continuation header, a 9000-byte stream
  // takes the first 4096 bytes and then ceil(4904 / 4088) = 2 continuation pages, giving 3.
  if (stream_length <= format.page_size) return 1;
  const size_t per_page = format.page_size - kTdefContinuationHeaderSize;
  return static_cast<uint32_t>(1 + (stream_length - format.page_size + per_page - 1) / per_page);
}

Status BuildTableDefinitionPages(const Format& format, const TableDefinition& source,
                                 const TableDefinitionUpdate& update,
                                 std::span<const uint32_t> new_pages,
                                 std::vector<std::vector<uint8_t>>* pages) {
  // Each update vector runs parallel to its source vector by position, and the page plan matches
  // the source's length, not the possibly shorter length after indexes are dropped.
  assert(update.real_indexes.size() == source.real_indexes.size());
  assert(update.long_value_maps.size() == source.long_value_maps.size());
  assert(new_pages.size() == TableDefinitionPageCount(format, source.stream.size()));
  assert(update.dropped_real_indexes.empty() ||
         update.dropped_real_indexes.size() == source.real_indexes.size());
  const bool jet3 = format.version == JetVersion::kJet3;
  const IndexBlockLayout& blocks = IndexBlockLayout::For(format.version);

  // Copied so the source stays untouched; `s` views the copy for the in-place field writes, which
  // must all finish before LeaveOutIndexes erases bytes and invalidates both the span and the
  // source offsets.
  std::vector<uint8_t> stream = source.stream;
  std::span<uint8_t> s(stream);
  PutU32LE(s, format.tdef_row_count, update.row_count);
  PutU32LE(s, format.tdef_autonumber, update.last_autonumber);
  PutU32LE(s, format.tdef_owned_map, update.owned_map.ToU32());
  PutU32LE(s, format.tdef_free_map, update.free_map.ToU32());
  for (size_t i = 0; i < source.real_indexes.size(); ++i) {
    const RealIndex& index = source.real_indexes[i];
    const RealIndexUpdate& changed = update.real_indexes[i];
    PutU32LE(s, index.counter_offset, changed.counter_rows);
    // Each counter block holds the row count at +0 and the distinct-key count at +4.
    PutU32LE(s, index.counter_offset + 4, changed.counter_distinct);
    PutU32LE(s, index.block_offset + blocks.real_owned_map, changed.map.ToU32());
    PutU32LE(s, index.block_offset + blocks.real_first_page, changed.root_page);
  }
  for (const LogicalIndex& index : source.logical_indexes) {
    // A zero page is left as written; any other page is mapped through renumber_table.
    if (index.rel_table_page == 0) continue;
    PutU32LE(s, index.block_offset + blocks.logical_rel_table_page,
             update.renumber_table(index.rel_table_page));
  }
  for (size_t i = 0; i < source.long_value_maps.size(); ++i) {
    const uint32_t at = source.long_value_maps[i].offset;
    PutU32LE(s, at + kLongValueMapsOwnedMap, update.long_value_maps[i].owned_map.ToU32());
    PutU32LE(s, at + kLongValueMapsFreeMap, update.long_value_maps[i].free_map.ToU32());
  }
  if (!update.dropped_real_indexes.empty())
    LeaveOutIndexes(format, source, update.dropped_real_indexes, &stream);

  pages->clear();
  size_t taken = 0;
  // Bytes are taken from the stream in order; because the pages were planned from the source's
  // length, a trailing page may receive fewer bytes or none and stays zero-filled apart from its
  // header.
  for (size_t i = 0; i < new_pages.size(); ++i) {
    std::vector<uint8_t> page(format.page_size, 0);
    size_t used;
    if (i == 0) {
      used = std::min<size_t>(stream.size(), format.page_size);
      std::copy_n(stream.begin(), used, page.begin());
      taken = used;
    } else {
      const size_t length =
          std::min(stream.size() - taken, size_t{format.page_size} - kTdefContinuationHeaderSize);
      std::copy_n(stream.begin() + static_cast<ptrdiff_t>(taken), length,
                  page.begin() + kTdefContinuationHeaderSize);
      taken += length;
      used = kTdefContinuationHeaderSize + length;
      page[0] = static_cast<uint8_t>(PageType::kTableDefinition);
      page[1] = 0x01;
      if (jet3) {
        page[2] = 'V';
        page[3] = 'C';
      }
    }
    if (!jet3) {
      // On Jet 4/ACE, bytes 2-3 of every page, the first included, get page size - bytes used - 8,
      // clamped at 0; on a full continuation page that is 0.
      const size_t free_space = used + 8 <= format.page_size ? format.page_size - used - 8 : 0;
      PutU16LE(page, 2, static_cast<uint32_t>(free_space));
    }
    // Each page links to the next planned page; the last links to 0.
    PutU32LE(page, kTdefNextPageOffset, i + 1 < new_pages.size() ? new_pages[i + 1] : 0);
    pages->push_back(std::move(page));
  }
  return Status::Ok();
}

}  // namespace vornel::engine
