// vornel-db export FILE TABLE: the table's live rows as CSV (RFC 4180) with a
// header line of column names, in Access's column order.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "engine/read/database.h"

namespace vornel::tools {
namespace {

int Fail(const vornel::engine::Status& status) {
  ReportError(status);
  return kExitDatabase;
}

}  // namespace

int CommandExport(const CommandArgs& args) {
  using namespace vornel::engine;
  std::unique_ptr<Database> db;
  if (Status status = Database::Open(args.operands[0], args.password.view(), &db); !status.ok()) {
    return Fail(status);
  }
  TableDefinition table;
  if (Status status = db->OpenTable(args.operands[1], &table); !status.ok()) return Fail(status);

  // Large output blocks: fewer system calls on big tables; memory stays fixed.
  static char output_buffer[1 << 18];
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);

  const std::vector<const Column*> columns = table.ColumnsInOrder();
  std::string line;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) line.push_back(',');
    AppendCsvField(columns[i]->name, &line);
  }
  line += "\r\n";
  std::fwrite(line.data(), 1, line.size(), stdout);

  RowCursor cursor(*db, table);
  FieldBytes field;
  Value value;
  while (cursor.Next()) {
    line.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) line.push_back(',');
      Status status = cursor.Field(*columns[i], &field);
      if (status.ok()) status = db->DecodeField(*columns[i], field, &value);
      if (!status.ok()) return Fail(status);
      AppendCsvValue(value, *columns[i], &line);
    }
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  if (!cursor.status().ok()) return Fail(cursor.status());
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "vornel-db: erro ao escrever a saída.\n");
    return kExitDatabase;
  }
  return kExitOk;
}

}  // namespace vornel::tools
