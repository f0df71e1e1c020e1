// What vornel-db compact-folder and recover tell: recovery before the
// listing (text and JSON), a folder with nothing to compact (exit 4), the
// progress line on a real terminal from the first database's first second,
// SIGINT and SIGTERM stopping the run with no database half done, the table
// aligned and in Portuguese numbers whatever the locale, the advice after a
// skipped database, a repair's losses summed up, and entries left out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>

#include "engine/db_engine.h"
#include "engine/format/locale.h"
#include "engine/read/database.h"
#include "reader_support.h"
#include "run/journal.h"

namespace vornel::testing {
namespace {

namespace fs = std::filesystem;

CommandResult Tool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), VORNEL_DB_TOOL);
  return RunCommand(arguments);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct Ended {
  int exit_code = -1;
  int signal = 0;
  std::string out;
};

// Starts vornel-db with `arguments`, its output on a pipe or (`terminal`) a
// new pseudo-terminal; once the output shows `cue`, `act` runs with the
// process id; then the output is read to its end.
Ended RunUntil(std::vector<std::string> arguments, bool terminal, const std::string& cue,
               const std::function<void(pid_t)>& act) {
  arguments.insert(arguments.begin(), VORNEL_DB_TOOL);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int reading = -1;
  pid_t pid = -1;
  if (terminal) {
    winsize wide = {};
    wide.ws_row = 50;
    wide.ws_col = 200;  // the whole line, not cut to 80 columns
    pid = forkpty(&reading, nullptr, nullptr, &wide);
  } else {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    pid = fork();
    if (pid == 0) {
      dup2(ends[1], STDOUT_FILENO);
      dup2(ends[1], STDERR_FILENO);
      const int nothing = open("/dev/null", O_RDONLY);
      dup2(nothing, STDIN_FILENO);
    }
    close(ends[1]);
    reading = ends[0];
  }
  if (pid == 0) {
    execv(VORNEL_DB_TOOL, argv.data());
    _exit(127);
  }
  Ended ended;
  bool acted = false;
  for (;;) {
    pollfd end = {reading, POLLIN, 0};
    if (poll(&end, 1, 60000) <= 0) {
      kill(pid, SIGKILL);
      ended.out += "\n[no answer in 60 s]";
      break;
    }
    char buffer[4096];
    const ssize_t n = read(reading, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO on a terminal once the child is gone
    ended.out.append(buffer, static_cast<size_t>(n));
    if (!acted && Has(ended.out, cue)) {
      acted = true;
      act(pid);
    }
  }
  close(reading);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) ended.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  return ended;
}

class CompactFolderTellingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveCorpus()) {
      if (InCi()) FAIL() << "the corpus is missing (required under CI)";
      GTEST_SKIP() << "the corpus is missing";
    }
  }
  void Put(const std::string& name, const std::string& corpus) {
    WriteFile(dir_.path() / name, ReadFile(CorpusDir() / corpus));
  }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  std::string folder() const { return dir_.path().string(); }

  TempDir dir_;
};

TEST_F(CompactFolderTellingTest, NothingToCompactIsNoSuccess) {
  Put("a.accdb", "ace/test2010.accdb");
  fs::create_directory(dir_.path() / "pasta.mdb");
  struct Case {
    const char* label;
    std::vector<std::string> options;
    int exit_code;
    const char* says;
  };
  const std::string nothing = "Nenhum banco de dados '*.mdb' na pasta '" + folder() +
                              "': nada a compactar. Confira a pasta e a extensão (--ext accdb "
                              "para os arquivos .accdb; a extensão padrão é mdb).";
  const Case cases[] = {
      {"the default extension finds only a folder", {}, 4, nothing.c_str()},
      {"the same as JSON", {"--json"}, 4, "\"exit_status\": 4,"},
      {"an extension with its dot", {"--ext", ".accdb"}, 0, "1 de 1 compactados"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    std::vector<std::string> arguments = {"compact-folder", folder()};
    arguments.insert(arguments.end(), test.options.begin(), test.options.end());
    const CommandResult result = Tool(arguments);
    EXPECT_EQ(result.exit_code, test.exit_code) << result.out << result.err;
    EXPECT_TRUE(Has(result.out + result.err, test.says)) << result.out << result.err;
  }
  // What was left out is said too.
  const CommandResult left = Tool({"compact-folder", folder()});
  EXPECT_TRUE(Has(left.out, "  " + Path("pasta.mdb") + ": uma pasta\n")) << left.out;
  const CommandResult json = Tool({"compact-folder", (dir_.path() / "nowhere").string(), "--json"});
  EXPECT_EQ(json.exit_code, 2);
  EXPECT_TRUE(
      Has(json.out, "\"error\": {\"number\": 53, \"text\": \"Não foi possível abrir a pasta"))
      << json.out;
}

// A run killed between its renames on a file system without hard links
// leaves the database under its backup name and its copy under the
// temporary one, with its journal. The next compact-folder mends that
// first, says so, then lists the database and compacts it; without the
// journal the remains are only told; recover says when nothing is left.
TEST_F(CompactFolderTellingTest, RecoveryComesFirstAndIsTold) {
  const fs::path original = CorpusDir() / "jet4/dates.mdb";
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "JSON" : "text");
    TempDir dir;
    fs::copy_file(original, dir.path() / "x.old");
    ASSERT_TRUE(
        engine::DBEngine()
            .CompactDatabase(original, (dir.path() / "x.tmp").string(), engine::kGeneralLocale)
            .ok());
    const CommandResult unjournaled = Tool({"recover", dir.path().string()});
    EXPECT_EQ(unjournaled.exit_code, 2) << unjournaled.out;
    EXPECT_TRUE(Has(unjournaled.out,
                    "nenhum banco de dados '" + (dir.path() / "x").string() + ".*' foi encontrado"))
        << unjournaled.out;

    run::JournalEntry entry{"x.mdb", "x.old", "x.tmp", "x.mdb", -1, "", {}};
    files::FileError error;
    ASSERT_TRUE(
        run::ChecksumOfFile(dir.path() / "x.tmp", &entry.copy_size, &entry.copy_checksum, &error));
    {
      std::unique_ptr<run::Journal> journal;
      ASSERT_TRUE(run::Journal::Start(dir.path(), {run::JournalPhase::kRenaming, {entry}}, &journal,
                                      &error))
          << error.message;
    }  // the run dies: its journal stays, unlocked
    std::vector<std::string> arguments = {"compact-folder", dir.path().string()};
    if (json) arguments.push_back("--json");
    const CommandResult result = Tool(arguments);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    const std::string& told = json ? result.err : result.out;
    EXPECT_TRUE(Has(told, "Na pasta '" + dir.path().string() +
                              "' havia restos de uma execução interrompida:\n  " +
                              (dir.path() / "x.mdb").string() +
                              ": a cópia compactada e conferida foi colocada em"))
        << told;
    if (json) {
      EXPECT_TRUE(Has(result.out, "\"recovery\": {\"ok\": true, \"text\": \"Na pasta"))
          << result.out;
      EXPECT_TRUE(Has(result.out, "\"compacted\": 1,")) << result.out;
    } else {
      EXPECT_TRUE(Has(result.out, "1 de 1 compactados")) << result.out;
    }
    const CommandResult after = Tool({"recover", dir.path().string()});
    EXPECT_EQ(after.exit_code, 0);
    EXPECT_EQ(after.out, "Nada a recuperar na pasta '" + dir.path().string() +
                             "': nenhuma execução interrompida deixou restos.\n");
  }
}

// SIGINT and SIGTERM stop the run between pages: no database is left half
// done, the copies already made go, the table says so, and the process ends
// by the same signal.
TEST_F(CompactFolderTellingTest, ASignalStopsTheRunWithNoDatabaseHalfDone) {
  for (const char* name : {"a.mdb", "b.mdb", "c.mdb"}) Put(name, "jet4/churn2003.mdb");
  const auto before = FolderBytes(dir_.path());
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    const Ended ended = RunUntil({"compact-folder", folder(), "--jobs", "1"}, false,
                                 "cópia compactada e conferida: " + Path("a.mdb"),
                                 [&](pid_t pid) { kill(pid, signal_number); });
    EXPECT_EQ(ended.signal, signal_number) << ended.out;
    EXPECT_TRUE(Has(ended.out, "A compactação foi interrompida a pedido do usuário.")) << ended.out;
    EXPECT_TRUE(Has(ended.out, "0 de 3 compactados")) << ended.out;
    EXPECT_EQ(FolderBytes(dir_.path()), before) << "no copy, journal or change left";
  }
}

// On a terminal the line names the database under way and moves inside it
// before it is done; Ctrl-C at a password prompt stops the run too.
TEST_F(CompactFolderTellingTest, OnATerminalTheLineShowsTheDatabaseFromItsStart) {
  Put("a.mdb", "jet4/churn2003.mdb");
  const Ended ended = RunUntil({"compact-folder", folder()}, true, "a.mdb: ", [](pid_t) {});
  EXPECT_EQ(ended.exit_code, 0) << ended.out;
  // Before the database is done, the line names it and says what is done
  // with it (its bytes counted inside it: ProgressTest and StopRunTest).
  const std::string line = ended.out.substr(0, ended.out.find("Banco de dados"));
  EXPECT_TRUE(std::regex_search(line, std::regex("a\\.mdb: (compactando|conferindo) [0-9]+%")))
      << ended.out;

  Put("protegido.mdb", "jet4/password2000.mdb");
  const auto before = ReadFile(dir_.path() / "protegido.mdb");
  const Ended stopped = RunUntil({"compact-folder", folder()}, true, "Senha de '",
                                 [](pid_t pid) { kill(pid, SIGINT); });
  EXPECT_EQ(stopped.signal, SIGINT) << stopped.out;
  EXPECT_TRUE(Has(stopped.out, "interrompida a pedido do usuário")) << stopped.out;
  EXPECT_EQ(ReadFile(dir_.path() / "protegido.mdb"), before);
}

TEST_F(CompactFolderTellingTest, TheTableIsAlignedInPortugueseNumbersWhateverTheLocale) {
  const std::string long_name = std::string(60, 'n') + ".mdb";
  Put("ação.mdb", "jet3/nwind.mdb");
  Put("b.mdb", "jet4/dates.mdb");
  Put(long_name, "jet4/dates.mdb");
  // Columns on a terminal: an accented letter takes one.
  const auto columns = [](const std::string& text) {
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  };
  for (const char* locale : {"C.UTF-8", "en_US.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    const CommandResult result = RunCommand({"env", std::string("LC_ALL=") + locale, VORNEL_DB_TOOL,
                                             "compact-folder", folder(), "--dry-run"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The result column starts at one place on every line, accents or not.
    std::map<std::string, long> starts;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      for (const std::string& name : {Path("ação.mdb"), Path("b.mdb"), std::string("Total")}) {
        if (line.rfind(name + " ", 0) == 0)
          starts[name] = columns(line.substr(0, line.rfind("  ")));
      }
    }
    ASSERT_EQ(starts.size(), 3u) << result.out;
    EXPECT_EQ(starts[Path("ação.mdb")], starts[Path("b.mdb")]) << result.out;
    EXPECT_EQ(starts[Path("b.mdb")], starts["Total"]) << result.out;
    EXPECT_TRUE(Has(result.out, " 3.002.368 ")) << "nwind.mdb's size, grouped" << result.out;
    // A name too long for its column stands alone, its numbers below.
    EXPECT_TRUE(Has(result.out, Path(long_name) + "\n ")) << result.out;
    EXPECT_TRUE(Has(result.out, "3 de 3 seriam compactados")) << result.out;
  }
}

TEST_F(CompactFolderTellingTest, EachSkippedDatabaseGetsAdviceThatWorksInThisVersion) {
  std::unique_ptr<engine::Database> db;
  Put("dano.mdb", "jet4/churn2003.mdb");
  ASSERT_TRUE(engine::Database::Open(Path("dano.mdb"), "", &db).ok());
  engine::TableDefinition clientes;
  ASSERT_TRUE(db->OpenTable("Clientes", &clientes).ok());
  engine::UsageMap map;
  ASSERT_TRUE(engine::ReadUsageMap(db->pages(), clientes.owned_map, &map).ok());
  db.reset();
  std::string damaged = ReadFile(dir_.path() / "dano.mdb");
  std::fill_n(damaged.begin() + map.pages.at(1) * 4096, 4096, '\0');
  WriteFile(dir_.path() / "dano.mdb", damaged);
  WriteFile(dir_.path() / "texto.mdb", std::string(8192, 'x'));
  Put("senha.mdb", "jet4/password2000.mdb");

  const CommandResult result = Tool({"compact-folder", folder()});
  EXPECT_EQ(result.exit_code, 3) << result.out << result.err;
  const std::map<std::string, std::string> advice = {
      {"dano.mdb", "    Para repará-lo: vornel-db compact-folder '" + folder() + "' --repair"},
      {"texto.mdb", "    Nem um reparo o abre (o cabeçalho, a senha ou o catálogo não se leem)"},
      {"senha.mdb",
       "    Dê a senha dele numa linha de --password-file ARQUIVO ou em "
       "VORNEL_PASSWORD."}};
  for (const auto& [name, says] : advice) {
    const size_t at = result.out.find(Path(name) + "\n    Erro ");
    ASSERT_NE(at, std::string::npos) << result.out;
    const size_t next = result.out.find('\n', result.out.find('\n', at) + 1);
    EXPECT_EQ(result.out.substr(next + 1, says.size()), says) << result.out;
  }
  EXPECT_FALSE(Has(result.out, "nas versões do Vornel que têm esse comando")) << result.out;

  // The repair the advice names: losses counted, listed beside, never whole.
  const CommandResult repaired = Tool({"compact-folder", folder(), "--repair"});
  EXPECT_EQ(repaired.exit_code, 3) << repaired.out << repaired.err;
  const std::string csv = Path("dano.perdas.csv");
  ASSERT_TRUE(fs::exists(csv)) << repaired.out;
  const size_t losses = ParseCsv(ReadFile(csv)).size() - 1;
  ASSERT_GT(losses, 1u);
  EXPECT_TRUE(Has(repaired.out, "reparado (" + std::to_string(losses) + " perdas)"))
      << repaired.out;
  EXPECT_TRUE(Has(repaired.out, Path("dano.mdb") + ": " + std::to_string(losses) +
                                    " perdas, listadas em '" + csv + "'"))
      << repaired.out;
  EXPECT_FALSE(Has(repaired.out, "tabela \"Clientes\", linha")) << "no loss listed whole";
  EXPECT_FALSE(std::regex_search(repaired.out, std::regex(" -[0-9]"))) << repaired.out;
}

}  // namespace
}  // namespace vornel::testing
