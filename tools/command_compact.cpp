// vornel-db compact [--password-file FILE] SOURCE DESTINATION: writes a compacted
// copy of SOURCE to DESTINATION (which must not exist) and prints the sizes
// before and after.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "engine/db_engine.h"
#include "engine/format/locale.h"
#include "engine/read/database.h"
#include "files/file_system.h"
#include "run/numbers.h"

namespace vornel::tools {

int CommandCompact(const CommandArgs& args) {
  const std::string& source = args.operands[0];
  const std::string& destination = args.operands[1];
  engine::DBEngine engine;
  engine::Status status =
      engine.CompactDatabase(source, destination, engine::kGeneralLocale, {}, args.password.view());
  if (!status.ok()) {
    ReportError(status);
    return kExitDatabase;
  }
  int64_t before = -1, after = -1;
  files::FileError ignored;  // a length that cannot be read shows as "desconhecido"
  const bool measured = files::FileLength(source, &before, &ignored) &&
                        files::FileLength(destination, &after, &ignored);
  const auto bytes = [](int64_t size) {
    return size < 0 ? std::string("desconhecido") : run::GroupedNumber(size) + " bytes";
  };
  std::printf("Antes: %s\n", bytes(before).c_str());
  std::printf("Depois: %s\n", bytes(after).c_str());
  if (measured) {
    std::printf("Espaço recuperado: %s (%s%%)\n", bytes(before - after).c_str(),
                run::OneDecimal(before > 0 ? 100.0 * static_cast<double>(before - after) /
                                                 static_cast<double>(before)
                                           : 0.0)
                    .c_str());
  }

  // Text keys are encoded in the database's own sort order, so a copy keeps
  // it: say so when it is not the General order the locale asks for.
  std::unique_ptr<engine::Database> db;
  const bool opened = engine::Database::Open(source, args.password.view(), &db).ok();
  if (opened && db->header().page_cipher) {
    std::printf(
        "A cópia está cifrada como a origem, com a mesma senha (criptografia do Office "
        "%u.%u).\n",
        db->header().office_encryption_major, db->header().office_encryption_minor);
  }
  if (opened && db->header().sort_order_lcid != engine::Locale::kGeneralLanguageId) {
    std::printf(
        "Nota: a ordem de classificação da origem (LCID 0x%04X) não é a Geral; a cópia "
        "mantém a ordem da origem, pois as chaves de texto dos índices estão codificadas nela.\n",
        db->header().sort_order_lcid);
  }
  return kExitOk;
}

}  // namespace vornel::tools
