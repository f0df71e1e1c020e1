// Paths in UTF-8, as the file-system layer takes them, for the layer's tests:
// a narrow path would mean the ANSI code page on Windows.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "files/file_system.h"

namespace vornel::files {

// The path named by UTF-8 text, and back.
inline std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The UTF-8 text of a path the standard library made.
inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(NativePath(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string Read(const std::string& path) {
  std::ifstream in(NativePath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vornel::files
