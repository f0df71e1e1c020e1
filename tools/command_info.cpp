// vornel-db info FILE: what the header and the catalog say about a database,
// and what compacting it would reclaim.
#include <chrono>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "engine/compact/gain_estimate.h"
#include "engine/crypto/office_encryption.h"
#include "engine/read/database.h"
#include "run/numbers.h"

namespace vornel::tools {

// Opens the first operand with the given password and prints one line for each fact the header and
// catalog hold. A failed open reports the status and returns kExitDatabase before anything is
// printed. The table line counts the non-system tables and treats the rest as system tables, so 12
// tables with 3 user tables print "3 (9 do sistema)". An Office page cipher, when the header has
// one, is shown in place of the plain password flag. The compaction estimate is timed with a
// steady clock. If it fails, only its message is printed and the exit status stays kExitOk.
int CommandInfo(const CommandArgs& args) {
  using namespace vornel::engine;
  std::unique_ptr<Database> db;
  if (Status status = Database::Open(args.operands[0], args.password.view(), &db); !status.ok()) {
    ReportError(status);
    return kExitDatabase;
  }
  const DatabaseHeader& header = db->header();
  size_t user_tables = 0;
  for (const TableInfo& table : db->tables()) user_tables += table.system ? 0 : 1;
  std::printf("Versão: %s\n", header.VersionName().c_str());
  std::printf("Tamanho da página: %u\n", header.page_size);
  std::printf("Páginas: %u\n", db->pages().page_count());
  std::printf("Código de página: %u\n", header.code_page);
  if (header.version == JetVersion::kJet3) {
    std::printf("Ordem de classificação: 0x%04X\n", header.sort_order_lcid);
  } else {
    std::printf("Ordem de classificação: 0x%04X (versão %u)\n", header.sort_order_lcid,
                header.sort_order_version);
  }
  std::printf("Codificado: %s\n", header.encoded() ? "sim" : "não");
  if (header.page_cipher) {
    std::printf("Senha: sim (criptografia do Office %u.%u: %s)\n", header.office_encryption_major,
                header.office_encryption_minor, header.page_cipher->Description().c_str());
  } else {
    std::printf("Senha: %s\n", header.password_set ? "sim" : "não");
  }
  std::printf("Tabelas: %zu (%zu do sistema)\n", user_tables, db->tables().size() - user_tables);
  const auto start = std::chrono::steady_clock::now();
  GainEstimate gain;
  if (Status estimated = EstimateGain(*db, &gain); estimated.ok()) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("Ganho estimado da compactação: %.0f%% (%s de %s; estimado em %s ms)\n",
                gain.percent(), run::Mebibytes(gain.reclaimed_bytes()).c_str(),
                run::Mebibytes(gain.source_bytes).c_str(),
                run::GroupedNumber(took.count()).c_str());
  } else {
    std::printf("Ganho estimado da compactação: desconhecido (%s)\n", estimated.message().c_str());
  }
  return kExitOk;
}

}  // namespace vornel::tools
