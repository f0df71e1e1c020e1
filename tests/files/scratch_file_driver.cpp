// Creates a scratch file (files::CreateScratchFile), writes to it and reads
// it back, and prints where the file lies as /proc/self/fd shows it; for the
// tests that run it under strace to deny unnamed files. Exit status 1, with
// the error's message, when the file cannot be made or used.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "files/file_system.h"

int main() {
  int fd = -1;
  vornel::files::FileError error;
  if (!vornel::files::CreateScratchFile(&fd, &error)) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    return 1;
  }
  const std::string written = "spilled entries";
  std::string read(written.size(), '\0');
  if (pwrite(fd, written.data(), written.size(), 0) != static_cast<ssize_t>(written.size()) ||
      pread(fd, read.data(), read.size(), 0) != static_cast<ssize_t>(read.size()) ||
      read != written) {
    std::perror("scratch file");
    return 1;
  }
  char where[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  if (readlink(link.c_str(), where, sizeof where - 1) < 0) {
    std::perror("readlink");
    return 1;
  }
  std::printf("%s\n", where);
  close(fd);
  return 0;
}
