// Pages of one database file, read on demand at their offsets and decoded: pages of
// an RC4-encoded Jet 3/Jet 4 database or an Office-encrypted ACE one come back
// in clear. The file is opened read-only and never written. Memory use does
// not depend on the file size.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/format/page_source.h"
#include "engine/util/status.h"

namespace vornel::engine {

struct DatabaseHeader;
class Progress;

// Opens `path` read-only as a page source: reads and checks the header page,
// refuses a wrong or missing password (kNotValidPassword, 3031) and an
// Office encryption not handled (NotSupported), and decodes RC4-encoded and
// Office-encrypted pages on read.
// A missing or unreadable file gives an IOError (53 / 70 / 75) naming it.
// `header`, when given, receives the parsed header. A small fixed cache of
// page blocks serves reads in page order with few system calls.
// `repair_signature`: see ParseHeaderPage. With `progress`, every read first
// looks whether a stop is requested and fails with Stopped() (3059) if so.
Status OpenPageSource(const std::string& path, std::string_view password,
                      std::unique_ptr<PageSource>* out, DatabaseHeader* header = nullptr,
                      bool repair_signature = false, const Progress* progress = nullptr);

}  // namespace vornel::engine
