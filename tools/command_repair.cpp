// vornel-db repair [--password-file FILE] [--report FILE] SOURCE DESTINATION:
// writes to DESTINATION a copy of a damaged SOURCE with everything that still
// reads, and lists what could not be read on stderr, one loss a line, and
// with --report as CSV (ErrorCode, ErrorDescription, ErrorRecid,
// ErrorTable), the columns of the table MSysCompactError the copy keeps
// the same list in. Exit 0 whether or not something was lost.
#include <cstdio>
#include <fstream>
#include <string>

#include "commands.h"
#include "engine/db_engine.h"
#include "files/file_system.h"
#include "run/loss_report.h"

namespace vornel::tools {
namespace {

bool WriteReport(const std::string& path, const engine::LossRecord& losses) {
  std::ofstream out(files::NativePath(path), std::ios::binary | std::ios::trunc);
  out << run::LossReportCsv(losses);
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

int CommandRepair(const CommandArgs& args) {
  const std::string& source = args.operands[0];
  const std::string& destination = args.operands[1];
  engine::DBEngine engine;
  engine::LossRecord losses;
  engine::Status status = engine.RepairDatabase(source, destination, args.password.view(), &losses);
  if (!status.ok()) {
    ReportError(status);
    return kExitDatabase;
  }
  for (const engine::Loss& loss : losses.losses())
    std::fprintf(stderr, "vornel-db: perda: %s\n", engine::DescribeLoss(loss).c_str());
  if (!args.report.empty() && !WriteReport(args.report, losses)) {
    std::fprintf(stderr, "vornel-db: não foi possível gravar o relatório \"%s\".\n",
                 args.report.c_str());
    return kExitDatabase;
  }
  if (losses.empty()) {
    std::printf("Nenhum dano encontrado: a cópia é igual à compactada.\n");
  } else {
    std::printf("Cópia reparada gravada em \"%s\"; %zu perda(s) registrada(s).\n",
                destination.c_str(), losses.losses().size());
  }
  return kExitOk;
}

}  // namespace vornel::tools
