// Where tests find the shared test databases: $VORNEL_CORPUS when set, else
// ../shared/corpus beside the project. Tests that need it call
// VORNEL_REQUIRE_CORPUS(), which skips with a message when it is absent;
// tests that need a checker (mdbtools, node) call VORNEL_REQUIRE. Under CI
// (CI=true) both fail instead: CI must not pass without running them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "run_command.h"

namespace vornel::testing {

inline std::filesystem::path CorpusDir() {
  if (const char* env = std::getenv("VORNEL_CORPUS"); env && *env) return env;
  return VORNEL_DEFAULT_CORPUS;
}

inline bool HaveCorpus() { return std::filesystem::is_directory(CorpusDir()); }

// True when running under CI (CI=true), where nothing a test needs may be missing.
inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// The folder holding churn-big2003.mdb.xz, for benchmarks.
inline std::filesystem::path BenchDataDir() {
  if (const char* env = std::getenv("VORNEL_BENCH_DATA"); env && *env) return env;
  return VORNEL_DEFAULT_BENCH;
}

// A fresh, empty temporary folder, its owner's alone, removed when the
// object goes away.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      if (attempt == 100) std::abort();
      path_ = std::filesystem::temp_directory_path() / ("vornel-test-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(path_, error)) break;
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// $TMPDIR set to `folder` (the scratch folder of files::ScratchFolder) until
// the object goes away, when its former value comes back.
class ScratchFolderSetTo {
 public:
  explicit ScratchFolderSetTo(const std::filesystem::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    SetVariable("TMPDIR", folder.string());
  }
  ~ScratchFolderSetTo() { SetVariable("TMPDIR", old_); }
  ScratchFolderSetTo(const ScratchFolderSetTo&) = delete;
  ScratchFolderSetTo& operator=(const ScratchFolderSetTo&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace vornel::testing

// Skips the test, saying `why` (a stream expression), unless `available`;
// under CI the test fails instead.
#define VORNEL_REQUIRE(available, why)                                        \
  do {                                                                        \
    if (!(available)) {                                                       \
      if (::vornel::testing::InCi()) FAIL() << why << " (required under CI)"; \
      GTEST_SKIP() << why;                                                    \
    }                                                                         \
  } while (0)

#define VORNEL_REQUIRE_CORPUS()                                                         \
  VORNEL_REQUIRE(::vornel::testing::HaveCorpus(), "test corpus not found at "           \
                                                      << ::vornel::testing::CorpusDir() \
                                                      << " (set VORNEL_CORPUS)")
