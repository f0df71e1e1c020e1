// vornel-db's commands, options and exit statuses, their help, and the
// parsing of a command line against them.
#include "command_line.h"

#include <algorithm>
#include <array>
#include <vector>

#include "console.h"
#include "passwords.h"

namespace vornel::tools {
namespace {

// Columns of the help: descriptions start at kTermColumn (or two spaces
// after a longer term) and lines end before kLineColumns.
constexpr int kCommandColumn = 31;
// kCommandColumn is wider than this because command terms such as "repair ORIGEM DESTINO" are
// longer than option terms.
constexpr int kTermColumn = 21;
constexpr int kLineColumns = 78;

// A whole number from 1 to `most` (at most six digits).
bool ParsePositive(std::string_view text, int most, int* out) {
  // Accepting only digits rules out signs, spaces and "0x". With at most six digits, std::stoi
  // cannot overflow; "007" parses to 7.
  if (text.empty() || text.size() > 6 ||
      text.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  *out = std::stoi(std::string(text));
  // "0" passes the digit check but is refused here, as is any value above `most`, such as 101 for
  // --min-gain.
  return *out > 0 && *out <= most;
}

// Row order is the order of the general help's command list. opens_database decides which commands
// "@database" expands to in Named, so compact-folder and recover, whose flag is false, are left
// out of it.
constexpr std::array kCommands = {
    Command{"info", "ARQUIVO",
            "versão, páginas, código de página, ordem de classificação, codificação, senha e o "
            "ganho estimado da compactação",
            "O ganho é estimado pelos mapas de páginas, sem compactar, em alguns milissegundos "
            "qualquer que seja o tamanho do banco; costuma ser um pouco otimista.",
            true, CommandInfo},
    Command{"tables", "ARQUIVO",
            "um nome de tabela por linha (--system inclui as tabelas do sistema)",
            "As tabelas na ordem do catálogo.", true, CommandTables},
    Command{"export", "ARQUIVO TABELA", "a tabela em CSV (RFC 4180) com cabeçalho",
            "As linhas vivas da tabela, com uma linha de cabeçalho com os nomes das colunas na "
            "ordem do Access.",
            true, CommandExport},
    Command{"check", "ARQUIVO", "verifica páginas, linhas, mapas e índices",
            "Cada problema encontrado numa linha, com a página e o que está errado, e depois um "
            "resumo.",
            true, CommandCheck},
    Command{"compact", "ORIGEM DESTINO", "grava uma cópia compactada em DESTINO",
            "DESTINO não pode existir. A ORIGEM só é lida; uma compactação que falhe não deixa "
            "arquivo nenhum.",
            true, CommandCompact},
    Command{"compact-folder", "PASTA",
            "compacta os bancos de dados da pasta como o botão Executar da janela (cópias de "
            "segurança .old); pula os que não puder compactar",
            "Primeiro termina ou desfaz o que uma execução interrompida deixou na pasta. Cada "
            "cópia é conferida antes de tomar o lugar do banco de dados; um banco que não puder "
            "ser compactado fica como estava, e o motivo é dito no fim.",
            false, CommandCompactFolder},
    Command{"recover", "PASTA",
            "termina ou desfaz o que uma execução interrompida deixou na pasta e diz o que "
            "encontrou",
            "Faz só o que toda execução faz primeiro na pasta; compact-folder também o faz.", false,
            CommandRecover},
    Command{"repair", "ORIGEM DESTINO",
            "grava em DESTINO uma cópia de um banco danificado com tudo o que ainda se lê e "
            "lista as perdas (--report grava-as em CSV)",
            "As perdas vão para a saída de erros, uma por linha. A cópia precisa passar pela "
            "verificação completa (check) antes de ser entregue.",
            true, CommandRepair},
};

// Row order is both the help order and the search order in ParseCommandLine. Rows in the kPassword
// group are listed among the password sources, not among the options. Each take returns an empty
// string on success and a usage message otherwise.
constexpr std::array kOptions = {
    Option{"--system", "-S", "", "", "tables", OptionGroup::kCommand,
           "inclui as tabelas do sistema",
           [](char*, CommandArgs* args) {
             args->include_system = true;
             return std::string();
           }},
    Option{"--ext", "", "EXT", "a extensão", "compact-folder", OptionGroup::kCommand,
           "extensão dos bancos de dados (mdb; accdb e .accdb valem o mesmo)",
           [](char* value, CommandArgs* args) {
             args->extension = value;
             return std::string();
           }},
    Option{"--jobs", "", "N", "o número", "compact-folder", OptionGroup::kCommand,
           "bancos compactados ao mesmo tempo (padrão: dois por processador)",
           [](char* value, CommandArgs* args) {
             // With 999999 as the limit, any number of up to six digits except zero is accepted.
             return ParsePositive(value, 999999, &args->jobs)
                        ? std::string()
                        : "--jobs espera um número inteiro positivo.";
           }},
    Option{"--dry-run", "", "", "", "compact-folder", OptionGroup::kCommand,
           "só confere e diz o que faria",
           [](char*, CommandArgs* args) {
             args->dry_run = true;
             return std::string();
           }},
    Option{"--json", "", "", "", "compact-folder", OptionGroup::kCommand, "o resumo em JSON",
           [](char*, CommandArgs* args) {
             args->json = true;
             return std::string();
           }},
    Option{"--repair", "", "", "", "compact-folder", OptionGroup::kCommand,
           "repara os bancos danificados em vez de pulá-los (o original fica como cópia de "
           "segurança)",
           [](char*, CommandArgs* args) {
             args->repair = true;
             return std::string();
           }},
    Option{"--remove-stale-locks", "", "", "", "compact-folder", OptionGroup::kCommand,
           "apaga o arquivo de bloqueio (.ldb, .laccdb) que nenhum programa mantém aberto, resto "
           "de um programa que terminou mal, e compacta o banco (só o Windows sabe se um "
           "bloqueio está aberto)",
           [](char*, CommandArgs* args) {
             args->remove_stale_locks = true;
             return std::string();
           }},
    Option{"--min-gain", "", "PCT", "a porcentagem", "compact-folder", OptionGroup::kCommand,
           "pula os bancos cujo ganho estimado (veja info) fica abaixo de PCT% do tamanho",
           [](char* value, CommandArgs* args) {
             // Only whole percentages from 1 to 100 pass; "0" and "150" both produce the message.
             return ParsePositive(value, 100, &args->min_gain_percent)
                        ? std::string()
                        : "--min-gain espera uma porcentagem inteira de 1 a 100.";
           }},
    Option{"--recursive", "", "", "", "compact-folder", OptionGroup::kCommand,
           "também as pastas abaixo de PASTA (as ocultas não), uma depois da outra, cada uma "
           "com sua trava, seu diário e sua recuperação como uma pasta só; a tabela nomeia cada "
           "banco pelo caminho sob PASTA e diz as pastas não percorridas e as que não puderam "
           "ser lidas",
           [](char*, CommandArgs* args) {
             args->recursive = true;
             return std::string();
           }},
    Option{"--exclude", "", "PADRÃO", "o padrão", "compact-folder", OptionGroup::kCommand,
           "(com --recursive) deixa de fora, com tudo o que há abaixo, as pastas cujo nome ou "
           "caminho sob PASTA casa com PADRÃO (* e ?; entre aspas para o shell; pode repetir)",
           [](char* value, CommandArgs* args) {
             // "--exclude=" reaches this point with an empty value and is refused. Each repeat of
             // the option appends one more pattern.
             if (!*value) return std::string("--exclude espera um padrão não vazio.");
             args->excludes.emplace_back(value);
             return std::string();
           }},
    Option{"--one-file-system", "", "", "", "compact-folder", OptionGroup::kCommand,
           "(com --recursive) não segue links simbólicos nem atravessa pontos de montagem: o "
           "padrão",
           [](char*, CommandArgs* args) {
             // This and --follow write the same field, so whichever is given last on the line
             // wins.
             args->follow = false;
             return std::string();
           }},
    Option{"--follow", "", "", "", "compact-folder", OptionGroup::kCommand,
           "(com --recursive) segue links simbólicos e atravessa pontos de montagem, entrando "
           "uma vez só em cada pasta (um laço de links termina)",
           [](char*, CommandArgs* args) {
             args->follow = true;
             return std::string();
           }},
    Option{"--metrics", "", "ARQUIVO", "o arquivo", "compact-folder", OptionGroup::kCommand,
           "grava os números da execução (bancos compactados, pulados e reparados, bytes antes "
           "e depois, duração, hora do último sucesso) no formato de texto do Prometheus, para "
           "o coletor textfile do node_exporter; o arquivo é substituído de uma vez",
           [](char* value, CommandArgs* args) {
             // An empty value, as in "--metrics=", is refused here; --report has no such check.
             if (!*value) return std::string("--metrics espera um arquivo.");
             args->metrics_file = value;
             return std::string();
           }},
    Option{"--report", "", "ARQUIVO", "o arquivo", "repair", OptionGroup::kCommand,
           "grava as perdas em ARQUIVO (CSV)",
           [](char* value, CommandArgs* args) {
             args->report = value;
             return std::string();
           }},
    Option{"--password-file", "", "ARQUIVO", "o arquivo", "@database compact-folder",
           OptionGroup::kPassword,
           "a primeira linha não vazia de ARQUIVO (compact-folder: uma senha por linha, "
           "tentadas em ordem); um BOM UTF-8 e o CR do fim da linha são ignorados; avisa se o "
           "grupo ou outros usuários puderem ler o arquivo (corrija com {private_file})",
           [](char* value, CommandArgs* args) {
             args->password_file = value;
             return std::string();
           }},
    Option{"--password", "-p", "SENHA", "a senha", "@database", OptionGroup::kPassword,
           "desaconselhado: outros usuários veem a senha ({argument_readers}) e o shell a "
           "guarda no histórico; o vornel-db apaga-a dos argumentos logo ao lê-la (não vale "
           "para compact-folder)",
           [](char* value, CommandArgs* args) {
             // The argument stays writable so TakePasswordArgument can receive the argv pointer.
             // password_given is checked later against compact-folder and against --password-file.
             TakePasswordArgument(value, &args->password);
             args->password_given = true;
             return std::string();
           }},
    // Answered by ParseCommandLine itself.
    Option{"--help", "-h", "", "", "", OptionGroup::kCommand, "mostra esta ajuda", nullptr},
    Option{"--version", "", "", "", "", OptionGroup::kCommand, "mostra a versão", nullptr},
};

// A code may appear in more than one row, as 2 does, with different command lists; ExitStatuses
// keeps only the rows that apply to the command being shown.
constexpr std::array kExitMeanings = {
    ExitMeaning{"0", "", "sucesso"},
    ExitMeaning{"1", "", "uso incorreto"},
    ExitMeaning{"2", "@database", "erro no banco de dados"},
    ExitMeaning{"2", "compact-folder recover",
                "a execução falhou (a mensagem diz o que foi reposto) ou a recuperação deixou "
                "algo por fazer"},
    ExitMeaning{"3", "compact-folder",
                "algum banco de dados não foi compactado, ou foi reparado com perdas"},
    ExitMeaning{"4", "compact-folder", "nenhum banco de dados da extensão na pasta"},
    ExitMeaning{"{stop_status}", "compact-folder",
                "parado por {stop_keys}, sem deixar banco de dados pela metade: o processo "
                "termina pelo mesmo sinal"},
};

// The commands a list of Option::commands names, "@database" standing for
// every command that opens one database.
std::vector<std::string_view> Named(std::string_view list) {
  // Splits on single spaces and expands "@database" in kCommands order. For example, "@database
  // compact-folder" gives info, tables, export, check, compact, repair, compact-folder.
  std::vector<std::string_view> names;
  while (!list.empty()) {
    const size_t end = std::min(list.find(' '), list.size());
    if (const std::string_view name = list.substr(0, end); name == "@database") {
      for (const Command& command : kCommands)
        if (command.opens_database) names.push_back(command.name);
    } else {
      names.push_back(name);
    }
    // Clamping to the size stops the last word, which has no space after it, from removing more
    // than is left.
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return names;
}

// An empty list means every command, whatever Named returns for it.
bool For(std::string_view list, const Command& command) {
  const std::vector<std::string_view> names = Named(list);
  return list.empty() || std::find(names.begin(), names.end(), command.name) != names.end();
}

// `term` after `lead`, then `text` wrapped to the line, its following lines
// starting at `indent`; ends with a newline.
std::string Entry(std::string_view lead, std::string_view term, std::string_view text, int indent) {
  // Columns are counted by display width rather than byte count, because accented Portuguese
  // letters take more than one byte in UTF-8.
  std::string out = std::string(lead) + std::string(term);
  int column = console::DisplayWidth(out);
  const auto new_line = [&] {
    out += '\n';
    out.append(indent, ' ');
    column = indent;
  };
  if (!term.empty()) {
    // The description starts at `indent` only if at least two spaces fit before it; otherwise it
    // follows two spaces. With lead "  " and term "--ext EXT" (11 columns) and indent 21, ten
    // spaces are added. A 20-column term instead gets two spaces and its text starts at column 22.
    if (column + 2 <= indent) {
      out.append(indent - column, ' ');
      column = indent;
    } else {
      out += "  ";
      column += 2;
    }
  }
  // Braced facts are expanded before wrapping, so widths are measured on the words that will
  // actually be printed.
  const std::string expanded = InPlatformWords(text);
  std::string_view words = expanded;
  bool first = true;
  while (!words.empty()) {
    const size_t end = std::min(words.find(' '), words.size());
    const std::string word(words.substr(0, end));
    words.remove_prefix(std::min(end + 1, words.size()));
    const int width = console::DisplayWidth(word);
    // A word moves to a new line only if it, plus one space, would pass kLineColumns. The first
    // word never wraps, and a word wider than the line is printed whole.
    if (!first && column + 1 + width > kLineColumns) {
      new_line();
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += width;
    first = false;
  }
  out += '\n';
  return out;
}

// A paragraph has no lead or term, and its continuation lines start at column 0.
std::string Paragraph(std::string_view text) { return Entry("", "", text, 0); }

// A switch is shown by name alone; an option that takes a value shows the name and the value, as
// in "--ext EXT". The alias is not shown.
std::string OptionTerm(const Option& option) {
  std::string term(option.name);
  if (!option.value.empty()) term += " " + std::string(option.value);
  return term;
}

// The commands `list` names, as the help shows them: "info, tables".
std::string Listed(std::string_view list) {
  std::string out;
  for (const std::string_view name : Named(list))
    out += (out.empty() ? "" : ", ") + std::string(name);
  return out;
}

// Before an option's or an exit status's description when it is not for
// every command: "(tables) ".
std::string CommandsMark(std::string_view list) {
  return list.empty() ? "" : "(" + Listed(list) + ") ";
}

// Step 1 lists every password-group option that applies to `command`, or all of them when it is
// null. The first option gets "1." and each later one "ou". For compact-folder only
// --password-file is listed, because --password is for "@database" alone. Steps 2 and 3 are the
// same for every command.
std::string PasswordSources(const Command* command) {
  std::string out = "Senha do banco de dados, da primeira fonte que der uma:\n";
  const char* lead = "  1. ";
  for (const Option& option : kOptions) {
    if (option.group != OptionGroup::kPassword) continue;
    if (command && !OptionFor(option, *command)) continue;
    out += Entry(lead, OptionTerm(option), option.description, kTermColumn);
    lead = "     ou ";
  }
  out +=
      Entry("  2. ", "", std::string("a variável de ambiente ") + kPasswordVariable, kTermColumn);
  out += Entry("  3. ", "",
               "digitada no terminal, sem eco, quando a entrada padrão é um terminal e o banco "
               "pede senha (até " +
                   std::to_string(kPasswordTries) +
                   " tentativas; em compact-folder, Enter sem senha pula o banco)",
               kTermColumn);
  return out + "A senha nunca aparece na saída, nas mensagens nem no JSON.\n";
}

// For one command, only its rows are shown and without command marks. For tables this gives
// "Saída: 0 sucesso, 1 uso incorreto, 2 erro no banco de dados.". The general help keeps every row
// and marks each one with its commands.
std::string ExitStatuses(const Command* command) {
  std::string text = "Saída:";
  bool first = true;
  for (const ExitMeaning& meaning : kExitMeanings) {
    if (command && !For(meaning.commands, *command)) continue;
    text += std::string(first ? " " : ", ") + std::string(meaning.code) + " " +
            (command ? "" : CommandsMark(meaning.commands)) + std::string(meaning.meaning);
    first = false;
  }
  // Paragraph passes the text through InPlatformWords, so codes such as {stop_status} are expanded
  // here.
  return Paragraph(text + ".");
}

// Ends with a newline, so callers can append the next section directly.
std::string Usage(std::string_view command, std::string_view operands) {
  return "Uso: vornel-db [OPÇÕES] " + std::string(command) + " " + std::string(operands) + "\n";
}

// A command opens databases in this sense if any password option applies to it. That is why
// compact-folder's help has a password section and recover's does not.
bool OpensDatabases(const Command& command) {
  return std::any_of(kOptions.begin(), kOptions.end(), [&](const Option& option) {
    return option.group == OptionGroup::kPassword && OptionFor(option, command);
  });
}

}  // namespace

// The spans view constexpr arrays with static storage, so they stay valid for the whole program.
std::span<const Command> Commands() { return kCommands; }
std::span<const Option> Options() { return kOptions; }
std::span<const ExitMeaning> ExitMeanings() { return kExitMeanings; }

// A linear search by exact name; an unknown or partial name gives null.
const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

bool OptionFor(const Option& option, const Command& command) {
  return For(option.commands, command);
}

// Each {name} is replaced by console::PlatformWords(name). A '{' with no '}' after it stops the
// replacement, and the rest of the text is appended unchanged.
std::string InPlatformWords(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const size_t open = text.find('{');
    const size_t close = text.find('}', open);
    if (open == std::string_view::npos || close == std::string_view::npos) break;
    out += text.substr(0, open);
    out += console::PlatformWords(text.substr(open + 1, close - open - 1));
    text.remove_prefix(close + 1);
  }
  return out + std::string(text);
}

// Sections appear in this order: usage, commands, password sources, command-group options each
// marked with the commands it serves, and exit statuses.
std::string GeneralHelp() {
  std::string out = Usage("COMANDO", "ARGUMENTOS") + "     vornel-db COMANDO --help\n\nComandos:\n";
  for (const Command& command : kCommands) {
    // kCommandColumn leaves room for the name and operands, as in "  repair ORIGEM DESTINO" at 23
    // columns, which is padded to 31.
    out += Entry("  ", std::string(command.name) + " " + std::string(command.operands),
                 command.summary, kCommandColumn);
  }
  out += "\n" + PasswordSources(nullptr) + "\nOpções:\n";
  for (const Option& option : kOptions) {
    if (option.group != OptionGroup::kCommand) continue;
    out += Entry("  ", OptionTerm(option),
                 CommandsMark(option.commands) + std::string(option.description), kTermColumn);
  }
  return out + "\n" + ExitStatuses(nullptr);
}

std::string CommandHelp(const Command& command) {
  // The summary, which follows a name in the list, opens a sentence here.
  std::string summary(command.summary);
  // Only an ASCII first letter is raised. A summary that starts with an accented letter keeps it
  // lowercase, since that letter is more than one byte.
  if (summary[0] >= 'a' && summary[0] <= 'z')
    summary[0] = static_cast<char>(summary[0] - 'a' + 'A');
  std::string out = Usage(command.name, command.operands) + "\n" +
                    Paragraph(summary + ". " + std::string(command.description)) + "\nOpções:\n";
  for (const Option& option : kOptions) {
    // Only command-group options that apply to this command are listed. Password options appear
    // under the password sources instead.
    if (option.group != OptionGroup::kCommand || !OptionFor(option, command)) continue;
    out += Entry("  ", OptionTerm(option), option.description, kTermColumn);
  }
  if (OpensDatabases(command)) out += "\n" + PasswordSources(&command);
  return out + "\n" + ExitStatuses(&command);
}

// Starts at 1 to skip the program name. Options may come before or after the command; they are
// applied as they are read and checked against the command only once the whole line has been read.
std::string ParseCommandLine(std::span<char*> arguments, CommandLine* line) {
  std::string command_name;
  std::vector<const Option*> given;
  bool options_done = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    char* const argument = arguments[i];
    const std::string_view text = argument;
    // A lone "-" and every argument after "--" are taken as positional. The first positional
    // argument names the command, and each later one is an operand.
    if (options_done || text.size() < 2 || text[0] != '-') {
      if (command_name.empty()) {
        command_name = text;
        line->command = FindCommand(command_name);
      } else {
        line->args.operands.emplace_back(text);
      }
      continue;
    }
    if (text == "--") {
      options_done = true;
      continue;
    }
    // "--name=value" as well as "--name value".
    const size_t equals = text.starts_with("--") ? text.find('=') : std::string_view::npos;
    const std::string_view name = text.substr(0, equals);
    const auto option = std::find_if(kOptions.begin(), kOptions.end(), [&](const Option& each) {
      return each.name == name || (!each.alias.empty() && each.alias == name);
    });
    if (option == kOptions.end()) return "opção desconhecida: " + std::string(text);
    // Help and version return at once, so later arguments are not checked. In "info --help" the
    // command is already set; in "--help info" it is not.
    if (option->name == "--help") {
      line->ask = CommandLine::Ask::kHelp;
      return "";
    }
    if (option->name == "--version") {
      line->ask = CommandLine::Ask::kVersion;
      return "";
    }
    char* value = nullptr;
    if (option->value.empty()) {
      if (equals != std::string_view::npos) return std::string(option->name) + " não leva valor.";
      // A switch receives a pointer to the terminating NUL of its own argument, which is an empty
      // writable string.
      value = argument + text.size();
    } else if (equals != std::string_view::npos) {
      // The value points into the same argv string, just past the '='.
      value = argument + equals + 1;
    } else if (i + 1 < arguments.size()) {
      // The next argument is consumed even if it starts with '-', so "--ext --json" sets the
      // extension to "--json".
      value = arguments[++i];
    } else {
      return "falta " + std::string(option->value_words) + " depois de " + std::string(text) + ".";
    }
    if (std::string error = option->take(value, &line->args); !error.empty()) return error;
    // Options are remembered so they can be checked against the command, which may only be named
    // later on the line.
    given.push_back(&*option);
  }
  if (command_name.empty()) return "informe um comando.";
  if (!line->command) return "comando desconhecido: " + command_name;
  const Command& command = *line->command;
  // `most` is the number of space-separated operand words, and `least` subtracts those that start
  // with '['. "ORIGEM DESTINO" gives 2 and 2; "ARQUIVO [TABELA]" would give 2 and 1.
  const size_t most = std::count(command.operands.begin(), command.operands.end(), ' ') +
                      (command.operands.empty() ? 0 : 1);
  const size_t least = most - std::count(command.operands.begin(), command.operands.end(), '[');
  const size_t count = line->args.operands.size();
  if (count < least || count > most) {
    return "o comando " + command_name + " espera " +
           (least == most ? std::to_string(most)
                          : std::to_string(least) + " a " + std::to_string(most)) +
           (most == 1 ? " argumento" : " argumentos") + ", recebeu " + std::to_string(count) + ".";
  }
  if (command.name == "compact-folder" && line->args.password_given) {
    return "compact-folder lê as senhas de --password-file, da variável VORNEL_PASSWORD ou do "
           "terminal, não de --password.";
  }
  // The first option given that does not apply ends the parse. The message uses the singular when
  // Named yields one command ("--report só vale para o comando repair.") and the plural otherwise.
  for (const Option* option : given) {
    if (OptionFor(*option, command)) continue;
    const bool one = Named(option->commands).size() == 1;
    return std::string(option->name) + " só vale para " + (one ? "o comando " : "os comandos ") +
           Listed(option->commands) + ".";
  }
  // --one-file-system sets follow to false, so of the two traversal switches only --follow fails
  // this check without --recursive.
  if ((!line->args.excludes.empty() || line->args.follow) && !line->args.recursive)
    return "--exclude e --follow só valem com --recursive.";
  // The two password options are refused together rather than one taking precedence over the
  // other.
  if (line->args.password_given && !line->args.password_file.empty())
    return "dê a senha por --password-file ou por --password, não pelos dois.";
  return "";
}

}  // namespace vornel::tools
