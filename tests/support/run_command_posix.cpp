/*
 * Runs another program through popen, with each argument single-quoted into a shell command line.
 * Standard output is read from the pipe. Standard error goes to a temporary file named by process
 * id and a call counter, which is read back and removed. HaveProgram asks the shell through
 * RunCommand, and SetVariable uses setenv and unsetenv directly.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "run_command.h"

namespace vornel::testing {

CommandResult RunCommand(const std::vector<std::string>& arguments) {
  static int counter = 0;
  const std::filesystem::path err_file =
      std::filesystem::temp_directory_path() /
      ("vornel-reader-stderr-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  // Each argument shell-quoted.
  std::string command;
  for (const std::string& argument : arguments) {
    command += '\'';
    // A quote inside an argument closes the quoted span, adds an escaped quote and reopens the
    // span, so it's becomes 'it'\''s'.
    for (char c : argument) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "' ";
  }
  // popen carries only one stream, so standard error is redirected to the file and read after the
  // pipe closes.
  command += "2>'" + err_file.string() + "'";
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 65536> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  // A shell that was killed rather than exiting leaves -1, as CommandResult documents.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(err_file, std::ios::binary);
  std::ostringstream text;
  text << err.rdbuf();
  result.err = text.str();
  std::filesystem::remove(err_file);
  return result;
}

bool HaveProgram(const std::string& name) {
  // The name goes unquoted into the sh -c script; command -v exits 0 only when it finds the name.
  return RunCommand({"sh", "-c", "command -v " + name}).exit_code == 0;
}

void SetVariable(const std::string& name, const std::optional<std::string>& value) {
  // Only an absent optional removes the variable; an empty string sets it to empty.
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

}  // namespace vornel::testing
