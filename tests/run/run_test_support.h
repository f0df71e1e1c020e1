// Shared by the compaction-run tests: a folder of database copies and what
// each file of it must hold after a run (checked byte for byte, or as a
// compacted copy through our engine and, where the Linux checkers run,
// through mdbtools). What only Linux has is in linux_support.h.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "corpus.h"
#include "engine/db_engine.h"
#include "file_bytes.h"
#include "files/file_system.h"
#include "run/compaction_run.h"
#include "run_command.h"

namespace vornel::testing {

namespace fs = std::filesystem;

// A path from its UTF-8 name and back (a narrow path means the ANSI code
// page on Windows).
inline fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string Utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline bool HaveMdbtools() { return HaveProgram("mdb-export") && HaveProgram("mdb-tables"); }

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every user table of the database as mdbtools reads it: name -> its exported
// lines, sorted (a compaction may reorder rows).
inline std::map<std::string, std::vector<std::string>> TablesByMdbtools(const fs::path& database) {
  std::map<std::string, std::vector<std::string>> tables;
  for (const std::string& table : Lines(RunCommand({"mdb-tables", "-1", database.string()}).out)) {
    if (table.empty()) continue;
    std::vector<std::string> rows = Lines(RunCommand({"mdb-export", database.string(), table}).out);
    std::sort(rows.begin(), rows.end());
    tables[table] = rows;
  }
  return tables;
}

// Checks `copy` as a compacted copy of `original`: our engine's verification,
// and the same tables and rows as mdbtools reads them (for a database
// without a password; mdbtools cannot open every protected one). mdbtools
// runs on Linux only: the Windows build's copies are compared with the Linux
// build's byte for byte instead (tests/windows/).
inline void ExpectCompactedCopy(const fs::path& original, const fs::path& copy,
                                const std::string& password = "") {
  const engine::Status verified =
      engine::DBEngine().VerifyCompactedCopy(original.string(), copy.string(), password);
  EXPECT_TRUE(verified.ok()) << copy << ": " << verified.ToString();
  if (!password.empty() || !VORNEL_LINUX_CHECKERS) return;
  if (!HaveMdbtools()) {
    if (InCi()) ADD_FAILURE() << "mdbtools is not installed (required under CI)";
    return;
  }
  EXPECT_EQ(TablesByMdbtools(original), TablesByMdbtools(copy))
      << copy << " differs from " << original << " in mdbtools";
}

// What one entry of a folder must be after a run.
struct Content {
  enum class Kind { kBytes, kCompactedFrom, kFolder } kind;
  std::string bytes;
  fs::path original;          // kCompactedFrom: the database it is a compacted copy of
  std::string password = {};  // kCompactedFrom: the one both open with
};
inline Content Bytes(std::string bytes) { return {Content::Kind::kBytes, std::move(bytes), {}}; }
inline Content OriginalOf(const fs::path& corpus_file) { return Bytes(ReadFile(corpus_file)); }
inline Content CompactedFrom(const fs::path& corpus_file, const std::string& password = "") {
  return {Content::Kind::kCompactedFrom, {}, corpus_file, password};
}
inline Content AFolder() { return {Content::Kind::kFolder, {}, {}}; }

// No two names in `folder` are one file: a backup that is a second name
// (hard link) of its database would change with it.
inline void ExpectNoSecondNames(const fs::path& folder) {
  std::map<std::pair<uint64_t, uint64_t>, std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.symlink_status().type() != fs::file_type::regular) continue;
    const files::Fingerprint print = files::FingerprintOf(Utf8Of(entry.path()));
    if (print.size < 0) continue;
    const auto [place, inserted] =
        names.emplace(std::make_pair(print.device, print.inode), Utf8Of(entry.path().filename()));
    EXPECT_TRUE(inserted) << entry.path() << " is a second name of " << place->second;
  }
}

// `folder` holds exactly the entries of `expected`, each as described, and
// no two of them are one file.
inline void ExpectFolderHolds(const fs::path& folder,
                              const std::map<std::string, Content>& expected) {
  ExpectNoSecondNames(folder);
  std::vector<std::string> present, wanted;
  for (const auto& entry : fs::directory_iterator(folder))
    present.push_back(Utf8Of(entry.path().filename()));
  for (const auto& [name, content] : expected) wanted.push_back(name);
  std::sort(present.begin(), present.end());
  EXPECT_EQ(wanted, present) << "entries of " << folder;
  for (const auto& [name, content] : expected) {
    const fs::path path = folder / PathOf(name);
    switch (content.kind) {
      case Content::Kind::kFolder: EXPECT_TRUE(fs::is_directory(path)) << path; break;
      case Content::Kind::kBytes:
        EXPECT_TRUE(fs::is_regular_file(path) && ReadFile(path) == content.bytes)
            << path << " changed";
        break;
      case Content::Kind::kCompactedFrom:
        if (fs::is_regular_file(path))
          ExpectCompactedCopy(content.original, path, content.password);
        else
          ADD_FAILURE() << path << " is missing";
        break;
    }
  }
}

// Records what the run reports to the window, and lets a test act at a
// chosen step, as another program on the machine would.
struct ObserverLog {
  std::vector<std::pair<int, int>> selected;
  int bar = 0;
  std::function<void(int pass, int position)> at_selection;

  run::RunObserver Observer() {
    run::RunObserver observer;
    observer.item_selected = [this](int pass, int position) {
      selected.emplace_back(pass, position);
      if (at_selection) at_selection(pass, position);
    };
    observer.bar_advanced = [this] { ++bar; };
    return observer;
  }
};

// The order in which a complete run over `count` items selects them.
inline std::vector<std::pair<int, int>> AllSelections(int count) {
  std::vector<std::pair<int, int>> order;
  for (int pass = 1; pass <= 3; ++pass)
    for (int position = 0; position < count; ++position) order.emplace_back(pass, position);
  return order;
}

}  // namespace vornel::testing
