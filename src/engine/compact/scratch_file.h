// The compaction's spill files (an index sort's runs, the row map's pairs
// past its memory): anonymous files in the scratch folder ($TMPDIR, else
// /tmp: files::CreateScratchFile), gone once closed. A failure names the
// folder and says what to do about it; its number is the system error's
// (files::NumberFor), a full disk being the engine's 3026.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "engine/util/status.h"

namespace vornel::engine {

struct ScratchFileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using ScratchFile = std::unique_ptr<FILE, ScratchFileCloser>;

// Opens a new spill file for reading and writing.
Status OpenScratchFile(ScratchFile* file);

// The failure `system_error` (errno) met reading or writing the spill file
// holding `contents` ("da ordenação de um índice").
Status ScratchFileFailure(int system_error, const std::string& contents);

}  // namespace vornel::engine
