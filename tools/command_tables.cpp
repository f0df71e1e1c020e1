// vornel-db tables [--system] FILE: one table name per line, catalog order.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "engine/read/database.h"

namespace vornel::tools {

int CommandTables(const CommandArgs& args) {
  using namespace vornel::engine;
  std::unique_ptr<Database> db;
  if (Status status = Database::Open(args.operands[0], args.password.view(), &db); !status.ok()) {
    ReportError(status);
    return kExitDatabase;
  }
  for (const TableInfo& table : db->tables()) {
    if (table.system && !args.include_system) continue;
    std::printf("%s\n", table.name.c_str());
  }
  return kExitOk;
}

}  // namespace vornel::tools
