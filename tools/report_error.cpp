// How vornel-db words an engine error: from the status's fields, so a script
// can take the page and offset of a damage from their own lines.
#include <cstdio>
#include <string>

#include "commands.h"

namespace vornel::tools {

void ReportError(const engine::Status& status) {
  std::fprintf(stderr, "vornel-db: %s\n", status.ToString().c_str());
  if (status.file().empty()) return;
  std::fprintf(stderr, "  arquivo: %s\n", status.file().c_str());
  if (status.page()) std::fprintf(stderr, "  página: %u\n", *status.page());
  if (status.offset()) std::fprintf(stderr, "  deslocamento: %u\n", *status.offset());
  std::fprintf(stderr, "  problema: %s\n", status.what().c_str());
}

}  // namespace vornel::tools
