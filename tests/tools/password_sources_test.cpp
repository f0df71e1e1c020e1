// Where vornel-db takes a password from: --password (blanked in its
// arguments while it runs), a password file, VORNEL_PASSWORD and a prompt on
// a real pseudo-terminal, each opening the protected corpus databases and
// each refusing a wrong password with 3031 without ever showing it; the
// terminal's echo back after Ctrl-C; sources that cannot be used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "reader_support.h"

namespace vornel::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kRight[] = "password";
constexpr char kWrong[] = "Errada#7q";
constexpr char kPromptText[] = "Senha de '";

struct Outcome {
  int exit_code = -1;
  int signal = 0;
  std::string out;  // on the terminal: everything it showed
  std::string err;
  std::string arguments;  // /proc/PID/cmdline while it ran
  int prompts = 0;
  bool echo_after = false;  // the terminal echoes again once it is done
};

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

std::vector<char*> Argv(std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return argv;
}

// Exec's vornel-db in a forked child, VORNEL_PASSWORD set to `variable` or unset.
[[noreturn]] void ExecTool(std::vector<std::string> arguments, const char* variable) {
  if (variable)
    setenv("VORNEL_PASSWORD", variable, 1);
  else
    unsetenv("VORNEL_PASSWORD");
  arguments.insert(arguments.begin(), VORNEL_DB_TOOL);
  execv(VORNEL_DB_TOOL, Argv(arguments).data());
  _exit(127);
}

void Finish(pid_t pid, Outcome* outcome) {
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome->exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome->signal = WTERMSIG(status);
}

// A pipe whose buffer is already full: whoever writes to it first waits
// until the other end reads. Returns the bytes put in.
size_t FillPipe(int write_end) {
  fcntl(write_end, F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  size_t filled = 0;
  for (size_t chunk : {block.size(), size_t{1}}) {
    for (ssize_t n; (n = write(write_end, block.data(), chunk)) > 0;)
      filled += static_cast<size_t>(n);
  }
  fcntl(write_end, F_SETFL, 0);
  return filled;
}

// Runs vornel-db with standard input from /dev/null and its standard output
// and error into full pipes: it stops at its first word, so its arguments
// are read from /proc while it certainly runs (once they show `marker`, the
// database's path, and no longer `secret`, or after ten seconds), and only
// then is its output taken.
Outcome RunBlocked(const std::vector<std::string>& arguments, const char* variable,
                   const std::string& marker, const std::string& secret) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  const size_t filler[2] = {FillPipe(out[1]), FillPipe(err[1])};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    ExecTool(arguments, variable);
  }
  close(out[1]);
  close(err[1]);

  Outcome outcome;
  const auto shown = [&] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    outcome.arguments = shown();
    const bool started = outcome.arguments.find(marker) != std::string::npos;
    const bool hidden =
        outcome.arguments.find(std::string(1, '\0') + secret + '\0') == std::string::npos &&
        outcome.arguments.find("=" + secret) == std::string::npos;
    if ((started && hidden) || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::string taken[2];
  pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  for (int open_ends = 2; open_ends > 0;) {
    if (poll(ends, 2, 20000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (ends[i].fd < 0 || ends[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(ends[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        taken[i].append(buffer, static_cast<size_t>(n));
      } else {
        close(ends[i].fd);
        ends[i].fd = -1;
        --open_ends;
      }
    }
  }
  for (pollfd& end : ends)
    if (end.fd >= 0) close(end.fd);
  outcome.out = taken[0].substr(std::min(filler[0], taken[0].size()));
  outcome.err = taken[1].substr(std::min(filler[1], taken[1].size()));
  Finish(pid, &outcome);
  return outcome;
}

// Runs vornel-db on a new pseudo-terminal and types `typed` then Enter at
// each password prompt (Ctrl-C instead when `interrupt`).
Outcome RunOnTerminal(const std::vector<std::string>& arguments, const std::string& typed,
                      bool interrupt = false) {
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return {};
  if (pid == 0) ExecTool(arguments, nullptr);

  Outcome outcome;
  for (;;) {
    pollfd end = {terminal, POLLIN, 0};
    if (poll(&end, 1, 20000) <= 0) {
      kill(pid, SIGKILL);
      outcome.out += "\n[no answer in 20 s]";
      break;
    }
    char buffer[4096];
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child is gone
    outcome.out.append(buffer, static_cast<size_t>(n));
    const int prompts = static_cast<int>(Count(outcome.out, kPromptText));
    for (; outcome.prompts < prompts; ++outcome.prompts) {
      const std::string keys = interrupt ? std::string("\x03") : typed + "\n";
      EXPECT_EQ(write(terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
  }
  termios settings;
  outcome.echo_after = tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
  close(terminal);
  outcome.err = outcome.out;
  Finish(pid, &outcome);
  return outcome;
}

enum class Source { kArgument, kArgumentJoined, kFile, kEnvironment, kPrompt };

TEST(PasswordSourcesTest, EverySourceOpensProtectedDatabasesAndNoneShowsAWrongPassword) {
  VORNEL_REQUIRE_CORPUS();
  TempDir temp;
  // Copies named apart from the password, so finding it in an output means
  // the password itself was shown.
  const fs::path folder = temp.path() / "pasta";
  fs::create_directory(folder);
  const std::vector<fs::path> databases = {folder / "protegido-2000.mdb",
                                           folder / "protegido-2003.mdb",
                                           temp.path() / "protegido-ace.accdb"};
  fs::copy_file(CorpusDir() / "jet4/password2000.mdb", databases[0]);
  fs::copy_file(CorpusDir() / "jet4/password2003.mdb", databases[1]);
  fs::copy_file(CorpusDir() / "ace/agile-encrypted.accdb", databases[2]);
  const fs::path password_file = temp.path() / "senhas";

  struct Case {
    const char* label;
    Source source;
    const char* file_format;  // kFile: its bytes, "%s" standing for the password
    fs::perms file_mode;
    bool whole_folder;  // compact-folder --dry-run over the two .mdb, else `tables` on each
  };
  const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms shared = owner | fs::perms::group_read | fs::perms::others_read;
  const Case cases[] = {
      {"--password SENHA", Source::kArgument, "", owner, false},
      {"--password=SENHA", Source::kArgumentJoined, "", owner, false},
      {"file of one line", Source::kFile, "%s\n", owner, false},
      {"file with BOM and CRLF, readable by all", Source::kFile, "\xEF\xBB\xBF%s\r\n", shared,
       false},
      {"VORNEL_PASSWORD", Source::kEnvironment, "", owner, false},
      {"prompt on the terminal", Source::kPrompt, "", owner, false},
      {"folder: file with BOM and CRLF", Source::kFile, "\xEF\xBB\xBF%s\r\n", owner, true},
      {"folder: VORNEL_PASSWORD", Source::kEnvironment, "", owner, true},
      {"folder: prompt on the terminal", Source::kPrompt, "", owner, true},
  };
  for (const Case& test : cases) {
    for (const std::string secret : {kRight, kWrong}) {
      const bool right = secret == kRight;
      const std::vector<fs::path> targets =
          test.whole_folder ? std::vector<fs::path>{folder} : databases;
      for (const fs::path& target : targets) {
        SCOPED_TRACE(std::string(test.label) + ", " + secret + ", " + target.filename().string());
        std::vector<std::string> arguments = {"tables", target.string()};
        if (test.whole_folder)
          arguments = {"compact-folder", target.string(), "--dry-run", "--json"};
        const char* variable = test.source == Source::kEnvironment ? secret.c_str() : nullptr;
        if (test.source == Source::kArgument)
          arguments.insert(arguments.begin(), {"--password", secret});
        if (test.source == Source::kArgumentJoined)
          arguments.insert(arguments.begin(), "--password=" + secret);
        if (test.source == Source::kFile) {
          char bytes[64];
          std::snprintf(bytes, sizeof bytes, test.file_format, secret.c_str());
          fs::remove(password_file);
          std::ofstream(password_file, std::ios::binary) << bytes;
          fs::permissions(password_file, test.file_mode);
          arguments.insert(arguments.begin(), {"--password-file", password_file.string()});
        }

        const Outcome outcome = test.source == Source::kPrompt
                                    ? RunOnTerminal(arguments, secret)
                                    : RunBlocked(arguments, variable, target.string(), secret);

        // Opens with the right password, 3031 with the wrong one.
        if (test.whole_folder) {
          EXPECT_EQ(outcome.exit_code, right ? 0 : 3) << outcome.out << outcome.err;
          EXPECT_EQ(Count(outcome.out,
                          right ? "\"result\": \"would_compact\"" : "\"error_number\": 3031"),
                    2u)
              << outcome.out;
        } else {
          EXPECT_EQ(outcome.exit_code, right ? 0 : 2) << outcome.out << outcome.err;
          const std::string& told = right ? outcome.out : outcome.err;
          EXPECT_NE(told.find(right ? "Table1" : "3031"), std::string::npos) << told;
        }
        // The password is never shown, nor left in the process's arguments.
        if (!right) {
          EXPECT_EQ((outcome.out + outcome.err).find(secret), std::string::npos);
        }
        if (test.source == Source::kArgument || test.source == Source::kArgumentJoined) {
          EXPECT_NE(outcome.arguments.find(target.string()), std::string::npos);
          EXPECT_EQ(outcome.arguments.find(std::string(1, '\0') + secret + '\0'),
                    std::string::npos);
          EXPECT_EQ(outcome.arguments.find("=" + secret), std::string::npos);
          EXPECT_NE(outcome.err.find("vista pelos outros usuários"), std::string::npos)
              << outcome.err;
        }
        // A file others may read is used, with the command that fixes it.
        const bool readable_by_others = test.source == Source::kFile && test.file_mode == shared;
        EXPECT_EQ(
            outcome.err.find("chmod 600 '" + password_file.string() + "'") != std::string::npos,
            readable_by_others)
            << outcome.err;
        // The prompt: up to three tries a database; the same password, once
        // right, opens the folder's other database without asking.
        if (test.source == Source::kPrompt) {
          const int asked = right ? 1 : 3 * (test.whole_folder ? 2 : 1);
          EXPECT_EQ(outcome.prompts, asked) << outcome.out;
          EXPECT_TRUE(outcome.echo_after);
        }
      }
    }
  }
}

TEST(PasswordSourcesTest, CtrlCAtThePromptGivesTheTerminalItsEchoBack) {
  VORNEL_REQUIRE_CORPUS();
  TempDir temp;
  const fs::path database = temp.path() / "protegido.mdb";
  fs::copy_file(CorpusDir() / "jet4/password2000.mdb", database);

  const Outcome outcome = RunOnTerminal({"info", database.string()}, "", /*interrupt=*/true);

  EXPECT_EQ(outcome.prompts, 1) << outcome.out;
  EXPECT_EQ(outcome.signal, SIGINT) << outcome.out;
  EXPECT_TRUE(outcome.echo_after);
}

TEST(PasswordSourcesTest, UnusablePasswordSourcesAreUsageErrorsNamingTheFile) {
  TempDir temp;
  const std::string database = (temp.path() / "qualquer.mdb").string();
  const std::string empty = (temp.path() / "vazio").string();
  std::ofstream(empty) << "\r\n\n";
  fs::permissions(empty, fs::perms::owner_read | fs::perms::owner_write);
  const std::string missing = (temp.path() / "sumiu").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string told;
  };
  const Case cases[] = {
      {{"--password", kWrong, "--password-file", empty, "tables", database}, "não pelos dois"},
      {{"--password", kWrong, "compact-folder", temp.path().string()}, "não de --password"},
      {{"--password-file", empty, "tables", database}, "'" + empty + "' não tem nenhuma senha"},
      {{"--password-file", missing, "info", database}, "'" + missing + "': arquivo ou pasta não"},
      {{"--password-file", missing, "compact-folder", temp.path().string()}, "'" + missing + "'"},
  };
  for (const Case& test : cases) {
    std::vector<std::string> arguments = test.arguments;
    arguments.insert(arguments.begin(), VORNEL_DB_TOOL);
    SCOPED_TRACE(arguments[1] + " " + arguments[arguments.size() - 2]);
    const CommandResult result = RunCommand(arguments);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(test.told), std::string::npos) << result.err;
    EXPECT_EQ((result.out + result.err).find(kWrong), std::string::npos);
  }
}

}  // namespace
}  // namespace vornel::testing
