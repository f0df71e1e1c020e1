#include "engine/compact/read_ahead.h"

#include <deque>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/read/index_walk.h"
#include "engine/util/hand_off.h"

namespace vornel::engine {
namespace {

constexpr size_t kBatchBytes = 512 << 10;
constexpr size_t kBatchRows = 2048;
// Batch k's long values are read in lane k % kLanes, and the calling thread
// takes the batches back from the lanes in turn, so rows keep the walk's order.
constexpr size_t kLanes = 2;

// A row the primary key lists: its bytes (in the batch's `row_bytes`) and
// its long values stored outside it (values first_value... of the batch's
// `values`), or why reading it failed.
struct FetchedRow {
  RowPointer location;
  Status status;
  bool live = false;
  size_t row_offset = 0;
  size_t row_length = 0;
  size_t first_value = 0;
  size_t value_count = 0;
};

struct FetchedBatch {
  std::vector<FetchedRow> rows;
  std::vector<uint8_t> row_bytes;
  OutsideValues values;
  Status walk;  // the index walk's failure, on the last batch

  // The bytes it will hold once its long values are read.
  uint64_t bytes() const { return row_bytes.size() + values.listed_bytes; }
  // Empties the batch for reuse; memory a very large value made it take is
  // given back.
  void Clear(size_t keep_bytes) {
    rows.clear();
    row_bytes.clear();
    values.Clear();
    walk = Status::Ok();
    if (values.bytes.capacity() > keep_bytes) values.bytes = {};
  }
};

using Batch = std::unique_ptr<FetchedBatch>;

// Batches listed by the walker, then read by the lane's thread.
struct Lane {
  explicit Lane(std::stop_token stop) : listed(1, stop), read(1, stop) {}
  HandOff<Batch> listed;
  HandOff<Batch> read;
};

}  // namespace

struct ReadAhead::Pipeline {
  Pipeline() : spare(2 + 3 * kLanes, stop.get_token()) {
    for (size_t i = 0; i < kLanes; ++i) lanes.emplace_back(stop.get_token());
  }

  std::stop_source stop;
  std::deque<Lane> lanes;
  // Batches handed back for reuse: never more than exist (one in each stage
  // and each hand-off), so putting one never waits.
  HandOff<Batch> spare;
};

Status ReadAhead::Run(const RealIndex& primary_key) {
  Pipeline pipeline;
  std::thread walker([&] { Walk(primary_key, pipeline); });
  std::vector<std::thread> lanes;
  for (size_t i = 0; i < kLanes; ++i) lanes.emplace_back([&, i] { ReadValues(pipeline, i); });
  Status status = Place(pipeline);
  if (!status.ok()) pipeline.stop.request_stop();
  walker.join();
  for (std::thread& lane : lanes) lane.join();
  return status;
}

void ReadAhead::Walk(const RealIndex& primary_key, Pipeline& pipeline) {
  const std::stop_token stop = pipeline.stop.get_token();
  RowReader reader(db_, definition_.page, listed_);
  std::vector<uint8_t> raw;
  auto batch = std::make_unique<FetchedBatch>();
  size_t handed = 0;
  // A key never written to has no entries.
  if (primary_key.first_page != 0) {
    IndexCursor cursor(db_.pages(), primary_key.first_page, definition_.page);
    while (!stop.stop_requested() && cursor.Next()) {
      FetchedRow row;
      row.location = cursor.row();
      row.status = reader.Read(row.location, &raw, &row.live);
      if (row.status.ok() && row.live) {
        row.row_offset = batch->row_bytes.size();
        row.row_length = raw.size();
        batch->row_bytes.insert(batch->row_bytes.end(), raw.begin(), raw.end());
        row.first_value = batch->values.values.size();
        row.status = client_.ListOutsideValues(row.location, raw, &batch->values);
        row.value_count = batch->values.values.size() - row.first_value;
      }
      batch->rows.push_back(std::move(row));
      if (batch->bytes() < kBatchBytes && batch->rows.size() < kBatchRows) continue;
      if (!pipeline.lanes[handed++ % kLanes].listed.Put(std::move(batch))) break;
      if (!pipeline.spare.TryTake(&batch)) batch = std::make_unique<FetchedBatch>();
      batch->Clear(2 * kBatchBytes);
    }
    if (batch) batch->walk = cursor.status();
  }
  if (batch) pipeline.lanes[handed % kLanes].listed.Put(std::move(batch));
  for (Lane& lane : pipeline.lanes) lane.listed.Close();
}

void ReadAhead::ReadValues(Pipeline& pipeline, size_t lane_number) {
  const std::stop_token stop = pipeline.stop.get_token();
  Lane& lane = pipeline.lanes[lane_number];
  LongValueReader reader(db_.pages());
  Batch batch;
  while (lane.listed.Take(&batch)) {
    for (FetchedRow& row : batch->rows) {
      if (stop.stop_requested()) return;
      if (row.status.ok() && row.live)
        row.status = client_.ReadOutsideValues(reader, row.location, &batch->values,
                                               row.first_value, row.value_count);
    }
    if (!lane.read.Put(std::move(batch))) return;
  }
  lane.read.Close();
}

Status ReadAhead::Place(Pipeline& pipeline) {
  Status status;
  Batch batch;
  for (size_t taken = 0; status.ok() && pipeline.lanes[taken % kLanes].read.Take(&batch); ++taken) {
    for (size_t i = 0; i < batch->rows.size() && status.ok(); ++i) {
      const FetchedRow& row = batch->rows[i];
      if (client_.Placed(row.location)) continue;
      if (!row.status.ok()) {
        status = row.status;
      } else if (row.live) {
        const auto raw =
            std::span<const uint8_t>(batch->row_bytes).subspan(row.row_offset, row.row_length);
        status =
            client_.PlaceRow(row.location, raw, batch->values, row.first_value, row.value_count);
      }
    }
    if (status.ok()) status = batch->walk;
    pipeline.spare.Put(std::move(batch));
  }
  return status;
}

}  // namespace vornel::engine
