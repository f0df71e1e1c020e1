#include "engine/compact/gain_estimate.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/format/data_page.h"
#include "engine/format/index_node.h"
#include "engine/format/long_value.h"
#include "engine/format/table_definition.h"
#include "engine/format/usage_map.h"
#include "engine/format/usage_map_builder.h"
#include "engine/util/byte_reader.h"

namespace vornel::engine {
namespace {

// Pages 0 and 1, rewritten but always there.
constexpr uint32_t kFirstPages = 2;
constexpr int32_t kNoGroup = -1;

enum class Packing : uint8_t { kRows, kLongValues, kIndexEntries };

// Pages the copy packs together: one table's rows, one column's long values
// or one index's entries.
struct Group {
  Packing packing = Packing::kRows;
  // kRows: the table's definition, and the groups of its memo/OLE columns
  // by column number.
  const TableDefinition* table = nullptr;
  std::vector<std::pair<uint16_t, size_t>> long_value_groups;
  double share = 0;  // of full pages, summed over the pages read
};

// Bytes a long value of `length` takes on long-value pages: its rows'
// offset entries and, for a chain, each row's pointer to the next.
double LongValueBytes(const Format& format, const LongValueRef& ref) {
  const double room = format.page_size - format.data_offset_table;
  const double rows = ref.kind == LongValueKind::kChain ? std::ceil(ref.length / (room - 4)) : 1;
  return ref.length + rows * (kRowOffsetEntrySize + (ref.kind == LongValueKind::kChain ? 4 : 0));
}

// Share of a full page the live rows of a data page fill once packed.
double LiveRowShare(const Format& format, const DataPage& page) {
  size_t bytes = 0;
  for (size_t row = 0; row < page.row_count(); ++row) {
    if (!page.slot(row).deleted()) bytes += page.row_bytes(row).size() + kRowOffsetEntrySize;
  }
  return static_cast<double>(bytes) /
         static_cast<double>(format.page_size - format.data_offset_table);
}

// Share of a full page the entries of an index page fill once packed.
double EntryShare(const IndexPageLayout& layout, std::span<const uint8_t> page) {
  const uint32_t free_space = ByteReader(page).U16LE(kFreeSpaceOffset);
  const uint32_t used = layout.page_size > free_space ? layout.page_size - free_space : 0;
  const uint32_t entries = used > layout.first_entry ? used - layout.first_entry : 0;
  return std::min(1.0, static_cast<double>(entries) / layout.entry_room());
}

class Estimate {
 public:
  explicit Estimate(const Database& db)
      : db_(db), format_(db.format()), page_count_(db.pages().page_count()) {}

  Status Run(GainEstimate* out) {
    *out = GainEstimate{};
    out->source_bytes = uint64_t{page_count_} * format_.page_size;
    UsageMap free_map;
    VORNEL_RETURN_IF_ERROR(ReadGlobalFreeMap(db_.pages(), &free_map));
    group_of_.assign(page_count_, kNoGroup);
    // Free pages belong to no group, whatever a map says.
    for (uint32_t number : free_map.pages)
      if (number < page_count_) group_of_[number] = kFreeMark;
    for (const TableInfo& table : db_.tables()) AddTable(table.id);

    std::sort(owned_.begin(), owned_.end());
    const size_t sampled = std::min<size_t>(owned_.size(), kSampledPages);
    for (size_t i = 0; i < sampled; ++i) ReadShare(owned_[i * owned_.size() / sampled]);
    out->pages_read = static_cast<uint32_t>(sampled);

    const double scale = sampled == 0 ? 0.0 : static_cast<double>(owned_.size()) / sampled;
    double copy_pages = kFirstPages + definition_pages_;
    for (const Group& group : groups_)
      copy_pages += std::max(group.packing == Packing::kIndexEntries ? 1.0 : 0.0,
                             std::ceil(group.share * scale));
    const uint32_t map_row_bytes =
        kInlineMapHeaderSize + InlineMapBytes(format_) + kRowOffsetEntrySize;
    copy_pages += std::ceil(static_cast<double>(map_rows_) * map_row_bytes /
                            (format_.page_size - format_.data_offset_table));
    out->copy_bytes =
        std::min(static_cast<uint64_t>(copy_pages) * format_.page_size, out->source_bytes);
    return Status::Ok();
  }

 private:
  static constexpr int32_t kFreeMark = -2;

  void AddTable(uint32_t page) {
    auto definition = std::make_unique<TableDefinition>();
    if (!db_.OpenTable(page, definition.get()).ok()) return;
    definition_pages_ += definition->pages.size();
    const size_t rows = AddGroup(definition->owned_map, Packing::kRows);
    groups_[rows].table = definition.get();
    map_rows_ += 2;  // owned and free
    for (const RealIndex& index : definition->real_indexes) {
      AddGroup(index.owned_map, Packing::kIndexEntries);
      map_rows_ += 1;
    }
    // A column's long values are what the table's live rows name: values
    // left behind by deleted or rewritten rows may still look live on
    // their own pages.
    for (const LongValueMaps& maps : definition->long_value_maps) {
      const size_t values = AddGroup(maps.owned_map, Packing::kLongValues);
      groups_[rows].long_value_groups.emplace_back(maps.column_number, values);
      map_rows_ += 2;
    }
    definitions_.push_back(std::move(definition));
  }

  // A group for the pages the map at `map_row` owns; its index.
  size_t AddGroup(RowPointer map_row, Packing packing) {
    const auto group = static_cast<int32_t>(groups_.size());
    groups_.emplace_back().packing = packing;
    UsageMap map;
    if (map_row.null() || !ReadUsageMap(db_.pages(), map_row, &map).ok()) return group;
    for (uint32_t number : map.pages) {
      // A page two maps claim counts once, a free one not at all.
      if (number < kFirstPages || number >= page_count_ || group_of_[number] != kNoGroup) continue;
      group_of_[number] = group;
      // Long-value pages are never read: their rows' share comes from the
      // rows naming them.
      if (packing != Packing::kLongValues) owned_.push_back(number);
    }
    return group;
  }

  void ReadShare(uint32_t number) {
    Group& group = groups_[static_cast<size_t>(group_of_[number])];
    if (!db_.pages().ReadPage(number, &bytes_).ok() || bytes_.empty()) return;
    const auto type = static_cast<PageType>(bytes_[0]);
    if (group.packing == Packing::kIndexEntries &&
        (type == PageType::kIndexNode || type == PageType::kIndexLeaf)) {
      group.share += EntryShare(IndexPageLayout::For(format_.version), bytes_);
    } else if (group.packing == Packing::kRows && type == PageType::kData &&
               DataPage::Parse(format_, bytes_, number, db_.path(), &data_).ok()) {
      group.share += LiveRowShare(format_, data_);
      if (group.table && !group.long_value_groups.empty()) AddLongValues(group);
    }
  }

  // The long values the live rows of the page just read name.
  void AddLongValues(const Group& rows) {
    const double room = format_.page_size - format_.data_offset_table;
    for (size_t row = 0; row < data_.row_count(); ++row) {
      if (data_.slot(row).deleted() || data_.slot(row).overflow()) continue;
      RowView view;
      const RowPointer where{data_.page_number(), static_cast<uint8_t>(row)};
      if (!RowView::Parse(*rows.table, data_.row_bytes(row), db_.path(), where, &view).ok())
        continue;
      for (const auto& [column_number, group] : rows.long_value_groups) {
        const Column* column = nullptr;
        for (const Column& candidate : rows.table->columns)
          if (candidate.number == column_number) column = &candidate;
        FieldBytes field;
        LongValueRef ref;
        if (!column || !view.Field(*column, &field).ok() || field.null || field.bytes.empty() ||
            !ParseLongValueRef(field.bytes, db_.path(), &ref).ok() ||
            ref.kind == LongValueKind::kInline)
          continue;
        groups_[group].share += LongValueBytes(format_, ref) / room;
      }
    }
  }

  const Database& db_;
  const Format& format_;
  const uint32_t page_count_;
  std::vector<std::unique_ptr<TableDefinition>> definitions_;
  std::vector<Group> groups_;
  // Per page: the index of its group, kNoGroup, or kFreeMark.
  std::vector<int32_t> group_of_;
  // Owned pages whose share is read (long-value pages aside).
  std::vector<uint32_t> owned_;
  uint64_t definition_pages_ = 0;
  uint64_t map_rows_ = 0;
  std::vector<uint8_t> bytes_;
  DataPage data_;
};

}  // namespace

Status EstimateGain(const Database& db, GainEstimate* out) { return Estimate(db).Run(out); }

}  // namespace vornel::engine
