// The copy's usage maps: each table's, index's and memo/OLE column's map is
// one row on data pages shared by them all and owned by no table (owner 0),
// placed in the order the maps are added. A map too wide to be inline
// writes its reference pages (usage_map_builder.h) as it is added.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/format/data_page_builder.h"
#include "engine/format/usage_map_builder.h"
#include "engine/util/status.h"

namespace vornel::engine {

class MapRows {
 public:
  MapRows(const Format& format, PageSink& out)
      : format_(format), out_(out), rows_(format, out, kOwner) {}

  // Adds the map row listing `pages` (ascending) of the copy; *where is its place.
  Status Add(std::span<const uint32_t> pages, RowPointer* where) {
    std::vector<uint8_t> row;
    VORNEL_RETURN_IF_ERROR(BuildUsageMapRow(format_, pages, out_, &row));
    return rows_.Add(row, where);
  }
  // Writes the page in progress; after the last map.
  Status Finish() { return rows_.Finish(); }

 private:
  static constexpr uint32_t kOwner = 0;

  const Format& format_;
  PageSink& out_;
  RowPageWriter rows_;
};

}  // namespace vornel::engine
