// vornel-db's help, made from the tables of tools/command_line.h: each
// command's own help holds its usage line and its own options and no other
// command's, the places a password comes from where it opens a database, and
// every platform fact in this platform's words; an option given to a command
// it is not for is a usage error naming the commands it is for.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "command_line.h"
#include "run_command.h"

namespace vornel::testing {
namespace {

// Whether `help` lists `option` at the start of one of its lines.
bool Lists(const std::string& help, const tools::Option& option) {
  const std::regex listed("(^|\n) +(1\\. |ou )?" + std::string(option.name) + "[ \n]");
  return std::regex_search(help, listed);
}

TEST(HelpTest, EachCommandListsItsOwnOptions) {
  for (const tools::Command& command : tools::Commands()) {
    SCOPED_TRACE(command.name);
    const CommandResult help = RunCommand({VORNEL_DB_TOOL, std::string(command.name), "--help"});
    EXPECT_EQ(help.exit_code, 0);
    const std::string usage = "Uso: vornel-db [OPÇÕES] " + std::string(command.name) + " " +
                              std::string(command.operands) + "\n";
    EXPECT_TRUE(help.out.starts_with(usage)) << help.out;
    for (const tools::Option& option : tools::Options())
      EXPECT_EQ(Lists(help.out, option), tools::OptionFor(option, command)) << option.name;
    EXPECT_EQ(help.out.find("VORNEL_PASSWORD") != std::string::npos,
              command.opens_database || command.name == "compact-folder");
    EXPECT_EQ(help.out.find_first_of("{}"), std::string::npos) << help.out;
  }
}

TEST(HelpTest, TheGeneralHelpListsEveryCommandAndOption) {
  const CommandResult help = RunCommand({VORNEL_DB_TOOL, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const tools::Command& command : tools::Commands())
    EXPECT_NE(help.out.find("\n  " + std::string(command.name) + " "), std::string::npos)
        << command.name;
  for (const tools::Option& option : tools::Options())
    EXPECT_TRUE(Lists(help.out, option)) << option.name;
  EXPECT_EQ(help.out.find_first_of("{}"), std::string::npos) << help.out;
}

TEST(HelpTest, UsageErrorsSayWhatIsWrongAndShowTheCommandsHelp) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
    std::string usage;  // the help shown after it
  };
  const std::vector<Case> cases = {
      {{"--ext", "accdb", "info", "x.mdb"},
       "--ext só vale para o comando compact-folder.",
       "info ARQUIVO"},
      {{"compact", "--report", "r.csv", "a.mdb", "b.mdb"},
       "--report só vale para o comando repair.",
       "compact ORIGEM DESTINO"},
      {{"recover", "pasta", "--password", "x"},
       "--password só vale para os comandos info, tables, export, check, compact, repair.",
       "recover PASTA"},
      {{"compact-folder", "pasta", "--jobs", "0"},
       "--jobs espera um número inteiro positivo.",
       "compact-folder PASTA"},
      {{"compact-folder", "pasta", "--min-gain=101"},
       "--min-gain espera uma porcentagem inteira de 1 a 100.",
       "compact-folder PASTA"},
      {{"compact-folder", "pasta", "--ext"},
       "falta a extensão depois de --ext.",
       "compact-folder PASTA"},
      {{"tables", "--system=sim", "x.mdb"}, "--system não leva valor.", "tables ARQUIVO"},
      {{"export", "x.mdb"},
       "o comando export espera 2 argumentos, recebeu 1.",
       "export ARQUIVO TABELA"},
      {{"frobnicate"}, "comando desconhecido: frobnicate", "COMANDO ARGUMENTOS"},
  };
  for (const Case& test : cases) {
    std::vector<std::string> command = {VORNEL_DB_TOOL};
    command.insert(command.end(), test.arguments.begin(), test.arguments.end());
    const CommandResult result = RunCommand(command);
    EXPECT_EQ(result.exit_code, 1) << test.message;
    // (--password is warned about first.)
    EXPECT_NE(result.err.find("vornel-db: " + test.message + "\n\nUso: vornel-db [OPÇÕES] " +
                              test.usage + "\n"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(result.out.empty());
  }
}

}  // namespace
}  // namespace vornel::testing
