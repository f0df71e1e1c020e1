// What a repair could not carry over from a damaged source. The readers and
// the compactor take an optional LossRecord: without one, damage stops them
// with its Status; with one, damage of the source is added here and the
// reader skips what it concerns (a page, a row, a long value, a table's
// definition) and goes on. Failures that are not damage of the source (the
// copy's disk, a wrong password) stop them either way.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/format/format.h"
#include "engine/util/status.h"

namespace vornel::engine {

struct Loss {
  std::string table;              // the table it concerns; empty for the file as a whole
  std::optional<RowPointer> row;  // the row dropped, or whose value became null
  Status damage;                  // where (file, page, offset) and what was wrong
};

class LossRecord {
 public:
  // Whether `status` is damage a tolerant reader records and skips.
  static bool Skippable(const Status& status) { return status.kind() == Status::Kind::kCorruption; }

  // Adds one loss; the same damage met twice (a row reached by its index and
  // again by the table scan) is kept once.
  void Add(std::string table, std::optional<RowPointer> row, Status damage) {
    std::string key =
        table + '\n' + (row ? std::to_string(row->ToU32()) : "-") + '\n' + damage.message();
    if (!seen_.insert(std::move(key)).second) return;
    losses_.push_back(Loss{std::move(table), row, std::move(damage)});
  }

  bool empty() const { return losses_.empty(); }
  const std::vector<Loss>& losses() const { return losses_; }

 private:
  std::vector<Loss> losses_;
  std::unordered_set<std::string> seen_;
};

// In tolerant mode (`losses` given) records skippable damage and returns Ok,
// telling the caller to skip what it concerns; else returns `status` as is.
inline Status Tolerate(LossRecord* losses, const std::string& table, std::optional<RowPointer> row,
                       Status status) {
  if (status.ok() || !losses || !LossRecord::Skippable(status)) return status;
  losses->Add(table, row, std::move(status));
  return Status::Ok();
}

// One loss as a sentence: where (table, row) then what was wrong.
inline std::string DescribeLoss(const Loss& loss) {
  std::string where;
  if (!loss.table.empty()) where = "tabela \"" + loss.table + "\"";
  if (loss.row)
    where += (where.empty() ? "" : ", ") + std::string("linha ") + std::to_string(loss.row->row) +
             " da página " + std::to_string(loss.row->page);
  return where.empty() ? loss.damage.message() : where + ": " + loss.damage.message();
}

}  // namespace vornel::engine
