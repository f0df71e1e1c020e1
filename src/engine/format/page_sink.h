// Where the builders of on-disk structures put their pages: page numbers
// handed out in order, each page then written once, in clear
// (io/output_file.h writes them to a new database file).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/util/status.h"

namespace vornel::engine {

class PageSink {
 public:
  virtual ~PageSink() = default;

  // The file the pages end up in, for messages.
  virtual const std::string& destination() const = 0;
  // The next page number; pages are numbered in the order they are handed out.
  virtual uint32_t AllocatePage() = 0;
  // Writes page `page` (a whole page, in clear). A page not handed out, or
  // one already written, is refused: each page is written exactly once.
  virtual Status WritePage(uint32_t page, std::span<const uint8_t> bytes) = 0;
};

}  // namespace vornel::engine
