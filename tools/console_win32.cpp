// console.h on Windows: arguments from the wide command line, the console
// shown in UTF-8, passwords read from the console without echo.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console.h"
#include "engine/crypto/crypto.h"

namespace vornel::tools::console {
namespace {

std::string Utf8(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), bytes, nullptr,
                      nullptr);
  return out;
}

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The console's output code page before the program set UTF-8, put back as
// it ends: cmd.exe keeps whatever code page its programs leave.
UINT output_code_page_before = 0;

void RestoreOutputCodePage() { SetConsoleOutputCP(output_code_page_before); }

// The console input whose echo is off while a password is typed, and its
// mode before, for the handler that puts it back when Ctrl-C ends the
// process.
HANDLE echo_off_input = INVALID_HANDLE_VALUE;
DWORD input_mode_before = 0;

BOOL WINAPI RestoreConsoleOnInterrupt(DWORD) {
  SetConsoleMode(echo_off_input, input_mode_before);
  return FALSE;  // then the next handler: the command's (SIGINT), else the end
}

struct ConsoleHandles {
  ConsoleHandles()
      : in(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr)),
        out(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~ConsoleHandles() {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  }
  void Write(std::string_view text) const {
    const std::wstring wide = Wide(text);
    DWORD written = 0;
    if (!IsConsole(out) ||
        !WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    }
  }
  HANDLE in, out;
};

}  // namespace

std::vector<char*> Arguments(int, char**) {
  if (IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)) || IsConsole(GetStdHandle(STD_ERROR_HANDLE))) {
    output_code_page_before = GetConsoleOutputCP();
    if (SetConsoleOutputCP(CP_UTF8)) std::atexit(RestoreOutputCodePage);
  }
  // The same bytes as on Linux: text mode would turn each "\n" into "\r\n",
  // a line break inside an exported value included.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Kept for the whole run of the program, as argv is.
  static std::vector<std::string> texts;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; wide && i < count; ++i) texts.push_back(Utf8(wide[i], wcslen(wide[i])));
  if (wide) LocalFree(wide);
  std::vector<char*> arguments;
  for (std::string& text : texts) arguments.push_back(text.data());
  return arguments;
}

void WipeArgument(char* argument, size_t length) {
  engine::crypto::Wipe(argument, length);
  // Other programs read the command line itself: all of it after the
  // program's name goes, the arguments having been taken already.
  wchar_t* line = GetCommandLineW();
  size_t at = 0;
  if (line[0] == L'"') {
    for (at = 1; line[at] && line[at] != L'"'; ++at) {
    }
    if (line[at]) ++at;
  } else {
    while (line[at] && line[at] != L' ' && line[at] != L'\t') ++at;
  }
  for (; line[at]; ++at) line[at] = L' ';
}

bool IsTerminal(std::FILE* stream) {
  return IsConsole(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

bool InputIsTerminal() { return IsConsole(GetStdHandle(STD_INPUT_HANDLE)); }

int64_t ReadHidden(const std::string& prompt, std::span<char> buffer) {
  const ConsoleHandles console;
  if (!GetConsoleMode(console.in, &input_mode_before)) return -1;
  echo_off_input = console.in;
  SetConsoleCtrlHandler(RestoreConsoleOnInterrupt, TRUE);
  int64_t length = -1;
  if (SetConsoleMode(console.in, (input_mode_before | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) &
                                     ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) {
    console.Write(prompt);
    // One line, typed as UTF-16: the console's own code page would lose
    // letters outside it.
    std::wstring typed(buffer.size() + 2, L'\0');
    DWORD read = 0;
    if (ReadConsoleW(console.in, typed.data(), static_cast<DWORD>(typed.size()), &read, nullptr) &&
        read > 0) {
      size_t end = 0;
      while (end < read && typed[end] != L'\r' && typed[end] != L'\n') ++end;
      std::string text = Utf8(typed.data(), end);
      length = static_cast<int64_t>(std::min(text.size(), buffer.size()));
      std::copy(text.begin(), text.begin() + length, buffer.begin());
      engine::crypto::Wipe(text.data(), text.size());
    }
    engine::crypto::Wipe(typed.data(), typed.size() * sizeof(wchar_t));
    console.Write("\n");  // the Enter the console did not echo
    SetConsoleMode(console.in, input_mode_before);
  }
  SetConsoleCtrlHandler(RestoreConsoleOnInterrupt, FALSE);
  return length;
}

int DisplayWidth(const std::string& text) {
  // Characters, as UTF-16 counts them less the second half of each pair; a
  // byte that is not UTF-8 shows as one replacement sign.
  const std::wstring wide = Wide(text);
  return static_cast<int>(
      std::count_if(wide.begin(), wide.end(), [](wchar_t c) { return c < 0xDC00 || c > 0xDFFF; }));
}

int TerminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (!GetConsoleScreenBufferInfo(handle, &info)) return 80;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

namespace {
// Ctrl-C reaches the C runtime as SIGINT, Ctrl-Break as SIGBREAK.
constexpr std::array kStopSignals = {SIGINT, SIGTERM, SIGBREAK};
}  // namespace

struct StopSignalsCaught::Before {
  std::array<void (*)(int), kStopSignals.size()> handlers;
};

StopSignalsCaught::StopSignalsCaught(void (*handler)(int)) : before_(std::make_unique<Before>()) {
  for (size_t i = 0; i < kStopSignals.size(); ++i)
    before_->handlers[i] = std::signal(kStopSignals[i], handler);
}

StopSignalsCaught::~StopSignalsCaught() {
  for (size_t i = 0; i < kStopSignals.size(); ++i)
    std::signal(kStopSignals[i], before_->handlers[i]);
}

void WriteToTerminal(std::string_view text) { ConsoleHandles().Write(text); }

// An access list that lets everyone, the authenticated users or the Users
// group read the file.
bool OthersMayRead(int fd) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), SE_FILE_OBJECT,
                      DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  bool others = dacl == nullptr;  // no list: everyone may
  for (DWORD i = 0; dacl && !others && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) ||
        ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (ace->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) == 0)
      continue;
    for (const WELL_KNOWN_SID_TYPE group :
         {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid}) {
      BYTE sid[SECURITY_MAX_SID_SIZE];
      DWORD size = sizeof sid;
      if (CreateWellKnownSid(group, nullptr, sid, &size) && EqualSid(&ace->SidStart, sid))
        others = true;
    }
  }
  LocalFree(descriptor);
  return others;
}

std::string OwnerOnlyCommand(const std::string& path) {
  return "icacls \"" + path + "\" /inheritance:r /grant:r \"%USERNAME%:F\"";
}

std::string_view PlatformWords(std::string_view fact) {
  if (fact == "private_file") return "icacls";
  if (fact == "argument_readers") return "o Gerenciador de Tarefas";
  if (fact == "stop_keys") return "Ctrl-C ou Ctrl-Break";
  if (fact == "stop_status") return "3";
  return {};
}

}  // namespace vornel::tools::console
