// vornel-db recover FOLDER: does only what every start of a run does first
// in a folder: finishes or undoes what an interrupted run left there (see
// src/run/recovery.h), and says what it found, database by database, or
// that there was nothing to recover. Exit 0 when nothing is left to do, 2
// otherwise.
#include <cstdio>

#include "commands.h"
#include "files/file_system.h"
#include "run/recovery.h"

namespace vornel::tools {

int CommandRecover(const CommandArgs& args) {
  const std::string& folder = args.operands.at(0);
  if (!files::FolderExists(folder)) {
    std::fprintf(stderr, "vornel-db: '%s' não é uma pasta.\n", folder.c_str());
    return kExitDatabase;
  }
  const run::RecoveryReport report = run::RecoverFolder(folder);
  if (report.text.empty()) {
    std::printf("Nada a recuperar na pasta '%s': nenhuma execução interrompida deixou restos.\n",
                folder.c_str());
  } else {
    std::fputs(report.text.c_str(), stdout);
  }
  return report.ok ? kExitOk : kExitDatabase;
}

}  // namespace vornel::tools
