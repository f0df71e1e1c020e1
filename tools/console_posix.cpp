// console.h on POSIX (Linux).
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "console.h"
#include "engine/crypto/crypto.h"

namespace vornel::tools::console {
namespace {

// The terminal whose echo is off while a password is typed, and its settings
// before, for the handler that puts them back when a signal ends the process.
int echo_off_terminal = -1;
termios terminal_before;
constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreTerminalAndDie(int signal_number) {
  tcsetattr(echo_off_terminal, TCSANOW, &terminal_before);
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
int64_t ReadLine(int fd, std::span<char> buffer) {
  size_t length = 0;
  for (;;) {
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return length > 0 ? static_cast<int64_t>(length) : -1;
    if (c == '\n' || c == '\r') return static_cast<int64_t>(length);
    if (length < buffer.size()) buffer[length++] = c;
  }
}

}  // namespace

std::vector<char*> Arguments(int argc, char** argv) {
  return std::vector<char*>(argv, argv + argc);
}

void WipeArgument(char* argument, size_t length) { engine::crypto::Wipe(argument, length); }

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

bool InputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

int64_t ReadHidden(const std::string& prompt, std::span<char> buffer) {
  const Terminal terminal;
  if (tcgetattr(terminal.in, &terminal_before) != 0) return -1;
  termios quiet = terminal_before;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);

  // Whatever ends the process while the echo is off puts it back first.
  echo_off_terminal = terminal.in;
  struct sigaction restore = {};
  restore.sa_handler = RestoreTerminalAndDie;
  restore.sa_flags = SA_RESETHAND;
  sigemptyset(&restore.sa_mask);
  std::array<struct sigaction, kEndingSignals.size()> before;
  for (size_t i = 0; i < kEndingSignals.size(); ++i)
    sigaction(kEndingSignals[i], &restore, &before[i]);

  int64_t length = -1;
  if (tcsetattr(terminal.in, TCSAFLUSH, &quiet) == 0) {
    terminal.Write(prompt);
    length = ReadLine(terminal.in, buffer);
    terminal.Write("\n");  // the Enter the terminal did not echo
    tcsetattr(terminal.in, TCSANOW, &terminal_before);
  }
  for (size_t i = 0; i < kEndingSignals.size(); ++i)
    sigaction(kEndingSignals[i], &before[i], nullptr);
  return length;
}

void WriteToTerminal(std::string_view text) { Terminal().Write(text); }

bool OthersMayRead(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

std::string OwnerOnlyCommand(const std::string& path) { return "chmod 600 '" + path + "'"; }

}  // namespace vornel::tools::console
