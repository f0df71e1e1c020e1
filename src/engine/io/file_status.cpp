/*
 * Turns failures of the file-system layer, and an already existing compaction destination, into
 * the engine's Status values.
 */
#include "engine/io/file_status.h"

namespace vornel::engine {

Status FileStatus(const files::FileError& error) {
  // Only a full disk gets a new number; every other number passes through unchanged.
  const ErrorNumber number =
      error.number == ErrorNumber::kDiskFull ? ErrorNumber::kNoRoomForCopy : error.number;
  return Status::IOError(number, error.message);
}

Status DestinationExists(const std::string& destination) {
  return Status::InvalidArgument(ErrorNumber::kDatabaseAlreadyExists,
                                 "O arquivo de destino \"" + destination +
                                     "\" já existe; a cópia compactada não foi gravada.");
}

}  // namespace vornel::engine
