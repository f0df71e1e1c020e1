// Running another program from a test and capturing what it prints, and the
// environment the programs it runs get; one implementation per platform
// (run_command_posix.cpp, run_command_win32.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vornel::testing {

struct CommandResult {
  int exit_code = -1;  // -1: it did not start or did not end normally
  std::string out;
  std::string err;
};

// Runs `arguments` (the program first, each argument passed as it is, with
// no shell between) and captures standard output and standard error.
CommandResult RunCommand(const std::vector<std::string>& arguments);

// Whether the program `name` can be found on the PATH.
bool HaveProgram(const std::string& name);

// Sets this process's environment variable `name` to `value`, or removes it
// when `value` is empty.
void SetVariable(const std::string& name, const std::optional<std::string>& value);

}  // namespace vornel::testing
