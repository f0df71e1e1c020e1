// What vornel-db needs from the process and its terminal, one implementation
// per platform (console_posix.cpp, console_win32.cpp): its arguments in
// UTF-8, a line typed without echo, and whether a password file is private.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornel::tools::console {

// The program's arguments in UTF-8, each writable in place. On Windows they
// come from the wide command line (argv holds them in the ANSI code page)
// and the console is set to show UTF-8 until the program ends; standard
// output and error are written byte for byte ("\n" ends a line, as on Linux).
std::vector<char*> Arguments(int argc, char** argv);

// Wipes `length` bytes of an argument in place and where other users of the
// machine could read the process's arguments (/proc/PID/cmdline; on Windows
// its command line, blanked after the program's name).
void WipeArgument(char* argument, size_t length);

// Whether `stream` is a terminal (on Windows, a console).
bool IsTerminal(std::FILE* stream);
// Whether standard input is a terminal, where a password can be typed.
bool InputIsTerminal();

// Shows `prompt` on the terminal and reads one line without echo into
// `buffer` (what does not fit is dropped); the terminal comes back as it was
// on every path, Ctrl-C included: a signal ends the process by that signal,
// or, when the command has a handler of its own for it (compact-folder stops
// its run), goes to that handler and the prompt gives up. Its length, or -1
// at the end of input with nothing typed or when the prompt gave up.
int64_t ReadHidden(const std::string& prompt, std::span<char> buffer);

// Columns `text` takes on a terminal (UTF-8: an accented letter is one; on
// Windows every character is counted as one).
int DisplayWidth(const std::string& text);

// Columns of the terminal `stream` shows on; 80 when unknown.
int TerminalColumns(std::FILE* stream);

// While alive, the signals that ask a command to stop (SIGINT, SIGTERM) call
// `handler`, and a system call one interrupts goes on; the handlers from
// before come back after.
class StopSignalsCaught {
 public:
  explicit StopSignalsCaught(void (*handler)(int));
  ~StopSignalsCaught();
  StopSignalsCaught(const StopSignalsCaught&) = delete;
  StopSignalsCaught& operator=(const StopSignalsCaught&) = delete;

 private:
  struct Before;
  std::unique_ptr<Before> before_;
};

// Writes `text` on the terminal (the prompts' own), else on standard error.
void WriteToTerminal(std::string_view text);

// Whether users other than its owner may read the open file `fd`.
bool OthersMayRead(int fd);
// The command that leaves `path` readable by its owner alone.
std::string OwnerOnlyCommand(const std::string& path);

// The words for a fact each platform states its own way, by the name a help
// text gives it between braces (command_line.h): "private_file" (the
// command that keeps a file to its owner), "argument_readers" (where other
// users see a program's arguments), "stop_keys" (what stops compact-folder),
// "stop_status" (the exit status it then ends with). Empty for another name.
std::string_view PlatformWords(std::string_view fact);

}  // namespace vornel::tools::console
