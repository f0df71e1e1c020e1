// vornel-db's command line: usage errors exit with 1 and show the usage,
// database errors exit with 2 naming the file, and info and tables agree
// with mdbtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "reader_support.h"

namespace vornel::testing {
namespace {

TEST(CommandLineTest, UsageErrorsExitWithOne) {
  // Each list is an invalid command line: none at all, an unknown command, export with no table,
  // info with no file, two files, --password with no value, an unknown option, and --system given
  // to info.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate", "x.mdb"},
      {"export", "x.mdb"},
      {"info"},
      {"tables", "a.mdb", "b.mdb"},
      {"--password"},
      {"--bogus", "info", "x.mdb"},
      {"--system", "info", "x.mdb"},
  };
  for (const auto& arguments : cases) {
    std::vector<std::string> command = {VORNEL_DB_TOOL};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const CommandResult result = RunCommand(command);
    // PrintToString names the failing argument list in the message.
    EXPECT_EQ(result.exit_code, 1) << ::testing::PrintToString(arguments);
    EXPECT_NE(result.err.find("Uso: vornel-db"), std::string::npos);
    // The usage goes to standard error only; standard output stays empty.
    EXPECT_TRUE(result.out.empty());
  }
  // --help alone is not an error: it exits 0 and prints the usage on standard output.
  const CommandResult help = RunCommand({VORNEL_DB_TOOL, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Uso: vornel-db"), std::string::npos);
}

TEST(CommandLineTest, DatabaseErrorsExitWithTwoAndNameTheFile) {
  TempDir temp;
  const std::string missing = (temp.path() / "sumiu.mdb").string();
  // Both commands must exit 2 and name the missing path. This part runs before the corpus check,
  // so it runs without the corpus too.
  for (const char* command : {"info", "tables"}) {
    const CommandResult result = RunCommand({VORNEL_DB_TOOL, command, missing});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find(missing), std::string::npos) << result.err;
  }
  VORNEL_REQUIRE_CORPUS();
  // The tool works on a copy, so the shared corpus file is never touched.
  const std::string path = CopyToTemp(CorpusDir() / "jet4/test2000.mdb", temp.path()).string();
  const CommandResult absent = RunCommand({VORNEL_DB_TOOL, "export", path, "NaoExiste"});
  EXPECT_EQ(absent.exit_code, 2);
  // The message must carry the number 3011 and the name of the missing table.
  EXPECT_NE(absent.err.find("3011"), std::string::npos) << absent.err;
  EXPECT_NE(absent.err.find("NaoExiste"), std::string::npos);
}

TEST(CommandLineTest, InfoAndTablesAgreeWithMdbtools) {
  VORNEL_REQUIRE_CORPUS();
  VORNEL_REQUIRE(HaveProgram("mdb-tables"), "mdb-tables (mdbtools) not installed");
  TempDir temp;
  for (const char* name : {"jet3/nwind.mdb", "jet4/test2003.mdb", "ace/test2010.accdb"}) {
    SCOPED_TRACE(name);
    const std::string path = CopyToTemp(CorpusDir() / name, temp.path()).string();
    // The tool takes --system after its command (index 2), while mdb-tables takes -S right after
    // its own name (index 1).
    for (bool system : {false, true}) {
      std::vector<std::string> ours = {VORNEL_DB_TOOL, "tables", path};
      std::vector<std::string> theirs = {"mdb-tables", "-1", path};
      if (system) {
        ours.insert(ours.begin() + 2, "--system");
        theirs.insert(theirs.begin() + 1, "-S");
      }
      const CommandResult a = RunCommand(ours);
      const CommandResult b = RunCommand(theirs);
      // Only the tool's exit code is asserted; mdb-tables is judged by its output alone.
      ASSERT_EQ(a.exit_code, 0) << a.err;
      // Blank lines are dropped and the names sorted, so order and trailing newlines do not affect
      // the comparison.
      auto lines = [](const std::string& text) {
        std::vector<std::string> names;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
          if (!line.empty()) names.push_back(line);
        std::sort(names.begin(), names.end());
        return names;
      };
      EXPECT_EQ(lines(a.out), lines(b.out)) << (system ? "with" : "without") << " system tables";
    }
    const CommandResult info = RunCommand({VORNEL_DB_TOOL, "info", path});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    // Code page 1252, sort order 0x0409, "Codificado: não" and "Senha: não" must match exactly for
    // all three files; the other fields are checked only by their labels.
    for (const char* field :
         {"Versão: ", "Tamanho da página: ", "Páginas: ", "Código de página: 1252",
          "Ordem de classificação: 0x0409", "Codificado: não", "Senha: não", "Tabelas: "}) {
      EXPECT_NE(info.out.find(field), std::string::npos) << field;
    }
  }
}

}  // namespace
}  // namespace vornel::testing
