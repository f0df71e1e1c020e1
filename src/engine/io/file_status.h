// Failures of the file-system layer as the engine's Status.
#pragma once

#include <string>

#include "engine/util/status.h"
#include "files/file_system.h"

namespace vornel::engine {

// The engine's Status for a failure of the file-system layer: its number
// and its Portuguese message; a full disk is the engine's own (3026).
Status FileStatus(const files::FileError& error);

// The error for a destination that already exists (3204), which is never
// replaced.
Status DestinationExists(const std::string& destination);

}  // namespace vornel::engine
