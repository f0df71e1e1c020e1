// Where the readers of on-disk structures take their pages from: decoded
// pages by number (io/database_file.h opens a database file as one).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/format.h"
#include "engine/util/status.h"

namespace vornel::engine {

class PageSource {
 public:
  virtual ~PageSource() = default;

  virtual const std::string& path() const = 0;
  virtual JetVersion version() const = 0;
  virtual uint32_t page_size() const = 0;
  // Whole pages in the file (a trailing partial page is not counted).
  virtual uint32_t page_count() const = 0;

  // Reads page `page` into `out` (resized to page_size()), decoded. Fails with
  // a Corruption status naming the file and page for a page past the end, and
  // with an IOError for a failed read.
  virtual Status ReadPage(uint32_t page, std::vector<uint8_t>* out) const = 0;
};

}  // namespace vornel::engine
