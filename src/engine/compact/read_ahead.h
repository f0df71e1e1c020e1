// The rows a primary key lists, read ahead of their placing in the copy: a
// walker thread walks the key's index and reads the rows it names, two lane
// threads read the rows' long values stored outside them, and the calling
// thread places the rows, in the walk's order. Work moves in batches of
// bounded size (about 512 KiB or 2048 rows), each stage holding one and
// handing on at most one, so memory stays bounded whatever the table's size.
//
// Helpers only read. When placing fails, the calling thread requests a stop
// that the walk and the lanes observe (between rows and while waiting on a
// hand-off), and returns once they have all ended. Never used in a repair:
// its damage is recorded on the copying thread only.
#pragma once

#include <cstddef>
#include <span>

#include "engine/compact/row_reader.h"
#include "engine/format/long_value.h"
#include "engine/format/table_definition.h"
#include "engine/read/database.h"
#include "engine/util/status.h"

namespace vornel::engine {

class ReadAhead {
 public:
  // What the read-ahead asks of the copy it serves, each on the thread named.
  class Client {
   public:
    // On the walker: adds to `values`, unread, the long values of the row
    // `raw` (listed at `location`) stored outside it. A failure is the row's.
    virtual Status ListOutsideValues(RowPointer location, std::span<const uint8_t> raw,
                                     OutsideValues* values) const = 0;
    // On a lane: reads with `reader` `count` listed values of `values` from
    // `first`, the row at `location`'s.
    virtual Status ReadOutsideValues(LongValueReader& reader, RowPointer location,
                                     OutsideValues* values, size_t first, size_t count) const = 0;
    // On the calling thread: whether the row listed at `location` is in the
    // copy already (the key listed it twice); it is then passed over before
    // its reading could fail.
    virtual bool Placed(RowPointer location) const = 0;
    // On the calling thread: places the row `raw` listed at `location`, its
    // outside long values read (`count` of `values` from `first`).
    virtual Status PlaceRow(RowPointer location, std::span<const uint8_t> raw,
                            const OutsideValues& values, size_t first, size_t count) = 0;

   protected:
    ~Client() = default;
  };

  // Rows of the table `definition` describes; the pages read from are noted
  // in `listed`, which the walker alone touches until Run() returns.
  ReadAhead(const Database& db, const TableDefinition& definition, ListedRows& listed,
            Client& client)
      : db_(db), definition_(definition), listed_(listed), client_(client) {}

  // Places every live row `primary_key` lists, in its order. Its keys must
  // hold no table id the copy renumbers (that would change the order).
  // Fails with the first row that does not read or place, or with the walk's
  // failure once the rows before it are placed.
  Status Run(const RealIndex& primary_key);

 private:
  struct Pipeline;  // the hand-offs between the threads, and their stop
  // The threads' work.
  void Walk(const RealIndex& primary_key, Pipeline& pipeline);
  void ReadValues(Pipeline& pipeline, size_t lane);
  Status Place(Pipeline& pipeline);

  const Database& db_;
  const TableDefinition& definition_;
  ListedRows& listed_;
  Client& client_;
};

}  // namespace vornel::engine
