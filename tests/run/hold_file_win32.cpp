// hold_file PATH...: opens each file as Access opens a database and its lock
// file (reading and writing, shared with other readers and writers), says
// "aberto" on standard output, and holds them until its standard input
// ends. The Windows run tests start it as the other program.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    const HANDLE handle =
        CreateFileW(argv[i], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "hold_file: %lu\n", GetLastError());
      return 2;
    }
  }
  std::fputs("aberto\n", stdout);
  std::fflush(stdout);
  char buffer[64];
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) &&
         read > 0) {
  }
  return 0;
}
