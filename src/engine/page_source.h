// Pages of one database file, read on demand with pread and decoded: pages of
// an RC4-encoded Jet 3/Jet 4 database or an Office-encrypted ACE one come back
// in clear. The file is opened
// read-only and never written. Memory use does not depend on the file size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"
#include "status.h"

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

struct DatabaseHeader;

// Opens `path` read-only as a page source: reads and checks the header page,
// refuses a wrong or missing password (kNotValidPassword, 3031) and an
// Office encryption not handled (NotSupported), and decodes RC4-encoded and
// Office-encrypted pages on read.
// A missing or unreadable file gives an IOError (53 / 70 / 75) naming it.
// `header`, when given, receives the parsed header. A small fixed cache of
// page blocks serves reads in page order with few system calls.
Status OpenPageSource(const std::string& path, std::string_view password,
                      std::unique_ptr<PageSource>* out, DatabaseHeader* header = nullptr);

}  // namespace vornel::engine
