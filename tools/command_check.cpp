// vornel-db check FILE: consistency check of a database.
#include <iostream>

#include "commands.h"

namespace vornel::tools {

int CommandCheck(const CommandArgs& args) {
  if (args.operands.size() != 1) {
    std::cerr << "uso: vornel-db check [--password SENHA] ARQUIVO\n";
    return kExitUsage;
  }
  std::cerr << args.operands[0] << ": verificação ainda não implementada\n";
  return kExitDatabase;
}

}  // namespace vornel::tools
