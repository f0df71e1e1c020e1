// console.h on POSIX (Linux).
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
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
int64_t ReadLine(int fd, std::span<char> buffer) {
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
  prompt_interrupted = 0;
  for (size_t i = 0; i < kEndingSignals.size(); ++i)
    sigaction(kEndingSignals[i], &restore, &actions_before[i]);

  int64_t length = -1;
  if (tcsetattr(terminal.in, TCSAFLUSH, &quiet) == 0) {
    terminal.Write(prompt);
    length = ReadLine(terminal.in, buffer);
    terminal.Write("\n");  // the Enter the terminal did not echo
    tcsetattr(terminal.in, TCSANOW, &terminal_before);
  }
  for (size_t i = 0; i < kEndingSignals.size(); ++i)
    sigaction(kEndingSignals[i], &actions_before[i], nullptr);
  return prompt_interrupted ? -1 : length;
}

int DisplayWidth(const std::string& text) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  const locale_t before = utf8 ? uselocale(utf8) : static_cast<locale_t>(0);
  int width = 0;
  mbstate_t state{};
  for (size_t at = 0; at < text.size();) {
    wchar_t wide = 0;
    const size_t used = mbrtowc(&wide, text.data() + at, text.size() - at, &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) {
      ++width;  // a byte that is not UTF-8 shows as one replacement sign
      ++at;
      state = mbstate_t{};
      continue;
    }
    width += std::max(0, wcwidth(wide));
    at += used;
  }
  if (utf8) uselocale(before);
  return width;
}

int TerminalColumns(std::FILE* stream) {
  winsize size{};
  return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

namespace {
constexpr std::array kStopSignals = {SIGINT, SIGTERM};
}  // namespace

struct StopSignalsCaught::Before {
  std::array<struct sigaction, kStopSignals.size()> actions;
};

StopSignalsCaught::StopSignalsCaught(void (*handler)(int)) : before_(std::make_unique<Before>()) {
  struct sigaction caught = {};
  caught.sa_handler = handler;
  caught.sa_flags = SA_RESTART;
  sigemptyset(&caught.sa_mask);
  for (size_t i = 0; i < kStopSignals.size(); ++i)
    sigaction(kStopSignals[i], &caught, &before_->actions[i]);
}

StopSignalsCaught::~StopSignalsCaught() {
  for (size_t i = 0; i < kStopSignals.size(); ++i)
    sigaction(kStopSignals[i], &before_->actions[i], nullptr);
}

void WriteToTerminal(std::string_view text) { Terminal().Write(text); }

bool OthersMayRead(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

std::string OwnerOnlyCommand(const std::string& path) { return "chmod 600 '" + path + "'"; }

std::string_view PlatformWords(std::string_view fact) {
  if (fact == "private_file") return "chmod 600";
  if (fact == "argument_readers") return "ps, /proc";
  if (fact == "stop_keys") return "Ctrl-C (SIGINT) ou SIGTERM";
  if (fact == "stop_status") return "130 ou 143";
  return {};
}

}  // namespace vornel::tools::console
