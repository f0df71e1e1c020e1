// Pages of one database file, read on demand with pread and decoded: pages of
// an RC4-encoded Jet 3/Jet 4 database come back in clear. The file is opened
// read-only and never written. Memory use does not depend on the file size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "status.h"

namespace vornel::engine {

enum class JetVersion { kJet3, kJet4, kAce };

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
