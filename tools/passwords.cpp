// Passwords for vornel-db: the file, the environment, the prompt without echo
// and the blanking of `--password`'s argument.
#include "passwords.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/read/database.h"
#include "files/file_system.h"

namespace vornel::tools {
namespace {

// Far more than any list of passwords; a larger file is not one.
constexpr size_t kMaxPasswordFileBytes = 1 << 20;
// Access passwords are short; a longer line is kept to this and fails.
constexpr size_t kMaxTypedBytes = 1024;

// The terminal whose echo is off while a password is typed, and its settings
// before, for the handler that puts them back when a signal ends the process.
int echo_off_terminal = -1;
termios terminal_before;
constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// What each of them did before the prompt, and whether one came meanwhile.
std::array<struct sigaction, kEndingSignals.size()> actions_before;
volatile sig_atomic_t prompt_interrupted = 0;

void RestoreTerminalAndDie(int signal_number) {
  tcsetattr(echo_off_terminal, TCSANOW, &terminal_before);
  // A command that handles the signal itself (compact-folder stops its run)
  // still gets it, and the prompt gives up.
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    const struct sigaction& before = actions_before[i];
    if (kEndingSignals[i] != signal_number || (before.sa_flags & SA_SIGINFO) != 0 ||
        before.sa_handler == SIG_DFL || before.sa_handler == SIG_IGN)
      continue;
    prompt_interrupted = 1;
    before.sa_handler(signal_number);
    return;
  }
  // SA_RESETHAND left the default action in place: the process ends by the
  // same signal, as its parent expects.
  raise(signal_number);
}

// The terminal to ask on: the controlling one, else standard input (read)
// and standard error (written).
struct Terminal {
  Terminal() {
    owned = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    in = owned >= 0 ? owned : STDIN_FILENO;
    out = owned >= 0 ? owned : STDERR_FILENO;
  }
  ~Terminal() {
    if (owned >= 0) close(owned);
  }
  void Write(std::string_view text) const {
    while (!text.empty()) {
      const ssize_t n = write(out, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<size_t>(n));
    }
  }
  int owned, in, out;
};

// Reads one line from `fd` into `buffer` (the line end dropped); its length
// or -1 at the end of input with nothing typed.
ssize_t ReadLine(int fd, std::array<char, kMaxTypedBytes>* buffer) {
  size_t length = 0;
  for (;;) {
    // The signal may go to another thread of the process, leaving this read
    // uninterrupted: it waits a little at a time and looks at the flag.
    pollfd typed = {fd, POLLIN, 0};
    if (prompt_interrupted) return -1;
    const int ready = poll(&typed, 1, 100);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR && !prompt_interrupted) continue;
    if (n <= 0) return length > 0 ? static_cast<ssize_t>(length) : -1;
    if (c == '\n' || c == '\r') return static_cast<ssize_t>(length);
    if (length < buffer->size()) (*buffer)[length++] = c;
  }
}

}  // namespace

void Wipe(std::string* text) {
  if (text->capacity() > 0) OPENSSL_cleanse(text->data(), text->capacity());
  text->clear();
}

void Secret::Assign(std::string_view text) {
  Wipe(&text_);
  text_.assign(text);
}

void TakePasswordArgument(char* argument, Secret* password) {
  const size_t length = std::strlen(argument);
  password->Assign(std::string_view(argument, length));
  OPENSSL_cleanse(argument, length);
}

void WarnPasswordArgument() {
  std::fprintf(stderr,
               "vornel-db: aviso: a senha dada em --password pode ser vista pelos outros usuários "
               "desta máquina (ps, /proc) e fica no histórico do shell; prefira --password-file "
               "ARQUIVO, a variável %s ou digitá-la quando for pedida.\n",
               kPasswordVariable);
}

bool ReadPasswordFile(const std::string& path, std::vector<std::string>* passwords) {
  const auto cannot_read = [&](const std::string& why) {
    std::fprintf(stderr,
                 "vornel-db: não foi possível ler o arquivo de senhas '%s': %s. Confira o nome e "
                 "as permissões do arquivo.\n",
                 path.c_str(), why.c_str());
    return false;
  };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return cannot_read(files::SystemReason(errno));
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    std::fprintf(stderr,
                 "vornel-db: aviso: o arquivo de senhas '%s' pode ser lido por outros usuários "
                 "(grupo ou todos); deixe-o só para o dono com: chmod 600 '%s'\n",
                 path.c_str(), path.c_str());
  }
  // Read whole into one buffer allocated once (a pipe has no length to ask),
  // so that no copy of a password is left unwiped by a reallocation.
  std::string content(kMaxPasswordFileBytes + 1, '\0');
  size_t length = 0;
  int read_error = 0;
  while (length < content.size()) {
    const ssize_t n = read(fd, content.data() + length, content.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error = errno;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  close(fd);
  if (read_error != 0 || length > kMaxPasswordFileBytes) {
    Wipe(&content);
    return cannot_read(read_error != 0
                           ? files::SystemReason(read_error)
                           : "é grande demais para um arquivo de senhas (mais de 1 MiB)");
  }
  std::string_view text(content.data(), length);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  passwords->reserve(passwords->size() + std::count(text.begin(), text.end(), '\n') + 1);
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) passwords->emplace_back(line);
  }
  Wipe(&content);
  return true;
}

bool CanAskPassword() { return isatty(STDIN_FILENO) != 0; }

bool AskPassword(const std::string& prompt, Secret* password) {
  const Terminal terminal;
  if (tcgetattr(terminal.in, &terminal_before) != 0) return false;
  termios quiet = terminal_before;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);

  // Whatever ends the process while the echo is off puts it back first.
  echo_off_terminal = terminal.in;
  struct sigaction restore = {};
  restore.sa_handler = RestoreTerminalAndDie;
  restore.sa_flags = SA_RESETHAND;
  sigemptyset(&restore.sa_mask);
  prompt_interrupted = 0;
  for (size_t i = 0; i < kEndingSignals.size(); ++i)
    sigaction(kEndingSignals[i], &restore, &actions_before[i]);

  bool typed = false;
  if (tcsetattr(terminal.in, TCSAFLUSH, &quiet) == 0) {
    terminal.Write(prompt);
    std::array<char, kMaxTypedBytes> buffer;
    const ssize_t length = ReadLine(terminal.in, &buffer);
    terminal.Write("\n");  // the Enter the terminal did not echo
    typed = length > 0;
    if (typed) password->Assign(std::string_view(buffer.data(), static_cast<size_t>(length)));
    OPENSSL_cleanse(buffer.data(), buffer.size());
    tcsetattr(terminal.in, TCSANOW, &terminal_before);
  }
  for (size_t i = 0; i < kEndingSignals.size(); ++i)
    sigaction(kEndingSignals[i], &actions_before[i], nullptr);
  return typed && !prompt_interrupted;
}

void TellTerminal(const std::string& line) { Terminal().Write(line); }

bool ChooseDatabasePassword(const std::string& database, bool given,
                            const std::string& password_file, Secret* password) {
  if (given) return true;
  if (!password_file.empty()) {
    std::vector<std::string> passwords;
    if (!ReadPasswordFile(password_file, &passwords)) return false;
    if (passwords.empty()) {
      std::fprintf(stderr,
                   "vornel-db: o arquivo de senhas '%s' não tem nenhuma senha; escreva a senha do "
                   "banco de dados na primeira linha.\n",
                   password_file.c_str());
      return false;
    }
    password->Assign(passwords.front());
    for (std::string& each : passwords) Wipe(&each);
    return true;
  }
  if (const char* variable = std::getenv(kPasswordVariable); variable && *variable) {
    password->Assign(variable);
    return true;
  }
  if (!CanAskPassword()) return true;
  // Ask only when the database does: opening it without one says so.
  std::unique_ptr<engine::Database> db;
  if (engine::Database::Open(database, "", &db).number() != ErrorNumber::kNotValidPassword)
    return true;
  for (int tries = 1; tries <= kPasswordTries; ++tries) {
    if (!AskPassword("Senha de '" + database + "': ", password)) return true;
    if (engine::Database::Open(database, password->view(), &db).number() !=
        ErrorNumber::kNotValidPassword)
      return true;
    if (tries < kPasswordTries) TellTerminal("Senha incorreta; tente de novo.\n");
  }
  return true;  // the last one typed: the command reports that it does not open the database
}

}  // namespace vornel::tools
