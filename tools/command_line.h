// vornel-db's command line as tables: every command, every option and every
// exit status once, with the words its help shows (and its manual page may
// be made from). A new option is a row of Options() and a field of
// CommandArgs; a new command is a row of Commands() and its function.
//
// Texts are Portuguese (Brazil), one paragraph each, wrapped when shown. A
// text may name, between braces, a fact each platform states its own way
// ("{private_file}": chmod 600 on Linux, icacls on Windows); the words are
// console::PlatformWords' (console_posix.cpp, console_win32.cpp).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "commands.h"

namespace vornel::tools {

struct Command {
  std::string_view name;
  // The operands as the help names them; one in brackets may be left out.
  std::string_view operands;
  std::string_view summary;      // one line, in the list of commands
  std::string_view description;  // what `vornel-db COMMAND --help` adds to the summary
  // Its first operand is the database a password opens.
  bool opens_database;
  int (*run)(const CommandArgs& args);
};

// Where an option's description is shown in the help of every command.
enum class OptionGroup {
  kCommand,   // among the options
  kPassword,  // in the list of the places a password comes from
};

struct Option {
  std::string_view name;   // "--ext"
  std::string_view alias;  // "-S"; empty when none
  // The value it takes as the help names it ("EXT"), and as an error names
  // it when missing ("a extensão"); both empty for a switch.
  std::string_view value;
  std::string_view value_words;
  // The commands it is for, separated by spaces ("@database": every one
  // that opens a database); empty: every command.
  std::string_view commands;
  OptionGroup group;
  std::string_view description;
  // Stores the value (empty for a switch; writable, so that a password can
  // be blanked where other users would read it); returns what is wrong with
  // it, or nothing.
  std::string (*take)(char* value, CommandArgs* args);
};

struct ExitMeaning {
  std::string_view code;      // "3", or a {fact}
  std::string_view commands;  // as Option::commands
  std::string_view meaning;
};

std::span<const Command> Commands();
std::span<const Option> Options();
std::span<const ExitMeaning> ExitMeanings();

// The command named `name`, or null.
const Command* FindCommand(std::string_view name);
// Whether `option` may be given to `command`.
bool OptionFor(const Option& option, const Command& command);

// `text` with each {fact} in this platform's words.
std::string InPlatformWords(std::string_view text);

// The help of every command (`vornel-db --help`), or of `command` alone.
std::string GeneralHelp();
std::string CommandHelp(const Command& command);

// What a command line asks for: a command to run with its arguments, or
// help, or the version.
struct CommandLine {
  enum class Ask { kRun, kHelp, kVersion } ask = Ask::kRun;
  const Command* command = nullptr;  // named on the line, known or not
  CommandArgs args;
};

// Reads main()'s arguments (UTF-8, writable) into `line`; returns what is
// wrong with them as a usage error says it, or nothing.
std::string ParseCommandLine(std::span<char*> arguments, CommandLine* line);

}  // namespace vornel::tools
