// vornel-db check [--password-file FILE] FILE: consistency check of a database.
// Findings go to stdout, one per line, then a summary; exit 0 when the
// database is consistent, 2 when it is not or cannot be read.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "engine/check/check.h"
#include "engine/read/database.h"

namespace vornel::tools {

int CommandCheck(const CommandArgs& args) {
  std::unique_ptr<engine::Database> db;
  engine::Status status = engine::Database::Open(args.operands[0], args.password.view(), &db);
  if (!status.ok()) {
    ReportError(status);
    return kExitDatabase;
  }
  const engine::CheckReport report = engine::CheckDatabase(*db);
  for (const std::string& finding : report.findings) std::printf("%s\n", finding.c_str());
  std::printf("%u tabelas, %llu linhas, %llu valores longos, %u índices, %llu entradas de índice: ",
              report.tables, static_cast<unsigned long long>(report.rows),
              static_cast<unsigned long long>(report.long_values), report.indexes,
              static_cast<unsigned long long>(report.index_entries));
  if (report.consistent()) {
    std::printf("consistente.\n");
    return kExitOk;
  }
  std::printf("%zu problemas encontrados.\n", report.findings.size());
  return kExitDatabase;
}

}  // namespace vornel::tools
