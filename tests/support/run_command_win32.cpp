/*
 * Runs another program through CreateProcessW, with a command line built by converting each UTF-8
 * argument to UTF-16 and quoting it for the C runtime's parser. Standard output and standard error
 * come back over two anonymous pipes; the child inherits only their write ends. The two pipes are
 * drained at the same time on two threads, and then the exit code is read. HaveProgram searches
 * the PATH with SearchPathW, adding .exe, and SetVariable uses _putenv_s.
 */
#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "run_command.h"

namespace vornel::testing {
namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  // The first call, with no output buffer, only measures the UTF-16 length; the second call fills
  // a string of that size.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// `argument` quoted so that the C runtime's parser gives it back whole:
// backslashes doubled before a quote, quotes escaped.
std::wstring Quoted(const std::wstring& argument) {
  // An argument with no space, tab or quote goes as it is; an empty argument still gets quotes, so
  // that it stays an argument.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character is known. Before a quote they double and
    // one more escapes the quote, so a\"b becomes a\\\"b; before anything else they stay as they
    // are.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

std::string ReadAll(HANDLE pipe) {
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  return bytes;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& arguments) {
  CommandResult result;
  std::wstring line;
  for (const std::string& argument : arguments)
    line += (line.empty() ? L"" : L" ") + Quoted(Wide(argument));
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherited, 0)) return result;
  if (!CreatePipe(&err_read, &err_write, &inherited, 0)) {
    CloseHandle(out_read);
    CloseHandle(out_write);
    return result;
  }
  // The read ends stay with this process alone; only the write ends go to the child.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  // With no application name, the first token of the line names the program and is searched for.
  // line.data() is passed because CreateProcessW may write to its command-line buffer.
  const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  // Closing this process's copies of the write ends lets ReadAll see the pipes end when the child
  // exits; otherwise the reads would wait forever.
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (started) {
    // Both pipes are read at once, so that neither fills and stalls the program.
    std::thread err_reader([&] { result.err = ReadAll(err_read); });
    result.out = ReadAll(out_read);
    err_reader.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    // If the process did not start, or its exit code cannot be read, exit_code keeps -1.
    if (GetExitCodeProcess(process.hProcess, &code)) result.exit_code = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(out_read);
  CloseHandle(err_read);
  return result;
}

bool HaveProgram(const std::string& name) {
  wchar_t found[MAX_PATH];
  return SearchPathW(nullptr, Wide(name).c_str(), L".exe", MAX_PATH, found, nullptr) > 0;
}

void SetVariable(const std::string& name, const std::optional<std::string>& value) {
  // An empty value removes the variable.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace vornel::testing
