// The engine's entry point for the window: compacting one database into a new
// file, and verifying a compacted copy against its source before anything is
// renamed. Cheap to create; holds no open files between calls.
#pragma once

#include <string>
#include <string_view>

#include "status.h"

namespace vornel::engine {

struct CompactOptions {
  // Reserved for format conversion and encryption changes; the default keeps
  // the source's version, page size and encoding.
};

class DBEngine {
 public:
  // Writes a compacted copy of `source` to `destination`, which must not
  // exist. `locale` is a connect string such as
  // ";LANGID=0x0409;CP=1252;COUNTRY=0". The source is opened read-only; the
  // copy is complete and flushed to disk when this returns Ok, and absent when
  // it returns an error.
  Status CompactDatabase(const std::string& source, const std::string& destination,
                         std::string_view locale, const CompactOptions& options = {},
                         std::string_view password = {});

  // Reopens `copy` and compares it with `source`: the same tables and columns,
  // the same row count per table, every index consistent.
  Status VerifyCompactedCopy(const std::string& source, const std::string& copy,
                             std::string_view password = {});
};

}  // namespace vornel::engine
