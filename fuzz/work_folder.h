// What the fuzzers that write copies share: a private folder for the input
// and its copy, and how a finding ends the run.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vornel::fuzz {

[[noreturn]] inline void Finding(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// A private folder for the input and its copy, on tmpfs when there is one.
class WorkFolder {
 public:
  WorkFolder() {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/vornel-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) Finding("no temporary folder in " + std::string(base));
    path_ = pattern;
    input_ = path_ + "/input.mdb";
    copy_ = path_ + "/copy.mdb";
  }
  ~WorkFolder() {
    unlink(input_.c_str());
    unlink(copy_.c_str());
    rmdir(path_.c_str());
  }

  bool WriteInput(const uint8_t* data, size_t size) {
    unlink(input_.c_str());
    const int fd = open(input_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t written = 0;
    while (written < size) {
      const ssize_t n = write(fd, data + written, size - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    return close(fd) == 0 && written == size;
  }

  // The names in the folder besides the input.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    DIR* dir = opendir(path_.c_str());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name != "input.mdb") names.push_back(name);
    }
    closedir(dir);
    return names;
  }

  const std::string& path() const { return path_; }
  const std::string& input() const { return input_; }
  const std::string& copy() const { return copy_; }

 private:
  std::string path_, input_, copy_;
};

}  // namespace vornel::fuzz
