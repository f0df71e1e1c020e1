// Runs over folders that mix databases the run can compact with ones it
// cannot (damaged, protected, in use, Office-encrypted): the good ones are
// compacted, the others stay byte for byte and are reported with their error
// numbers, and one job or two give the same folder.
#include <fstream>

#include "engine/format/locale.h"
#include "run_test_support.h"

namespace vornel::testing {
namespace {

using run::CompactionRun;
using run::DatabaseOutcome;
using run::RunReport;
using Result = DatabaseOutcome::Result;

fs::path Corpus(const std::string& relative) { return CorpusDir() / relative; }

std::string WithPageZeroed(const std::string& corpus, size_t page, size_t page_size) {
  std::string bytes = ReadFile(Corpus(corpus));
  std::fill(bytes.begin() + page * page_size, bytes.begin() + (page + 1) * page_size, '\0');
  return bytes;
}

// One file of the folder before the run, and what the run must make of it.
struct Member {
  std::string name;
  std::string corpus;      // the corpus database it is, or was damaged from
  int skipped_with = 0;    // 0: compacted; else the error number that skips it
  std::string bytes = {};  // when not the corpus file's own bytes
  std::string password = {};
};

struct MixedCase {
  const char* label;
  std::vector<Member> members;
  std::vector<std::string> lock_files;
  std::vector<std::string> passwords;
  const char* typed;
};

const std::vector<MixedCase>& MixedCases() {
  static const std::vector<MixedCase> cases = {
      {"mdb folder, no passwords",
       {{"a.mdb", "jet4/dates.mdb"},
        {"B.mdb", "jet3/test97.mdb"},
        {"damaged.mdb", "jet4/dates.mdb", 3049, WithPageZeroed("jet4/dates.mdb", 2, 4096)},
        {"truncated.mdb", "jet4/dates.mdb", 3049,
         ReadFile(Corpus("jet4/dates.mdb")).substr(0, 6000)},
        {"protected.mdb", "jet4/password2000.mdb", 3031},
        {"locked.mdb", "jet4/numeric2000.mdb", 3356},
        {"upper.mdb", "jet4/test2000.mdb", 3356}},
       {"locked.ldb", "UPPER.LDB"},
       {},
       "MDB"},
      {"mdb folder, passwords tried in order",
       {{"a.mdb", "jet4/dates.mdb"},
        {"protected.mdb", "jet4/password2000.mdb", 0, {}, "password"},
        {"damaged.mdb", "jet4/dates.mdb", 3049, WithPageZeroed("jet4/dates.mdb", 2, 4096)}},
       {},
       {"wrong", "password"},
       "MDB"},
      {"accdb folder, no password",
       {{"plain.accdb", "ace/test2010.accdb"},
        {"encrypted.accdb", "ace/agile-encrypted.accdb", 3031}},
       {},
       {},
       "accdb"},
      {"accdb folder, with the password",
       {{"plain.accdb", "ace/test2010.accdb"},
        {"encrypted.accdb", "ace/agile-encrypted.accdb", 0, {}, "password"}},
       {},
       {"password"},
       "accdb"},
  };
  return cases;
}

TEST(SkippingRunTest, MixedFolderCompactsWhatItCanAndLeavesTheRestUnchanged) {
  VORNEL_REQUIRE_CORPUS();
  for (const MixedCase& mixed : MixedCases()) {
    std::map<int, std::map<std::string, std::string>> folder_by_jobs;
    for (const int jobs : {1, 2}) {
      SCOPED_TRACE(std::string(mixed.label) + ", jobs " + std::to_string(jobs));
      TempDir dir;
      std::vector<std::string> list;
      for (const Member& member : mixed.members) {
        WriteFile(dir.path() / member.name,
                  member.bytes.empty() ? ReadFile(Corpus(member.corpus)) : member.bytes);
        list.push_back((dir.path() / member.name).string());
      }
      for (const std::string& lock : mixed.lock_files) WriteFile(dir.path() / lock, "");

      run::RunOptions options;
      options.jobs = jobs;
      options.passwords = mixed.passwords;
      ObserverLog log;
      const RunReport report = CompactionRun().Run(list, mixed.typed, log.Observer(), options);

      ASSERT_TRUE(report.ok) << report.error_text;
      EXPECT_EQ(static_cast<int>(mixed.members.size()), log.bar);
      ASSERT_EQ(mixed.members.size(), report.databases.size());
      std::map<std::string, Content> expected;
      for (const std::string& lock : mixed.lock_files) expected.emplace(lock, Bytes(""));
      int64_t total = 0;
      int skipped = 0;
      for (size_t i = 0; i < mixed.members.size(); ++i) {
        const Member& member = mixed.members[i];
        const DatabaseOutcome& outcome = report.databases[i];
        const fs::path path = dir.path() / member.name;
        EXPECT_EQ(path.string(), outcome.path);
        const std::string original =
            member.bytes.empty() ? ReadFile(Corpus(member.corpus)) : member.bytes;
        EXPECT_EQ(static_cast<int64_t>(original.size()), outcome.size_before) << member.name;
        if (member.skipped_with == 0) {
          EXPECT_EQ(Result::kCompacted, outcome.result) << member.name << ": " << outcome.reason;
          expected.emplace(member.name, CompactedFrom(Corpus(member.corpus), member.password));
          expected.emplace(path.stem().string() + ".old", Bytes(original));
          EXPECT_EQ(static_cast<int64_t>(fs::file_size(path)), outcome.size_after) << member.name;
          total += static_cast<int64_t>(fs::file_size(path));
        } else {
          ++skipped;
          EXPECT_EQ(Result::kSkipped, outcome.result) << member.name;
          EXPECT_EQ(member.skipped_with, outcome.error_number)
              << member.name << ": " << outcome.reason;
          EXPECT_NE(std::string::npos, outcome.reason.find(path.string())) << outcome.reason;
          // Advice is the front ends' own; these damages leave no catalog to
          // repair from.
          EXPECT_EQ(std::string::npos, outcome.reason.find("vornel-db")) << outcome.reason;
          EXPECT_FALSE(outcome.repairable);
          if (member.skipped_with == 3356) {
            // The engine refuses a database in use with the very same words.
            const engine::Status refused = engine::DBEngine().CompactDatabase(
                path.string(), (dir.path() / "probe.tmp").string(), engine::kGeneralLocale);
            EXPECT_EQ(refused.message(), outcome.reason);
          }
          expected.emplace(member.name, Bytes(original));
          total += static_cast<int64_t>(original.size());
        }
      }
      EXPECT_EQ(total, report.total_compacted) << "the compacted copies plus the skipped databases";
      if (skipped > 0) {
        const std::string compacted = std::to_string(mixed.members.size() - skipped);
        EXPECT_EQ(0u, report.SkippedSummary().rfind(
                          compacted + " de " + std::to_string(mixed.members.size()), 0))
            << report.SkippedSummary();
      } else {
        EXPECT_EQ("", report.SkippedSummary());
      }
      ExpectFolderHolds(dir.path(), expected);
      folder_by_jobs[jobs] = FolderBytes(dir.path());
    }
    EXPECT_TRUE(folder_by_jobs[1] == folder_by_jobs[2])
        << mixed.label << ": two jobs gave another folder";
  }
}

// Another program opens, writes or replaces a database while the run works:
// that database is skipped (its copy deleted, its backup step undone), the
// others go on.
TEST(SkippingRunTest, DatabaseOpenedOrChangedDuringTheRunIsSkipped) {
  VORNEL_REQUIRE_CORPUS();
  struct Interference {
    const char* label;
    int pass, position;  // as this pass selects this item
    std::function<void(const fs::path&)> act;
    const char* skipped;
    std::map<std::string, std::string> left;  // files the interference leaves, by their bytes
  };
  const std::string a_bytes = ReadFile(Corpus("jet4/numeric2000.mdb"));
  // Windows refuses the write and the rename over the database: the run
  // holds each database from its compaction until its swap, so no program
  // can change it meanwhile (it may still move it aside).
  bool refused = false;
  const std::vector<Interference> interferences = {
      {"database opened before its turn",
       1,
       1,
       [](const fs::path& f) { WriteFile(f / "b.ldb", ""); },
       "b.mdb",
       {{"b.ldb", ""}}},
      {"compacted database opened before the renames",
       1,
       2,
       [](const fs::path& f) { WriteFile(f / "a.ldb", ""); },
       "a.mdb",
       {{"a.ldb", ""}}},
      {"compacted database written to before the renames",
       1,
       2,
       [&refused](const fs::path& f) {
         std::ofstream out(f / "a.mdb", std::ios::app | std::ios::binary);
         out << "x" << std::flush;
         refused = !out.good();
       },
       "a.mdb",
       {{"a.mdb", a_bytes + "x"}}},
      // The original, no longer under the database's name, stays as its backup.
      {"database replaced by another file before its copy is put in place",
       3,
       1,
       [&refused](const fs::path& f) {
         WriteFile(f / "b.new", "replacement");
         std::error_code error;
         fs::rename(f / "b.new", f / "b.mdb", error);
         refused = static_cast<bool>(error);
         if (refused) fs::remove(f / "b.new");
       },
       "b.mdb",
       {{"b.mdb", "replacement"}, {"b.old", ReadFile(Corpus("jet4/dates.mdb"))}}},
      // How another program replaces a database on Windows while the run
      // holds it: moved aside and deleted, a new file then takes its name.
      {"database moved aside and deleted, another file put under its name, before its copy is "
       "put in place",
       3,
       1,
       [](const fs::path& f) {
         fs::rename(f / "b.mdb", f / "b.moved");
         fs::remove(f / "b.moved");
         WriteFile(f / "b.mdb", "replacement");
       },
       "b.mdb",
       {{"b.mdb", "replacement"}, {"b.old", ReadFile(Corpus("jet4/dates.mdb"))}}},
  };
  const std::map<std::string, std::string> databases = {
      {"a.mdb", "jet4/numeric2000.mdb"}, {"b.mdb", "jet4/dates.mdb"}, {"c.mdb", "jet3/test97.mdb"}};
  for (const Interference& interference : interferences) {
    SCOPED_TRACE(interference.label);
    refused = false;
    TempDir dir;
    std::vector<std::string> list;
    for (const auto& [name, corpus] : databases) {
      fs::copy_file(Corpus(corpus), dir.path() / name);
      fs::permissions(dir.path() / name, fs::perms::owner_write, fs::perm_options::add);
      list.push_back((dir.path() / name).string());
    }
    ObserverLog log;
    log.at_selection = [&](int pass, int position) {
      if (pass == interference.pass && position == interference.position)
        interference.act(dir.path());
    };
    const RunReport report = CompactionRun().Run(list, "MDB", log.Observer());

    ASSERT_TRUE(report.ok) << report.error_text;
    std::map<std::string, Content> expected;
    if (refused) {
      for (const auto& [name, corpus] : databases) {
        expected.emplace(name, CompactedFrom(Corpus(corpus)));
        expected.emplace(fs::path(name).stem().string() + ".old", OriginalOf(Corpus(corpus)));
      }
      ExpectFolderHolds(dir.path(), expected);
      EXPECT_EQ(0, report.Count(Result::kSkipped));
      continue;
    }
    for (const auto& [name, corpus] : databases) {
      if (name == interference.skipped) {
        expected.emplace(name, OriginalOf(Corpus(corpus)));
      } else {
        expected.emplace(name, CompactedFrom(Corpus(corpus)));
        expected.emplace(fs::path(name).stem().string() + ".old", OriginalOf(Corpus(corpus)));
      }
    }
    for (const auto& [name, bytes] : interference.left)
      expected.insert_or_assign(name, Bytes(bytes));
    ExpectFolderHolds(dir.path(), expected);
    const auto skipped = std::find_if(
        report.databases.begin(), report.databases.end(),
        [](const DatabaseOutcome& outcome) { return outcome.result == Result::kSkipped; });
    ASSERT_NE(report.databases.end(), skipped);
    EXPECT_EQ((dir.path() / interference.skipped).string(), skipped->path);
    EXPECT_EQ(3356, skipped->error_number) << skipped->reason;
    // Where the original went, when it lost its name.
    if (interference.left.contains("b.old")) {
      EXPECT_NE(std::string::npos, skipped->reason.find((dir.path() / "b.old").string()))
          << skipped->reason;
    }
    EXPECT_EQ(1, report.Count(Result::kSkipped));
  }
}

}  // namespace
}  // namespace vornel::testing
