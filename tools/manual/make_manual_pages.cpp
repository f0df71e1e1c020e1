// make_manual_pages OUTPUT_FOLDER DATE PAGE...: writes the manual pages
// named (vornel-db, vornel), each in
// Portuguese (Brazil), OUTPUT_FOLDER/pt_BR/man1/NAME.1, and in English, the
// fallback for every other language, OUTPUT_FOLDER/man1/NAME.1. DATE
// (YYYY-MM-DD) is the release's, from the Debian changelog.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "manual_page.h"
#include "resources/version.h"

namespace {

using vornel::tools::ManualBlock;
using vornel::tools::ManualPage;
using vornel::tools::ManualSection;

enum Language { kPortuguese, kEnglish };

struct Text {
  const char* portuguese;
  const char* english;
  std::string In(Language language) const { return language == kPortuguese ? portuguese : english; }
};

ManualBlock Paragraph(Language language, Text text) {
  return {ManualBlock::kParagraph, "", text.In(language)};
}
ManualBlock Term(Language language, Text term, Text text) {
  return {ManualBlock::kTerm, term.In(language), text.In(language)};
}
// Titles in capitals, as manual pages set them.
ManualSection Section(Language language, Text title) { return {title.In(language), {}}; }

// What a run leaves in the folder it works in, whichever program runs it.
ManualSection RunFiles(Language language) {
  ManualSection files = Section(language, {"ARQUIVOS", "FILES"});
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
  return files;
}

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
  page.sections.push_back(RunFiles(language));
  ManualSection see_also = Section(language, {"VEJA TAMBÉM", "SEE ALSO"});
  see_also.blocks.push_back({ManualBlock::kTerm, "vornel-db(1)", ""});
  page.sections.push_back(see_also);
  return page;
}

bool Write(const std::filesystem::path& folder, const char* date, Language language,
           ManualPage page) {
  page.date = date;
  page.source = std::string("Vornel ") + vornel::kVersion;
  page.manual = Text{"Comandos do usuário", "User Commands"}.In(language);
  const std::filesystem::path file =
      folder / (language == kPortuguese ? "pt_BR/man1" : "man1") / (page.name + ".1");
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << vornel::tools::RenderManualPage(page);
  out.close();
  if (!out) std::fprintf(stderr, "make_manual_pages: cannot write %s\n", file.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_manual_pages OUTPUT_FOLDER DATE PAGE...\n");
    return 1;
  }
  bool written = true;
  for (int i = 3; i < argc; ++i) {
    const std::string name = argv[i];
    for (Language language : {kPortuguese, kEnglish}) {
      if (name == "vornel") {
        written = Write(argv[1], argv[2], language, WindowPage(language)) && written;
      } else {
        std::fprintf(stderr, "make_manual_pages: no page %s\n", name.c_str());
        return 1;
      }
    }
  }
  return written ? 0 : 1;
}
