#include "engine/compact/compactor.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/compact/copy_plan.h"
#include "engine/compact/long_value_rows.h"
#include "engine/compact/map_rows.h"
#include "engine/compact/table_copy.h"
#include "engine/format/data_page.h"
#include "engine/format/data_page_builder.h"
#include "engine/format/table_definition_builder.h"
#include "engine/format/usage_map_builder.h"
#include "engine/repair/compact_error_table.h"
#include "engine/repair/recovered_tables.h"
#include "engine/util/byte_builder.h"

namespace vornel::engine {
namespace {

// Page 1 names itself as owner.
constexpr uint32_t kGlobalMapOwner = kGlobalMapPage;
constexpr uint32_t kSlackPages = 16;

// The whole copy: the plan, then each table, then pages 0 and 1.
class Compactor {
 public:
  Compactor(const Database& db, OutputFile& out, size_t sort_memory_bytes, LossRecord* losses,
            size_t threads, const LossRecord* recorded, uint32_t helper_min_rows,
            SourceRows* source_rows)
      : db_(db),
        format_(db.format()),
        out_(out),
        sort_memory_bytes_(sort_memory_bytes),
        losses_(losses),
        threads_(threads),
        recorded_(recorded),
        helper_min_rows_(helper_min_rows),
        source_rows_(source_rows),
        map_rows_(db.format(), out) {}

  Status Run() {
    // A few pages more than the source: a copy rarely grows, by little.
    out_.ExpectPages(db_.pages().page_count() + kSlackPages);
    CopyPlan plan;
    // A repair whose catalog lost rows (found when the source opened, or
    // by the first pass) looks for the tables they named; the first pass
    // records what it finds.
    std::vector<RecoveredTable> recovered;
    const LossRecord* known = recorded_ ? recorded_ : losses_;
    if (losses_ && std::any_of(known->losses().begin(), known->losses().end(),
                               [](const Loss& loss) { return loss.table == kCatalogName; }))
      recovered = FindTablesWithoutCatalogRow(db_, recorded_ ? nullptr : losses_);
    const bool records_losses = losses_ && recorded_ && !recorded_->empty();
    VORNEL_RETURN_IF_ERROR(CopyPlan::Make(db_, out_, losses_, recovered, records_losses, &plan));
    if (records_losses) plan.PlanErrorTable(db_, out_, *recorded_);
    if (source_rows_)
      source_rows_->Start(db_, [&plan](uint32_t id) { return plan.RenumberTable(id); });
    for (const PlannedTable& table : plan.tables()) {
      // Helper threads cost more than they save on a small table.
      const size_t threads = table.definition.row_count >= helper_min_rows_ ? threads_ : 1;
      TableCopy copy(db_, plan, table, out_, map_rows_, long_value_rows_, sort_memory_bytes_,
                     losses_, threads, source_rows_);
      VORNEL_RETURN_IF_ERROR(copy.Run());
    }
    if (plan.error_table()) VORNEL_RETURN_IF_ERROR(WriteErrorTable(*plan.error_table()));
    VORNEL_RETURN_IF_ERROR(map_rows_.Finish());
    // OutputFile::Commit refuses a copy with a page handed out but never written.
    return WriteFirstPages();
  }

 private:
  Status WriteFirstPages();
  // A repair's error table: its rows, their maps and its definition.
  Status WriteErrorTable(const CompactErrorTable& table);

  const Database& db_;
  const Format& format_;
  OutputFile& out_;
  const size_t sort_memory_bytes_;
  LossRecord* const losses_;
  const size_t threads_;
  const LossRecord* const recorded_;
  const uint32_t helper_min_rows_;
  SourceRows* const source_rows_;
  MapRows map_rows_;
  // Across tables: a damaged chain may run into another table's values.
  LongValueRowsRead long_value_rows_;
};

Status Compactor::WriteErrorTable(const CompactErrorTable& table) {
  const uint32_t id = table.definition.page;
  RowPageWriter rows(format_, out_, id);
  RowPointer placed;
  for (const std::vector<uint8_t>& row : table.rows) VORNEL_RETURN_IF_ERROR(rows.Add(row, &placed));
  VORNEL_RETURN_IF_ERROR(rows.Finish());
  TableDefinitionUpdate update;
  update.row_count = static_cast<uint32_t>(table.rows.size());
  update.renumber_table = [](uint32_t table_id) { return table_id; };
  VORNEL_RETURN_IF_ERROR(map_rows_.Add(rows.pages(), &update.owned_map));
  const uint32_t last_page[] = {rows.last_page()};
  VORNEL_RETURN_IF_ERROR(map_rows_.Add(last_page, &update.free_map));
  std::vector<std::vector<uint8_t>> pages;
  const uint32_t definition_pages[] = {id};
  VORNEL_RETURN_IF_ERROR(
      BuildTableDefinitionPages(format_, table.definition, update, definition_pages, &pages));
  return out_.WritePage(id, pages.front());
}

Status Compactor::WriteFirstPages() {
  // The source's second map row, emptied; a reference map there gets an
  // empty map page of its own.
  std::vector<uint8_t> source_page;
  DataPage source_map;
  Status read = db_.pages().ReadPage(kGlobalMapPage, &source_page);
  if (read.ok())
    read = DataPage::Parse(format_, source_page, kGlobalMapPage, db_.path(), &source_map);
  // In a repair a page 1 that does not read leaves the second row out.
  VORNEL_RETURN_IF_ERROR(Tolerate(losses_, std::string(), std::nullopt, read));
  std::vector<uint8_t> second_row;
  if (read.ok() && source_map.row_count() > 1 && !source_map.slot(1).deleted()) {
    auto bytes = source_map.row_bytes(1);
    if (bytes.size() >= kInlineMapHeaderSize && bytes.size() <= 512) {
      second_row.assign(bytes.size(), 0);
      second_row[0] = bytes[0];
      if (bytes[0] == static_cast<uint8_t>(UsageMapType::kReference)) {
        const uint32_t page = out_.AllocatePage();
        VORNEL_RETURN_IF_ERROR(out_.WritePage(page, EmptyMapPage(format_.page_size)));
        PutU32LE(second_row, 1, page);
      }
    }
  }

  DataPageBuilder page_one(format_);
  page_one.Reset(kGlobalMapOwner);
  const uint32_t min_bitmap = InlineMapBytes(format_);
  const uint32_t room =
      page_one.max_row_length() - (second_row.empty() ? 0 : second_row.size() + 2);
  std::vector<uint8_t> global =
      BuildGlobalFreeMapRow(out_.allocated_pages(), min_bitmap, room - kInlineMapHeaderSize);
  page_one.AddRow(global);
  if (!second_row.empty()) page_one.AddRow(second_row);
  VORNEL_RETURN_IF_ERROR(out_.WritePage(kGlobalMapPage, page_one.page()));

  std::vector<uint8_t> header = db_.header().raw_page;
  header.resize(format_.page_size, 0);
  return out_.WritePage(0, header);
}

}  // namespace

Status WriteCompactedCopy(const Database& source, OutputFile& out, size_t sort_memory_bytes,
                          LossRecord* losses, size_t threads, const LossRecord* recorded,
                          uint32_t helper_min_rows, SourceRows* source_rows) {
  // A repair reads on this thread only: its damage is recorded in order as
  // the rows are read, and the copy is the same whatever `threads` says.
  Compactor compactor(source, out, sort_memory_bytes, losses, losses ? 1 : threads, recorded,
                      helper_min_rows, losses ? nullptr : source_rows);
  return compactor.Run();
}

}  // namespace vornel::engine
