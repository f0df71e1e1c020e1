// A manual page in man(7) macros from plain UTF-8 text: make_manual_pages
// writes vornel-db(1) and vornel(1) with it, in Portuguese and in English.
#pragma once

#include <string>
#include <vector>

namespace vornel::tools {

// One block of a section: a paragraph, an example shown as typed, or a term
// with its description (an option, a command, an exit status, a file). A
// term's first word and its options are set in bold, its upper-case words
// (ARQUIVO, PASTA, N) in italics.
struct ManualBlock {
  enum Kind { kParagraph, kExample, kTerm };
  Kind kind = kParagraph;
  std::string term;
  std::string text;
};

struct ManualSection {
  std::string title;  // in capitals
  std::vector<ManualBlock> blocks;
};

struct ManualPage {
  std::string name;     // vornel-db
  std::string summary;  // what the NAME section says of it
  std::string date;     // 2026-12-14
  std::string source;   // Vornel 1.0.0.0
  std::string manual;   // the header's middle: "Comandos do usuário"
  std::vector<ManualSection> sections;
};

std::string RenderManualPage(const ManualPage& page);

}  // namespace vornel::tools
