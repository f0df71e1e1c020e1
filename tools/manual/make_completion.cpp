// make_completion SCRIPT OUTPUT: writes vornel-db's bash completion to OUTPUT:
// the commands, each command's options and the kinds of its operands, from
// the table its --help comes from (command_line.h), above SCRIPT, the
// function that offers them (packaging/completion/vornel-db.bash).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "command_line.h"

namespace {

using vornel::tools::Command;
using vornel::tools::Option;

// What to offer for a value the help names `name`: as an operand, ARQUIVO
// and ORIGEM are databases; as an option's value, ARQUIVO is any file.
std::string Kind(std::string_view name, bool operand) {
  if (name == "PASTA") return "folder";
  if (name == "EXT") return "extension";
  if (name == "ARQUIVO" || name == "ORIGEM") return operand ? "database" : "file";
  if (name == "DESTINO") return "file";
  return "other";
}

// "[--system] ARQUIVO": the operand names, brackets aside.
std::string OperandKinds(std::string_view operands) {
  std::istringstream words{std::string(operands)};
  std::string word, kinds;
  while (words >> word) {
    if (word.starts_with('-') || word.starts_with("[-")) continue;
    const size_t begin = word.find_first_not_of('[');
    const size_t end = word.find_last_not_of(']');
    if (begin == std::string::npos) continue;
    kinds += (kinds.empty() ? "" : " ") + Kind(word.substr(begin, end - begin + 1), true);
  }
  return kinds;
}

std::string OptionWord(const Option& option, std::string_view name) {
  std::string word(name);
  if (!option.value.empty()) word += "=" + Kind(option.value, false);
  return word;
}

std::string OptionWords(const Option& option) {
  std::string words = OptionWord(option, option.name);
  if (!option.alias.empty()) words += " " + OptionWord(option, option.alias);
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_completion SCRIPT OUTPUT\n");
    return 1;
  }
  std::ifstream script_file(argv[1], std::ios::binary);
  const std::string script((std::istreambuf_iterator<char>(script_file)),
                           std::istreambuf_iterator<char>());
  if (!script_file || script.empty()) {
    std::fprintf(stderr, "make_completion: cannot read %s\n", argv[1]);
    return 1;
  }

  std::string commands, options = "  [-]=\"", operands;
  // Before any command: the options every command takes (--help...).
  for (const Option& option : vornel::tools::Options()) {
    if (option.commands.empty()) options += OptionWords(option) + " ";
  }
  options.back() = '"';
  options += "\n";
  for (const Command& command : vornel::tools::Commands()) {
    commands += (commands.empty() ? "" : " ") + std::string(command.name);
    std::string own;
    for (const Option& option : vornel::tools::Options()) {
      if (vornel::tools::OptionFor(option, command))
        own += (own.empty() ? "" : " ") + OptionWords(option);
    }
    options += "  [" + std::string(command.name) + "]=\"" + own + "\"\n";
    operands +=
        "  [" + std::string(command.name) + "]=\"" + OperandKinds(command.operands) + "\"\n";
  }

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << "# Written by make_completion from vornel-db's table of commands and options.\n"
      << "_vornel_db_commands=(" << commands << ")\n"
      << "declare -gA _vornel_db_options=(\n"
      << options << ")\n"
      << "declare -gA _vornel_db_operands=(\n"
      << operands << ")\n\n"
      << script;
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_completion: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
