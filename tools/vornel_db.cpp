// vornel-db: reads, checks and compacts Access databases from the command
// line, with the conventions of the mdbtools utilities. Its commands and
// options are the tables of command_line.h.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "console.h"
#include "files/process_heap.h"
#include "passwords.h"
#include "resources/version.h"

int main(int argument_count, char** argument_values) {
  using namespace vornel::tools;
  vornel::files::ReturnLargeBlocksWhenFreed();
  // UTF-8 on every platform (on Windows argv is in the ANSI code page).
  std::vector<char*> arguments = console::Arguments(argument_count, argument_values);
  CommandLine line;
  const std::string error = ParseCommandLine(arguments, &line);
  const auto help = [&] { return line.command ? CommandHelp(*line.command) : GeneralHelp(); };
  if (line.ask == CommandLine::Ask::kHelp) {
    std::fputs(help().c_str(), stdout);
    return kExitOk;
  }
  if (line.ask == CommandLine::Ask::kVersion) {
    std::printf("vornel-db %s\n", vornel::kVersion);
    return kExitOk;
  }
  if (!line.args.password.empty()) WarnPasswordArgument();
  if (!error.empty()) {
    std::fprintf(stderr, "vornel-db: %s\n\n%s", error.c_str(), help().c_str());
    return kExitUsage;
  }
  CommandArgs& args = line.args;
  if (line.command->opens_database && !ChooseDatabasePassword(args.operands[0], args.password_given,
                                                              args.password_file, &args.password)) {
    return kExitUsage;
  }
  return line.command->run(args);
}
