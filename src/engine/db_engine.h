// The engine's entry point for the window: compacting one database into a new
// file, and verifying a compacted copy against its source before anything is
// renamed. Cheap to create; holds no open files between calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/read/loss_record.h"
#include "engine/util/progress.h"
#include "engine/util/status.h"

namespace vornel::engine {

class SourceRows;

// The copy keeps the source's version, page size, encoding, password and
// sort order: text keys are encoded in the sort order, and re-encoding them is
// not available, so a source in an order other than General stays in it
// (vornel-db compact says so).
struct CompactOptions {
  // Memory for sorting one index's entries; beyond it they are sorted in
  // runs on spill files in the scratch folder ($TMPDIR, else /tmp) and
  // merged.
  size_t sort_memory_bytes = 32u << 20;
  // When given, follows the call's rows (util/progress.h) and stops it, with
  // no file left, once a stop is requested.
  Progress* progress = nullptr;
  // When given (CompactDatabase only), receives the digests of the source's
  // rows as the compaction reads them (check/source_rows.h), so that
  // VerifyCompactedCopy need not read the source again.
  SourceRows* source_rows = nullptr;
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

  // Writes to `destination` (which must not exist) a copy of a damaged
  // `source` holding everything that still reads, as CompactDatabase writes
  // it (same version, page size, encoding, password and encryption); each
  // loss goes to `losses`. A source without damage gives exactly the copy
  // CompactDatabase writes, and no loss. Fails, leaving no file, when even
  // the header, the password or the catalog's definition cannot be read, or
  // when the repaired copy does not pass the checker.
  Status RepairDatabase(const std::string& source, const std::string& destination,
                        std::string_view password, LossRecord* losses,
                        const CompactOptions& options = {});

  // Reopens `copy` and compares it with `source` (see verify.h): the same
  // tables and columns, the same rows with the same values, every index
  // consistent. `progress` as in CompactOptions.
  Status VerifyCompactedCopy(const std::string& source, const std::string& copy,
                             std::string_view password = {}, Progress* progress = nullptr);
  // The same against the source's rows as the compaction read them
  // (CompactOptions::source_rows): reads only the copy while they agree.
  // They are the source's own only while the source is not written: the
  // caller compares the source's state from before the compaction with its
  // state after this call (files::Fingerprint).
  Status VerifyCompactedCopy(const SourceRows& source, const std::string& copy,
                             std::string_view password = {}, Progress* progress = nullptr);
};

}  // namespace vornel::engine
