// vornel-db compact [--password PW] SOURCE DESTINATION
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "engine/db_engine.h"

namespace vornel::tools {
namespace {

long long FileLength(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

int CommandCompact(const CommandArgs& args) {
  if (args.operands.size() != 2) {
    std::fprintf(stderr, "uso: vornel-db compact [--password SENHA] ORIGEM DESTINO\n");
    return kExitUsage;
  }
  const std::string& source = args.operands[0];
  const std::string& destination = args.operands[1];
  engine::DBEngine engine;
  engine::Status status = engine.CompactDatabase(
      source, destination, ";LANGID=0x0409;CP=1252;COUNTRY=0", {}, args.password);
  if (!status.ok()) {
    std::fprintf(stderr, "vornel-db: %s\n", status.ToString().c_str());
    return kExitDatabase;
  }
  long long before = FileLength(source);
  long long after = FileLength(destination);
  std::printf("antes: %lld bytes\ndepois: %lld bytes\nrecuperado: %lld bytes\n", before, after,
              before - after);
  return kExitOk;
}

}  // namespace vornel::tools
