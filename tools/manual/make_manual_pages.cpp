// make_manual_pages OUTPUT_FOLDER DATE PAGE...: writes the manual pages
// named (vornel-db, vornel), each in
// Portuguese (Brazil), OUTPUT_FOLDER/pt_BR/man1/NAME.1, and in English, the
// fallback for every other language, OUTPUT_FOLDER/man1/NAME.1. DATE
// (YYYY-MM-DD) is the release's, from the Debian changelog.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "command_line.h"
#include "manual_page.h"
#include "passwords.h"
#include "resources/version.h"

namespace {

using vornel::tools::ManualBlock;
using vornel::tools::ManualPage;
using vornel::tools::ManualSection;

// The two languages of every page; main builds and writes each named page once per language,
// Portuguese first, and Write files the English one under man1 as the fallback for other
// languages.
enum Language { kPortuguese, kEnglish };

// A text in both languages; both pointers must be non-null, since In builds a std::string from
// whichever one it picks.
struct Text {
  const char* portuguese;
  const char* english;
  // Any language other than kPortuguese gets the English text.
  std::string In(Language language) const { return language == kPortuguese ? portuguese : english; }
};

// A paragraph block has an empty term; only its text is chosen by language.
ManualBlock Paragraph(Language language, Text text) {
  return {ManualBlock::kParagraph, "", text.In(language)};
}
// A term block with its term and its text both in the chosen language, e.g. the FILES entry
// {"NOME.old", "NAME.old"}.
ManualBlock Term(Language language, Text term, Text text) {
  return {ManualBlock::kTerm, term.In(language), text.In(language)};
}
// Titles in capitals, as manual pages set them.
ManualSection Section(Language language, Text title) { return {title.In(language), {}}; }

// What a run leaves in the folder it works in, whichever program runs it.
ManualSection RunFiles(Language language) {
  // Shared by both pages: CommandLinePage appends its configuration-file entry to this section,
  // while WindowPage pushes it unchanged.
  ManualSection files = Section(language, {"ARQUIVOS", "FILES"});
  // The same four entries for both pages, in this order; the file names that carry NOME/NAME are
  // translated by hand here, not by EnglishTerm.
  files.blocks = {
      Term(language, {"NOME.old", "NAME.old"},
           {"a cópia de segurança de cada banco de dados compactado: o original, como estava "
            "antes da execução (a próxima execução a substitui)",
            "each compacted database's backup: the original as it was before the run (the next "
            "run replaces it)"}),
      Term(language, {".vornel-lock", ".vornel-lock"},
           {"oculto, na pasta enquanto uma execução trabalha nela: uma execução por pasta",
            "hidden, in the folder while a run works there: one run per folder"}),
      Term(language, {".vornel-journal", ".vornel-journal"},
           {"oculto, o diário da execução: o que uma execução interrompida deixou é terminado "
            "ou desfeito a partir dele na próxima vez que a pasta é aberta ou compactada",
            "hidden, the run's journal: what an interrupted run left is finished or undone from "
            "it the next time the folder is opened or compacted"}),
      Term(language, {"NOME.perdas.csv", "NAME.perdas.csv"},
           {"as perdas de um banco de dados reparado, uma por linha",
            "a repaired database's losses, one a line"}),
  };
  // Returned by value, so each caller can append to its own copy.
  return files;
}

// vornel-db's own words in English, for the English page: the table
// (command_line.h) holds them in Portuguese, as --help shows them. Every
// command, option and exit status there must have its entry here, or no page
// is written.
struct English {
  // A command's or option's name; an exit status's code and commands.
  std::string_view name;
  // The English text, which may hold {…} marks such as {private_file}; Translated passes it
  // through PlatformWords like the Portuguese text.
  const char* text;
};
// Keys are looked up by Translated: a command's name, an option's name (never its alias), or an
// exit status's code, a space and its commands list as ExitMeanings gives them. A status for every
// command therefore has a key ending in a space, e.g. code "0" with an empty list gives "0 ".
constexpr English kEnglishWords[] = {
    {"info",
     "version, pages, code page, sort order, encoding, password and the compaction's "
     "estimated gain. The gain is estimated from the page maps, without compacting, in "
     "a few milliseconds whatever the database's size; it tends to be a little "
     "optimistic."},
    {"tables",
     "one table name a line (--system adds the system tables), in the catalog's "
     "order."},
    {"export",
     "the table as CSV (RFC 4180): its live rows after a header line with the "
     "columns' names in Access's order."},
    {"check",
     "checks pages, rows, maps and indexes: each problem found on a line, with its "
     "page and what is wrong, then a summary."},
    {"compact",
     "writes a compacted copy to DESTINATION, which must not exist. SOURCE is only "
     "read; a compaction that fails leaves no file."},
    {"compact-folder",
     "compacts the folder's databases as the window's Executar button does (backups .old), "
     "skipping those it cannot compact. It first finishes or undoes what an interrupted run "
     "left in the folder. Each copy is checked before it takes its database's place; a "
     "database that cannot be compacted stays as it was, and the reason is given at the end."},
    {"recover",
     "finishes or undoes what an interrupted run left in the folder and says what it "
     "found: only what every run does first in a folder, which compact-folder does "
     "too."},
    {"repair",
     "writes to DESTINATION a copy of a damaged database with all that still reads, "
     "and lists the losses on standard error, one a line (--report writes them as "
     "CSV). The copy must pass the full check (check) before it is handed over."},
    {"--system", "adds the system tables"},
    {"--ext", "the databases' extension (mdb; accdb and .accdb are the same)"},
    {"--jobs", "databases compacted at once (default: two per processor)"},
    {"--dry-run", "only checks, and says what it would do"},
    {"--json", "the summary as JSON"},
    {"--repair",
     "repairs the damaged databases instead of skipping them (the original becomes "
     "the backup)"},
    {"--remove-stale-locks",
     "deletes a lock file (.ldb, .laccdb) no program holds open, left by a program that ended "
     "badly, and compacts the database (only Windows can tell whether a lock is held)"},
    {"--min-gain",
     "skips the databases whose estimated gain (see info) is under PCT% of their "
     "size"},
    {"--recursive",
     "the folders below FOLDER too (not the hidden ones), one after the other, each with its "
     "own lock, journal and recovery as a single folder; the table names each database by its "
     "path under FOLDER and gives the folders passed over and those that could not be read"},
    {"--exclude",
     "(with --recursive) leaves out, with all below them, the folders whose name or path under "
     "FOLDER matches PATTERN (* and ?; quoted for the shell; may be repeated)"},
    {"--one-file-system",
     "(with --recursive) follows no symbolic link and crosses no mount point: the default"},
    {"--follow",
     "(with --recursive) follows symbolic links and crosses mount points, entering each folder "
     "once (a link loop ends)"},
    {"--metrics",
     "writes the run's figures (databases compacted, skipped and repaired, bytes before and "
     "after, duration, time of the last success) in the Prometheus text format, for "
     "node_exporter's textfile collector; the file is replaced in one step"},
    {"--report", "writes the losses to FILE (CSV)"},
    {"--password-file",
     "the first line of FILE that is not empty (compact-folder: one password a line, tried in "
     "order); a UTF-8 BOM and the CR of a line's end are ignored; warns when the group or other "
     "users may read the file (mend with {private_file})"},
    {"--password",
     "discouraged: other users see the password ({argument_readers}) and the "
     "shell keeps it in its history; vornel-db blanks it in its arguments as "
     "soon as it has read it (not for compact-folder)"},
    {"--help", "shows the help"},
    {"--version", "shows the version"},
    {"0 ", "success"},
    {"1 ", "usage error"},
    {"2 @database", "database error"},
    {"2 compact-folder recover",
     "the run failed (the message says what was put back) or the recovery left something "
     "to mend"},
    {"3 compact-folder", "some database was not compacted, or was repaired with losses"},
    {"4 compact-folder", "no database of the extension in the folder"},
    {"{stop_status} compact-folder",
     "stopped by {stop_keys}, leaving no database half done: the process ends by the "
     "same signal"},
};

// The English words of a name, or null.
const char* EnglishOf(std::string_view name) {
  // A linear scan in table order; with a duplicated name, the first entry wins and the later one
  // is never read.
  for (const English& entry : kEnglishWords)
    if (entry.name == name) return entry.text;
  // Null makes Translated throw MissingEnglish, which stops the program.
  return nullptr;
}

// Metavariables as the English page names them.
std::string EnglishTerm(std::string term) {
  // Each Portuguese metavariable is replaced wherever it appears in the term, also inside a longer
  // word; e.g. "compact ORIGEM DESTINO" becomes "compact SOURCE DESTINATION".
  for (auto [portuguese, english] :
       {std::pair{"ARQUIVO", "FILE"}, std::pair{"PASTA", "FOLDER"}, std::pair{"TABELA", "TABLE"},
        std::pair{"ORIGEM", "SOURCE"}, std::pair{"DESTINO", "DESTINATION"},
        std::pair{"SENHA", "PASSWORD"}, std::pair{"OPÇÕES", "OPTIONS"},
        std::pair{"COMANDO", "COMMAND"}, std::pair{"PADRÃO", "PATTERN"}}) {
    // Each search starts again from the beginning after a replacement, so the loop ends only
    // because no English word contains its Portuguese one.
    for (size_t at; (at = term.find(portuguese)) != std::string::npos;)
      term.replace(at, std::string_view(portuguese).size(), english);
  }
  return term;
}

// The alias, when there is one, comes first: an option named "--ext" whose value is "EXT" gives
// "--ext EXT", and with an alias A it gives "A, --ext EXT".
std::string OptionTerm(const vornel::tools::Option& option) {
  std::string term(option.name);
  if (!option.alias.empty()) term = std::string(option.alias) + ", " + term;
  if (!option.value.empty()) term += " " + std::string(option.value);
  return term;
}

// "(compact-folder) " before the words of an option or status that is not
// for every command.
std::string CommandsMark(std::string_view list) {
  // Comma-separated names of the commands the list applies to, in the table's command order.
  std::string names;
  for (const vornel::tools::Command& command : vornel::tools::Commands()) {
    // A blank Option with only its commands list set, so that OptionFor, which matches options to
    // commands, also decides which commands a status's list names.
    vornel::tools::Option probe{};
    probe.commands = list;
    // An empty list gets no mark without consulting OptionFor, so options and statuses with no
    // list stay unmarked.
    if (!list.empty() && vornel::tools::OptionFor(probe, command))
      names += (names.empty() ? "" : ", ") + std::string(command.name);
  }
  // E.g. a list naming only compact-folder gives "(compact-folder) ", which the caller puts before
  // the translated words.
  return names.empty() ? "" : "(" + names + ") ";
}

// Fails the page when the table holds a name without its English words.
struct MissingEnglish {
  // Carries the key that EnglishOf could not find up to main. Only an English build throws it, so
  // the Portuguese page of the same name has already been written by then.
  std::string name;
};
// A text's {facts} in this platform's words; those join alternatives with
// the Portuguese "ou", which the English page says its own way.
std::string PlatformWords(Language language, std::string_view text) {
  // InPlatformWords fills in the {…} marks in both languages.
  std::string out = vornel::tools::InPlatformWords(text);
  // Only " ou " with a space on each side is replaced, so words such as "outro" stay whole. The
  // search restarts from the beginning and ends because " or " holds no " ou ".
  if (language == kEnglish) {
    for (size_t at; (at = out.find(" ou ")) != std::string::npos;) out.replace(at, 4, " or ");
  }
  return out;
}

std::string Translated(Language language, std::string_view english_key, std::string portuguese) {
  // The Portuguese page uses the table's own text; the key is not looked up, so this branch never
  // throws.
  if (language == kPortuguese) return PlatformWords(language, portuguese);
  // The English text comes only from kEnglishWords by key; the Portuguese text passed in is
  // ignored.
  const char* english = EnglishOf(english_key);
  if (!english) throw MissingEnglish{std::string(english_key)};
  return PlatformWords(language, english);
}

// The page is built from the table of commands, options and exit statuses (command_line.h). Its
// sections come in this order: NAME, SYNOPSIS, DESCRIPTION, COMMANDS, OPTIONS, PASSWORDS, EXIT
// STATUS, ENVIRONMENT, FILES, EXAMPLES and SEE ALSO. The English build throws MissingEnglish at
// the first table entry that has no English words.
ManualPage CommandLinePage(Language language) {
  using vornel::tools::OptionGroup;
  // Terms taken from the table keep their Portuguese metavariables on the Portuguese page; the
  // English page renames them through EnglishTerm.
  const auto term = [&](std::string text) {
    return language == kPortuguese ? text : EnglishTerm(text);
  };
  ManualPage page;
  page.name = "vornel-db";
  page.summary = Text{"lê, confere, compacta e repara bancos de dados do Microsoft Access",
                      "reads, checks, compacts and repairs Microsoft Access databases"}
                     .In(language);
  // The NAME section is pushed with no blocks of its own.
  page.sections.push_back(Section(language, {"NOME", "NAME"}));

  ManualSection synopsis = Section(language, {"SINOPSE", "SYNOPSIS"});
  // One synopsis line per command, in the table's order.
  for (const vornel::tools::Command& command : vornel::tools::Commands()) {
    std::string line = "vornel-db " + std::string(command.name);
    for (const vornel::tools::Option& option : vornel::tools::Options()) {
      // Options with an empty commands list are left out of every line; only the options OptionFor
      // ties to this command appear, each bracketed with its value's metavariable and without its
      // alias.
      if (option.commands.empty() || !vornel::tools::OptionFor(option, command)) continue;
      line += " [" + std::string(option.name) +
              (option.value.empty() ? "" : " " + std::string(option.value)) + "]";
    }
    // The operands follow the options, and the whole line is translated at once, e.g. "...
    // compact-folder [--ext EXT] ... PASTA" ends in FOLDER on the English page.
    synopsis.blocks.push_back(
        {ManualBlock::kTerm, term(line + " " + std::string(command.operands)), ""});
  }
  // COMANDO passes through term, so the English line reads "vornel-db COMMAND --help".
  synopsis.blocks.push_back({ManualBlock::kTerm, term("vornel-db COMANDO --help"), ""});
  // No metavariable in it, so the same text serves both languages.
  synopsis.blocks.push_back({ManualBlock::kTerm, "vornel-db --version", ""});
  page.sections.push_back(synopsis);

  ManualSection description = Section(language, {"DESCRIÇÃO", "DESCRIPTION"});
  description.blocks = {Paragraph(
      language,
      {"vornel-db é a linha de comando do Vornel. Lê bancos de dados do Access de Jet 3 (Access "
       "97), Jet 4 (Access 2000 a 2003) e ACE (.accdb), também os protegidos por senha e os "
       "criptografados pelo Office, com um mecanismo próprio: nada da Microsoft é necessário. "
       "compact-folder faz numa pasta a mesma compactação que o botão Executar da janela "
       "vornel(1). As mensagens são em português (Brasil).",
       "vornel-db is Vornel's command line. It reads Access databases of Jet 3 (Access 97), "
       "Jet 4 (Access 2000 to 2003) and ACE (.accdb), password-protected and Office-encrypted "
       "ones included, with its own engine: nothing of Microsoft's is needed. compact-folder "
       "runs on a folder the same compaction as the Executar button of the window vornel(1). "
       "Its messages are in Portuguese (Brazil)."})};
  page.sections.push_back(description);

  ManualSection commands = Section(language, {"COMANDOS", "COMMANDS"});
  for (const vornel::tools::Command& command : vornel::tools::Commands()) {
    // Each command's key is its name; in Portuguese, its summary and description are joined with
    // ". ".
    commands.blocks.push_back(
        {ManualBlock::kTerm, term(std::string(command.name) + " " + std::string(command.operands)),
         Translated(language, command.name,
                    std::string(command.summary) + ". " + std::string(command.description))});
  }
  page.sections.push_back(commands);

  // Both sections are filled in the same loop over the options, so the password options leave
  // OPTIONS for PASSWORDS.
  ManualSection options = Section(language, {"OPÇÕES", "OPTIONS"});
  ManualSection passwords = Section(language, {"SENHAS", "PASSWORDS"});
  // This paragraph says the first source that gives a password wins, so the blocks' order is part
  // of what the page states: the password options in table order, then the environment variable,
  // then the terminal.
  passwords.blocks.push_back(Paragraph(
      language, {"Um comando que abre um banco de dados toma a senha da primeira destas fontes "
                 "que der uma; a senha nunca aparece na saída, nas mensagens nem no JSON.",
                 "A command that opens a database takes its password from the first of these "
                 "sources that gives one; the password never appears in the output, the "
                 "messages or the JSON."}));
  for (const vornel::tools::Option& option : vornel::tools::Options()) {
    // The option's group chooses the section; every other group lands in OPTIONS.
    ManualSection& section = option.group == OptionGroup::kPassword ? passwords : options;
    // The term shows alias and value through OptionTerm, while the English words are looked up by
    // option.name alone.
    section.blocks.push_back(
        {ManualBlock::kTerm, term(OptionTerm(option)),
         CommandsMark(option.commands) +
             Translated(language, option.name, std::string(option.description))});
  }
  // The count of tries comes from the same constant the program uses, so the page cannot disagree
  // with it.
  const std::string tries = std::to_string(vornel::tools::kPasswordTries);
  // The variable's name is used as the term unchanged in both languages.
  passwords.blocks.push_back({ManualBlock::kTerm, vornel::tools::kPasswordVariable,
                              Text{"a variável de ambiente, quando nenhuma opção dá a senha",
                                   "the environment variable, when no option gives the password"}
                                  .In(language)});
  // Built by concatenation, since the count sits in the middle of each sentence.
  passwords.blocks.push_back(
      {ManualBlock::kParagraph, "",
       language == kPortuguese
           ? "Por fim, digitada no terminal, sem eco, quando a entrada padrão é um terminal e o "
             "banco pede senha (até " +
                 tries + " tentativas; em compact-folder, Enter sem senha pula o banco)."
           : "Last, typed on the terminal, without echo, when standard input is a terminal and "
             "the database asks for a password (up to " +
                 tries +
                 " tries; in compact-folder, Enter without a password skips the "
                 "database)."});
  // OPTIONS is pushed before PASSWORDS, whatever the order in which the loop filled them.
  page.sections.push_back(options);
  page.sections.push_back(passwords);

  ManualSection statuses = Section(language, {"STATUS DE SAÍDA", "EXIT STATUS"});
  for (const vornel::tools::ExitMeaning& meaning : vornel::tools::ExitMeanings()) {
    // The same key form as the exit-status entries of kEnglishWords, e.g. "{stop_status}
    // compact-folder"; an empty commands list leaves a trailing space.
    const std::string key = std::string(meaning.code) + " " + std::string(meaning.commands);
    // The code also goes through PlatformWords, since it can be a {…} mark rather than a number.
    statuses.blocks.push_back(
        {ManualBlock::kTerm, PlatformWords(language, meaning.code),
         CommandsMark(meaning.commands) + Translated(language, key, std::string(meaning.meaning))});
  }
  page.sections.push_back(statuses);

  ManualSection environment = Section(language, {"AMBIENTE", "ENVIRONMENT"});
  environment.blocks = {
      Term(
          language, {vornel::tools::kPasswordVariable, vornel::tools::kPasswordVariable},
          {"a senha dos bancos de dados (veja SENHAS)", "the databases' password (see PASSWORDS)"}),
      Term(language, {"TMPDIR", "TMPDIR"},
           {"a pasta dos arquivos temporários da compactação (/tmp quando não definida)",
            "the folder of a compaction's temporary files (/tmp when unset)"}),
  };
  page.sections.push_back(environment);

  // The shared run files, plus this page's entry for the configuration file of the systemd unit.
  ManualSection files = RunFiles(language);
  files.blocks.push_back(Term(
      language, {"/etc/vornel/INSTÂNCIA.conf", "/etc/vornel/INSTANCE.conf"},
      {"as opções de vornel-compact@INSTÂNCIA.service, a unidade do systemd que compacta a "
       "pasta INSTÂNCIA (escrita como systemd-escape --path a escreve: /srv/access é "
       "srv-access) toda noite às 02:30 quando vornel-compact@INSTÂNCIA.timer está ativo: uma "
       "linha VORNEL_OPTIONS= com as opções de compact-folder separadas por espaços. A unidade "
       "só escreve na pasta e conta a saída 3 como sucesso.",
       "the options of vornel-compact@INSTANCE.service, the systemd unit that compacts the "
       "folder INSTANCE (written as systemd-escape --path writes it: /srv/access is "
       "srv-access) every night at 02:30 when vornel-compact@INSTANCE.timer is enabled: one "
       "line VORNEL_OPTIONS= with compact-folder's options separated by spaces. The unit writes "
       "in the folder alone and counts the exit status 3 as a success."}));
  page.sections.push_back(files);

  ManualSection examples = Section(language, {"EXEMPLOS", "EXAMPLES"});
  // The example command lines (kExample) are the same in both languages, paths included; only the
  // sentences before them are translated.
  examples.blocks = {
      Paragraph(language, {"Compactar os bancos .accdb de uma pasta, com as senhas de um arquivo:",
                           "Compact a folder's .accdb databases, with passwords from a file:"}),
      {ManualBlock::kExample, "",
       "vornel-db compact-folder /srv/access --ext accdb --password-file /etc/vornel/senhas"},
      Paragraph(language, {"Ver o que seria feito, sem mudar nada:",
                           "See what would be done, changing nothing:"}),
      {ManualBlock::kExample, "", "vornel-db compact-folder /srv/access --dry-run"},
      Paragraph(language,
                {"Compactar /srv/access toda noite:", "Compact /srv/access every night:"}),
      {ManualBlock::kExample, "", "systemctl enable --now vornel-compact@srv-access.timer"},
      Paragraph(language, {"Reparar um banco danificado, com as perdas em CSV:",
                           "Repair a damaged database, with the losses as CSV:"}),
      {ManualBlock::kExample, "",
       "vornel-db repair --report perdas.csv vendas.mdb vendas-reparado.mdb"},
  };
  page.sections.push_back(examples);

  ManualSection see_also = Section(language, {"VEJA TAMBÉM", "SEE ALSO"});
  see_also.blocks.push_back({ManualBlock::kTerm, "vornel(1), systemd-escape(1), systemctl(1)", ""});
  page.sections.push_back(see_also);
  return page;
}

// Every text here is fixed, with no table lookups, so building this page never throws
// MissingEnglish.
ManualPage WindowPage(Language language) {
  ManualPage page;
  page.name = "vornel";
  page.summary = Text{"compacta em lote os bancos de dados do Microsoft Access de uma pasta",
                      "compacts the Microsoft Access databases of a folder in bulk"}
                     .In(language);
  page.sections.push_back(Section(language, {"NOME", "NAME"}));
  ManualSection synopsis = Section(language, {"SINOPSE", "SYNOPSIS"});
  synopsis.blocks.push_back({ManualBlock::kTerm, "vornel", ""});
  page.sections.push_back(synopsis);
  ManualSection description = Section(language, {"DESCRIÇÃO", "DESCRIPTION"});
  description.blocks = {
      Paragraph(language,
                {"A janela do Vornel. Abrir... escolhe uma pasta e lista os seus bancos de dados "
                 "do Access (.mdb por padrão, ou da extensão escrita na caixa Extensão), com o "
                 "seu número e tamanho total. Executar grava uma cópia compactada de cada um, "
                 "confere-a com o banco e a põe no lugar dele, guardando o original como "
                 "NOME.old; um banco que não puder ser compactado (protegido por uma senha não "
                 "dada, danificado, em uso) fica exatamente como estava, e a mensagem final diz "
                 "por quê.",
                 "Vornel's window. Abrir... chooses a folder and lists its Access databases "
                 "(.mdb by default, or of the extension typed in the Extensão box), with their "
                 "number and total size. Executar writes a compacted copy of each, checks it "
                 "against the database and puts it in the database's place, keeping the original "
                 "as NAME.old; a database that cannot be compacted (protected by a password not "
                 "given, damaged, in use) stays exactly as it was, and the final message says "
                 "why."}),
      Paragraph(language,
                {"Fechar, durante uma execução, pergunta se ela deve parar: Parar deixa cada "
                 "banco de dados como estava. A janela fala português (Brasil).",
                 "Fechar, during a run, asks whether to stop it: Parar leaves every database as "
                 "it was. The window speaks Portuguese (Brazil)."}),
      Paragraph(language,
                {"vornel-db compact-folder faz a mesma compactação na linha de comando, sem "
                 "janela.",
                 "vornel-db compact-folder runs the same compaction from the command line, "
                 "without a window."}),
  };
  page.sections.push_back(description);
  ManualSection environment = Section(language, {"AMBIENTE", "ENVIRONMENT"});
  environment.blocks = {
      Term(language, {"TMPDIR", "TMPDIR"},
           {"a pasta dos arquivos temporários da compactação (/tmp quando não definida)",
            "the folder of a compaction's temporary files (/tmp when unset)"}),
  };
  page.sections.push_back(environment);
  // The same FILES section as vornel-db's page, without the configuration-file entry.
  page.sections.push_back(RunFiles(language));
  ManualSection see_also = Section(language, {"VEJA TAMBÉM", "SEE ALSO"});
  see_also.blocks.push_back({ManualBlock::kTerm, "vornel-db(1)", ""});
  page.sections.push_back(see_also);
  return page;
}

// Completes the page with DATE as given (it is never checked), the version and the manual's title
// in the language, then writes it. It returns false when the file could not be written.
bool Write(const std::filesystem::path& folder, const char* date, Language language,
           ManualPage page) {
  page.date = date;
  page.source = std::string("Vornel ") + vornel::kVersion;
  page.manual = Text{"Comandos do usuário", "User Commands"}.In(language);
  // E.g. folder out, page vornel-db: out/pt_BR/man1/vornel-db.1 in Portuguese and
  // out/man1/vornel-db.1 in English.
  const std::filesystem::path file =
      folder / (language == kPortuguese ? "pt_BR/man1" : "man1") / (page.name + ".1");
  // This overload of create_directories throws std::filesystem::filesystem_error when it cannot
  // make the folders, and main catches only MissingEnglish.
  std::filesystem::create_directories(file.parent_path());
  // trunc replaces a page left by an earlier build.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << vornel::tools::RenderManualPage(page);
  // The stream is closed before it is tested, so an error met while the last bytes are flushed
  // also counts as a failure.
  out.close();
  // Writing goes on with the other pages; the failure shows only in the exit status.
  if (!out) std::fprintf(stderr, "make_manual_pages: cannot write %s\n", file.c_str());
  return static_cast<bool>(out);
}

}  // namespace

// With only OUTPUT_FOLDER and DATE, the loop does nothing: no page is written and the status is 0.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_manual_pages OUTPUT_FOLDER DATE PAGE...\n");
    return 1;
  }
  // Stays true only if every Write succeeds.
  bool written = true;
  for (int i = 3; i < argc; ++i) {
    const std::string name = argv[i];
    // Portuguese comes first, so the Portuguese page is already on disk when the English build
    // throws.
    for (Language language : {kPortuguese, kEnglish}) {
      if (name == "vornel") {
        // Write is called before written is tested, so one failed page does not keep the later
        // ones from being written.
        written = Write(argv[1], argv[2], language, WindowPage(language)) && written;
      } else if (name == "vornel-db") {
        try {
          written = Write(argv[1], argv[2], language, CommandLinePage(language)) && written;
        } catch (const MissingEnglish& missing) {
          std::fprintf(stderr,
                       "make_manual_pages: no English words for %s (kEnglishWords, "
                       "make_manual_pages.cpp)\n",
                       missing.name.c_str());
          // Exits at once: the pages named after this one are not written, and those already
          // written stay.
          return 1;
        }
      } else {
        // An unknown name also ends the run with status 1, after any earlier pages were written.
        std::fprintf(stderr, "make_manual_pages: no page %s\n", name.c_str());
        return 1;
      }
    }
  }
  // 1 when any page could not be written, else 0.
  return written ? 0 : 1;
}
