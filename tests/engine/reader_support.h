// Helpers shared by the reader's tests: reading CSV, the test databases.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "corpus.h"
#include "file_bytes.h"
#include "run_command.h"

namespace vornel::testing {

// RFC 4180: fields separated by commas, records by CRLF or LF, quoted fields
// with doubled quotes inside.
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  bool field_started = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
      field_started = true;
    } else if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
      field_started = true;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
      field_started = false;
    } else {
      field += c;
      field_started = true;
    }
  }
  if (field_started || !record.empty()) {
    record.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

// Databases of features kept apart from the corpus: $VORNEL_FIXTURES when
// set, else the fixtures folder beside the default corpus.
inline std::filesystem::path FixturesDir() {
  if (const char* env = std::getenv("VORNEL_FIXTURES"); env && *env) return env;
  return std::filesystem::path(VORNEL_DEFAULT_CORPUS).parent_path() / "fixtures";
}

// mdb-reader, the independent reader from npm, with node to run it.
inline bool HaveMdbReader() {
  return HaveProgram("node") &&
         std::filesystem::is_directory(std::filesystem::path(VORNEL_NODE_DIR) /
                                       "node_modules/mdb-reader");
}

// Every database of the corpus, sorted by path.
inline std::vector<std::filesystem::path> CorpusDatabases() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(CorpusDir())) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() && (extension == ".mdb" || extension == ".accdb"))
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A copy of a corpus file in `dir`, so tests never touch the original.
inline std::filesystem::path CopyToTemp(const std::filesystem::path& source,
                                        const std::filesystem::path& dir) {
  const std::filesystem::path target = dir / source.filename();
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(
      target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return target;
}

}  // namespace vornel::testing
