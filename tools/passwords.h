// Where vornel-db takes database passwords from, keeping them off the
// command line: a password file, the environment (VORNEL_PASSWORD) or the
// terminal without echo; `--password` still works, with a warning, and its
// argument is blanked in place as soon as it is read. Passwords never appear
// in any output, and every buffer that held one is wiped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vornel::tools {

// The environment variable a password may come from.
inline constexpr char kPasswordVariable[] = "VORNEL_PASSWORD";
// How many times a database asks at the prompt before it is given up.
inline constexpr int kPasswordTries = 3;

// Overwrites the whole buffer of `text` (beyond its length too) and empties it.
void Wipe(std::string* text);

// A password in memory: wiped when replaced or destroyed. Neither copied nor
// moved, so no stray copy is left unwiped.
class Secret {
 public:
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { Wipe(&text_); }

  void Assign(std::string_view text);
  bool empty() const { return text_.empty(); }
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// Takes the password given on the command line in `argument` (the whole
// argument, or what follows '=' of "--password=...") and blanks it in the
// process's arguments, so that `ps` and /proc/PID/cmdline no longer show it.
void TakePasswordArgument(char* argument, Secret* password);

// The warning `--password` earns, on stderr.
void WarnPasswordArgument();

// Reads a password file: one password per line, empty lines skipped; a UTF-8
// BOM at its start and the CR of a CRLF line end are dropped. Warns on stderr
// when the group or others may read it, naming the `chmod 600` that fixes it.
// False, with the reason on stderr, when it cannot be read.
bool ReadPasswordFile(const std::string& path, std::vector<std::string>* passwords);

// True when a password may be asked for: standard input is a terminal.
bool CanAskPassword();

// Shows `prompt` on the terminal and reads one line without echo; the
// terminal's settings come back on every path, an interrupting signal (Ctrl-C)
// included: it ends the process by that signal, or, when the command has a
// handler of its own for it (compact-folder stops its run), goes to that
// handler and the prompt gives up. False when nothing was typed (an empty
// line or end of input) or the prompt gave up.
bool AskPassword(const std::string& prompt, Secret* password);

// Writes `line` to the terminal the prompt uses.
void TellTerminal(const std::string& line);

// The password for a command on the one database `database`, from the first
// source that gives one: `given` (--password, already taken), the first
// password of `password_file`, VORNEL_PASSWORD, and, when none did, standard
// input is a terminal and the database asks for one, up to three tries typed
// at a prompt. False, after saying why on stderr, when the file cannot be read
// or holds no password.
bool ChooseDatabasePassword(const std::string& database, bool given,
                            const std::string& password_file, Secret* password);

}  // namespace vornel::tools
