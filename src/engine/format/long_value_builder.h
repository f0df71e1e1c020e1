// Writes memo and OLE values to fresh long-value pages (data pages owned by
// "LVAL") and returns their new 12-byte headers (layout: long_value.h).
//
// A value that fits one row of an empty page becomes a single LVAL row
// (kind 0x40), placed on the page in progress. A longer one becomes a chain:
// full rows of (largest row - 4) data bytes, each alone on a fresh page,
// then the remainder on the page in progress; every chain row starts with the
// row pointer of the next (0 on the last). Inline values never come here:
// they stay in their row.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/format/data_page_builder.h"
#include "engine/format/format.h"
#include "engine/format/page_sink.h"
#include "engine/util/status.h"

namespace vornel::engine {

class LongValueWriter {
 public:
  LongValueWriter(const Format& format, PageSink& out);

  // Writes `data` and stores its header into `header` (12 bytes).
  Status Write(std::span<const uint8_t> data, std::span<uint8_t> header);
  // Writes the page in progress.
  Status Finish();

  // Every LVAL page written, ascending (valid after Finish()).
  std::vector<uint32_t> pages() const;
  // The shared page written last, the one a later value could still use
  // (0 when none).
  uint32_t last_shared_page() const { return rows_.last_page(); }

 private:
  PageSink& out_;
  RowPageWriter rows_;
  DataPageBuilder chain_page_;
  std::vector<uint32_t> chain_pages_;  // pages holding one full chain row each
};

}  // namespace vornel::engine
