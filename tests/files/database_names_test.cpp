// The names beside a database: its lock file, found whatever its letter
// case, and the one "in use" check the engine and the run share.
#include "files/database_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "corpus.h"
#include "utf8_files.h"

namespace vornel::files {
namespace {

using vornel::testing::TempDir;
namespace fs = std::filesystem;

TEST(DatabaseNames, ALockFileBesideTheDatabaseMeansItIsInUse) {
  struct Case {
    const char* database;
    const char* lock;  // the file beside it; "" for none
    bool in_use;
  };
  const Case cases[] = {
      {"vendas.mdb", "", false},
      {"vendas.mdb", "vendas.ldb", true},
      {"vendas.mdb", "VENDAS.LDB", true},
      {"vendas.mdb", "vendas.laccdb", false},  // another kind's lock
      {"vendas.accdb", "vendas.laccdb", true},
      {"vendas.ACCDE", "Vendas.LACCDB", true},
      {"vendas.accdb", "vendas.ldb", false},
      {"água.mdb", "ÁGUA.LDB", true},
      {"agua.mdb", "água.ldb", false},
      {"semponto", "semponto.ldb", true},
      {"dois.pontos.mdb", "dois.ldb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.database) + " beside '" + c.lock + "'");
    TempDir dir;
    const std::string database = Utf8(dir.path() / PathOf(c.database));
    std::ofstream(dir.path() / PathOf(c.database)) << "x";
    // Held open, as its program holds it: on Windows a lock file nobody
    // holds is a leftover, not a sign of use.
    std::ofstream lock;
    if (*c.lock) lock.open(dir.path() / PathOf(c.lock));
    FileError error;
    EXPECT_EQ(CheckNotInUse(database, &error), !c.in_use);
    if (!c.in_use) continue;
    EXPECT_EQ(error.number, ErrorNumber::kDatabaseInUse);
    EXPECT_EQ(error.path, database);
    EXPECT_EQ(error.message,
              "O banco de dados '" + database +
                  "' está em uso por outro programa (existe o arquivo de bloqueio '" +
                  Utf8(dir.path() / PathOf(c.lock)) + "'). Feche esse programa e tente de novo.");
  }
}

}  // namespace
}  // namespace vornel::files
