// vornel-db: reads, checks and compacts Access databases from the command
// line, with the conventions of the mdbtools utilities.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "console.h"
#include "files/process_heap.h"
#include "passwords.h"
#include "resources/version.h"

namespace {

using vornel::tools::CommandArgs;

constexpr char kUsage[] =
    "Uso: vornel-db [OPÇÕES] COMANDO ARGUMENTOS\n"
    "\n"
    "Comandos:\n"
    "  info ARQUIVO                 versão, páginas, código de página, ordem de\n"
    "                               classificação, codificação, senha e o ganho\n"
    "                               estimado da compactação\n"
    "  tables [--system] ARQUIVO    um nome de tabela por linha (--system inclui\n"
    "                               as tabelas do sistema)\n"
    "  export ARQUIVO TABELA        a tabela em CSV (RFC 4180) com cabeçalho\n"
    "  check ARQUIVO                verifica páginas, linhas, mapas e índices\n"
    "  compact ORIGEM DESTINO       grava uma cópia compactada em DESTINO\n"
    "  compact-folder PASTA         compacta os bancos de dados da pasta como o\n"
    "                               botão Executar da janela (cópias de segurança\n"
    "                               .old); pula os que não puder compactar\n"
    "  recover PASTA                termina ou desfaz o que uma execução\n"
    "                               interrompida deixou na pasta e diz o que\n"
    "                               encontrou\n"
    "  repair ORIGEM DESTINO        grava em DESTINO uma cópia de um banco\n"
    "                               danificado com tudo o que ainda se lê e\n"
    "                               lista as perdas (--report grava-as em CSV)\n"
    "\n"
    "Senha do banco de dados, da primeira fonte que der uma:\n"
    "  1. --password-file ARQUIVO  a primeira linha não vazia de ARQUIVO\n"
    "                     (compact-folder: uma senha por linha, tentadas em\n"
    "                     ordem); um BOM UTF-8 e o CR do fim da linha são\n"
    "                     ignorados; avisa se o grupo ou outros usuários\n"
    "                     puderem ler o arquivo (corrija com chmod 600)\n"
    "     ou --password SENHA  desaconselhado: outros usuários veem a senha\n"
    "                     (ps, /proc) e o shell a guarda no histórico; o\n"
    "                     vornel-db apaga-a dos argumentos logo ao lê-la\n"
    "                     (não vale para compact-folder)\n"
    "  2. a variável de ambiente VORNEL_PASSWORD\n"
    "  3. digitada no terminal, sem eco, quando a entrada padrão é um terminal\n"
    "                     e o banco pede senha (até 3 tentativas; em\n"
    "                     compact-folder, Enter sem senha pula o banco)\n"
    "A senha nunca aparece na saída, nas mensagens nem no JSON.\n"
    "\n"
    "Opções:\n"
    "  --system           (tables) inclui as tabelas do sistema\n"
    "  --ext EXT          (compact-folder) extensão dos bancos de dados (mdb;\n"
    "                     accdb e .accdb valem o mesmo)\n"
    "  --jobs N           (compact-folder) bancos compactados ao mesmo tempo\n"
    "                     (padrão: dois por processador)\n"
    "  --dry-run          (compact-folder) só confere e diz o que faria\n"
    "  --json             (compact-folder) o resumo em JSON\n"
    "  --repair           (compact-folder) repara os bancos danificados em vez\n"
    "                     de pulá-los (o original fica como cópia de segurança)\n"
    "  --remove-stale-locks  (compact-folder) apaga o arquivo de bloqueio (.ldb,\n"
    "                     .laccdb) que nenhum programa mantém aberto, resto de\n"
    "                     um programa que terminou mal, e compacta o banco\n"
    "                     (só o Windows sabe se um bloqueio está aberto)\n"
    "  --min-gain PCT     (compact-folder) pula os bancos cujo ganho estimado\n"
    "                     (veja info) fica abaixo de PCT% do tamanho\n"
    "  --recursive        (compact-folder) também as pastas abaixo de PASTA,\n"
    "                     cada uma com sua trava, diário e recuperação\n"
    "  --exclude PADRÃO   (compact-folder --recursive) deixa de fora as pastas\n"
    "                     cujo nome ou caminho sob PASTA casa com PADRÃO\n"
    "                     (* e ?; pode repetir)\n"
    "  --one-file-system  (compact-folder --recursive) não atravessa links\n"
    "                     simbólicos nem pontos de montagem (o padrão)\n"
    "  --follow           (compact-folder --recursive) atravessa links\n"
    "                     simbólicos e pontos de montagem (cada pasta uma vez)\n"
    "  --metrics ARQUIVO  (compact-folder) grava os números da execução no\n"
    "                     formato de texto do Prometheus (substituído de uma\n"
    "                     vez), para o coletor textfile do node_exporter\n"
    "  --report ARQUIVO   (repair) grava as perdas em ARQUIVO (CSV)\n"
    "  --help             mostra esta ajuda\n"
    "  --version          mostra a versão\n"
    "\n"
    "Saída: 0 sucesso, 1 uso incorreto, 2 erro no banco de dados (ou na\n"
    "execução), 3 (compact-folder) algum banco de dados não foi compactado,\n"
    "ou foi reparado com perdas, 4 (compact-folder) nenhum banco de dados da\n"
    "extensão na pasta. Ctrl-C (SIGINT) ou SIGTERM param compact-folder sem\n"
    "deixar banco de dados pela metade; ele então termina pelo mesmo sinal\n"
    "(130 ou 143 no shell).\n";

struct Command {
  const char* name;
  size_t operands;
  bool one_database;  // its first operand is the database a password opens
  int (*run)(const CommandArgs&);
};

constexpr Command kCommands[] = {
    {"info", 1, true, vornel::tools::CommandInfo},
    {"tables", 1, true, vornel::tools::CommandTables},
    {"export", 2, true, vornel::tools::CommandExport},
    {"check", 1, true, vornel::tools::CommandCheck},
    {"compact", 2, true, vornel::tools::CommandCompact},
    {"compact-folder", 1, false, vornel::tools::CommandCompactFolder},
    {"recover", 1, false, vornel::tools::CommandRecover},
    {"repair", 2, true, vornel::tools::CommandRepair},
};

bool ParsePositive(std::string_view text, int* value) {
  if (text.empty() || text.size() > 6 ||
      text.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  *value = std::stoi(std::string(text));
  return *value > 0;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vornel-db: %s\n\n%s", message.c_str(), kUsage);
  return vornel::tools::kExitUsage;
}

}  // namespace

int main(int argument_count, char** argument_values) {
  vornel::files::ReturnLargeBlocksWhenFreed();
  // UTF-8 on every platform (on Windows argv is in the ANSI code page).
  std::vector<char*> arguments = vornel::tools::console::Arguments(argument_count, argument_values);
  const int argc = static_cast<int>(arguments.size());
  char** argv = arguments.data();
  CommandArgs args;
  std::string command;
  bool options_done = false;
  bool folder_options = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (!options_done && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage, stdout);
      return vornel::tools::kExitOk;
    }
    if (!options_done && arg == "--version") {
      std::printf("vornel-db %s\n", vornel::kVersion);
      return vornel::tools::kExitOk;
    }
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && (arg == "--password" || arg == "-p")) {
      if (i + 1 >= argc) return UsageError("falta a senha depois de " + std::string(arg) + ".");
      vornel::tools::TakePasswordArgument(argv[++i], &args.password);
      args.password_given = true;
    } else if (!options_done && arg.starts_with("--password=")) {
      vornel::tools::TakePasswordArgument(argv[i] + std::strlen("--password="), &args.password);
      args.password_given = true;
    } else if (!options_done && arg == "--report") {
      if (i + 1 >= argc) return UsageError("falta o arquivo depois de --report.");
      args.report = argv[++i];
    } else if (!options_done && arg.starts_with("--report=")) {
      args.report = std::string(arg.substr(std::strlen("--report=")));
    } else if (!options_done && (arg == "--system" || arg == "-S")) {
      args.include_system = true;
    } else if (!options_done && arg == "--ext") {
      if (!value(&args.extension)) return UsageError("falta a extensão depois de --ext.");
      folder_options = true;
    } else if (!options_done && arg == "--jobs") {
      std::string jobs;
      if (!value(&jobs) || !ParsePositive(jobs, &args.jobs))
        return UsageError("--jobs espera um número inteiro positivo.");
      folder_options = true;
    } else if (!options_done && arg == "--min-gain") {
      std::string percent;
      if (!value(&percent) || !ParsePositive(percent, &args.min_gain_percent) ||
          args.min_gain_percent > 100)
        return UsageError("--min-gain espera uma porcentagem inteira de 1 a 100.");
      folder_options = true;
    } else if (!options_done && arg == "--password-file") {
      if (!value(&args.password_file))
        return UsageError("falta o arquivo depois de --password-file.");
    } else if (!options_done && arg == "--dry-run") {
      args.dry_run = folder_options = true;
    } else if (!options_done && arg == "--json") {
      args.json = folder_options = true;
    } else if (!options_done && arg == "--repair") {
      args.repair = folder_options = true;
    } else if (!options_done && arg == "--recursive") {
      args.recursive = folder_options = true;
    } else if (!options_done && arg == "--follow") {
      args.follow = folder_options = true;
    } else if (!options_done && arg == "--one-file-system") {
      args.follow = false;
      folder_options = true;
    } else if (!options_done && arg == "--exclude") {
      std::string pattern;
      if (!value(&pattern) || pattern.empty())
        return UsageError("falta o padrão depois de --exclude.");
      args.excludes.push_back(pattern);
      folder_options = true;
    } else if (!options_done && arg == "--metrics") {
      if (!value(&args.metrics_file) || args.metrics_file.empty())
        return UsageError("falta o arquivo depois de --metrics.");
      folder_options = true;
    } else if (!options_done && arg == "--remove-stale-locks") {
      args.remove_stale_locks = folder_options = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      return UsageError("opção desconhecida: " + std::string(arg));
    } else if (command.empty()) {
      command = arg;
    } else {
      args.operands.emplace_back(arg);
    }
  }
  if (!args.password.empty()) vornel::tools::WarnPasswordArgument();
  if (command.empty()) return UsageError("informe um comando.");
  for (const Command& entry : kCommands) {
    if (command != entry.name) continue;
    if (args.operands.size() != entry.operands) {
      return UsageError("o comando " + command + " espera " + std::to_string(entry.operands) +
                        (entry.operands == 1 ? " argumento" : " argumentos") + ", recebeu " +
                        std::to_string(args.operands.size()) + ".");
    }
    if (args.include_system && command != "tables") {
      return UsageError("--system só vale para o comando tables.");
    }
    if (folder_options && command != "compact-folder") {
      return UsageError(
          "--ext, --jobs, --dry-run, --json, --repair, --min-gain, --remove-stale-locks, "
          "--recursive, --exclude, --one-file-system, --follow e --metrics só valem para "
          "compact-folder.");
    }
    if ((!args.excludes.empty() || args.follow) && !args.recursive)
      return UsageError("--exclude, --one-file-system e --follow só valem com --recursive.");
    if (command == "compact-folder" && args.password_given) {
      return UsageError(
          "compact-folder lê as senhas de --password-file, da variável VORNEL_PASSWORD ou do "
          "terminal, não de --password.");
    }
    if (args.password_given && !args.password_file.empty()) {
      return UsageError("dê a senha por --password-file ou por --password, não pelos dois.");
    }
    if (!args.report.empty() && command != "repair") {
      return UsageError("--report só vale para o comando repair.");
    }
    if (entry.one_database &&
        !vornel::tools::ChooseDatabasePassword(args.operands[0], args.password_given,
                                               args.password_file, &args.password)) {
      return vornel::tools::kExitUsage;
    }
    return entry.run(args);
  }
  return UsageError("comando desconhecido: " + command);
}
