// Compacting a corpus database in a temporary folder, for the tests that
// judge compacted copies.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corpus.h"
#include "engine/check/source_rows.h"
#include "engine/db_engine.h"
#include "engine/format/locale.h"
#include "reader_support.h"

namespace vornel::testing {

// The corpus's password-protected files are named password*.
inline std::string PasswordFor(const std::string& file) {
  return std::filesystem::path(file).filename().string().rfind("password", 0) == 0 ? "password"
                                                                                   : "";
}

// Where a test database lies: "fixtures/..." in the fixtures folder, any
// other name in the corpus.
inline std::filesystem::path SourcePath(std::string_view file) {
  constexpr std::string_view kFixturePrefix = "fixtures/";
  if (file.starts_with(kFixturePrefix)) return FixturesDir() / file.substr(kFixturePrefix.size());
  return CorpusDir() / file;
}

// A test database copied to a temporary folder and its compacted copy beside,
// with the digests of the source's rows the compaction took.
struct Compacted {
  TempDir dir;
  std::filesystem::path source;
  std::filesystem::path copy;
  std::string password;
  engine::SourceRows source_rows;
  engine::Status status;
};

inline std::unique_ptr<Compacted> Compact(const std::string& file) {
  auto result = std::make_unique<Compacted>();
  result->source = CopyToTemp(SourcePath(file), result->dir.path());
  result->copy = result->dir.path() / ("copy-" + result->source.filename().string());
  result->password = PasswordFor(file);
  engine::CompactOptions options;
  options.source_rows = &result->source_rows;
  result->status =
      engine::DBEngine().CompactDatabase(result->source.string(), result->copy.string(),
                                         engine::kGeneralLocale, options, result->password);
  return result;
}

}  // namespace vornel::testing
