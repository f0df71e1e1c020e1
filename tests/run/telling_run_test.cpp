// What a run tells about what it found: whether a damaged database can be
// repaired (and the question that offers it), where a repair's losses are
// listed, who holds a temporary name already taken, and a journal that
// cannot be opened, which is no remains of an interrupted run.
#include <memory>

#include "engine/read/database.h"
#include "run/journal.h"
#include "run/recovery.h"
#include "run_test_support.h"

namespace vornel::testing {
namespace {

using run::CompactionRun;
using run::DatabaseOutcome;
using run::RunReport;
using Result = DatabaseOutcome::Result;

fs::path Corpus(const std::string& relative) { return CorpusDir() / relative; }

// `corpus` with a data page of its table `table` (the second it lists)
// zeroed: what a repair saves the rest of.
std::string WithADataPageZeroed(const std::string& corpus, const char* table) {
  std::string bytes = ReadFile(Corpus(corpus));
  std::unique_ptr<engine::Database> db;
  EXPECT_TRUE(engine::Database::Open(Corpus(corpus).string(), "", &db).ok());
  engine::TableDefinition definition;
  EXPECT_TRUE(db->OpenTable(table, &definition).ok());
  engine::UsageMap map;
  EXPECT_TRUE(engine::ReadUsageMap(db->pages(), definition.owned_map, &map).ok());
  const size_t page_size = db->pages().page_size();
  std::fill_n(bytes.begin() + map.pages.at(1) * page_size, page_size, '\0');
  return bytes;
}

TEST(TellingRunTest, ADamagedDatabaseIsOfferedARepairOnlyWhenOneCanTakeItOn) {
  VORNEL_REQUIRE_CORPUS();
  std::string catalog_zeroed = ReadFile(Corpus("jet4/dates.mdb"));
  std::fill_n(catalog_zeroed.begin() + 2 * 4096, 4096, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    bool repairable;
  };
  const Case cases[] = {
      {"clientes.mdb", WithADataPageZeroed("jet4/churn2003.mdb", "Clientes"), true},
      {"catalogo.mdb", catalog_zeroed, false},
      {"nao_banco.mdb", std::string(8192, 'x'), false},
  };
  for (const bool dry_run : {false, true}) {
    SCOPED_TRACE(dry_run ? "dry run" : "run");
    TempDir dir;
    std::vector<std::string> items;
    for (const Case& test : cases) {
      WriteFile(dir.path() / test.name, test.bytes);
      items.push_back((dir.path() / test.name).string());
    }
    run::RunOptions options;
    options.dry_run = dry_run;
    const RunReport report = CompactionRun().Run(items, "mdb", {}, options);
    ASSERT_TRUE(report.ok) << report.error_text;
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].name);
      const DatabaseOutcome& outcome = report.databases[i];
      EXPECT_EQ(outcome.result, Result::kSkipped);
      EXPECT_EQ(outcome.error_number, 3049);
      EXPECT_EQ(outcome.repairable, cases[i].repairable);
      // The advice is the front ends' (they know what the reader can do).
      EXPECT_EQ(outcome.reason.find("vornel-db"), std::string::npos) << outcome.reason;
      EXPECT_EQ(ReadFile(dir.path() / cases[i].name), cases[i].bytes);
    }
    EXPECT_EQ(report.Repairable(), std::vector<std::string>{items[0]});
    EXPECT_EQ(report.RepairQuestion().rfind("'" + items[0] +
                                                "' está danificado e pode ser reparado. "
                                                "Repará-lo agora? O reparo guarda tudo",
                                            0),
              0u)
        << report.RepairQuestion();
  }
}

// A repair writes its losses beside the database, never over a file, and
// the report gives their count and place instead of the list.
TEST(TellingRunTest, ARepairListsItsLossesInAFileBesideTheDatabase) {
  VORNEL_REQUIRE_CORPUS();
  TempDir dir;
  const std::string damaged = WithADataPageZeroed("jet4/churn2003.mdb", "Clientes");
  const std::string database = (dir.path() / "churn.mdb").string();
  WriteFile(dir.path() / "outro.perdas.csv", "someone's");
  run::RunOptions options;
  options.repair = true;
  for (const char* report_name : {"churn.perdas.csv", "churn.perdas-2.csv"}) {
    SCOPED_TRACE(report_name);
    WriteFile(database, damaged);
    const RunReport report = CompactionRun().Run({database}, "mdb", {}, options);
    ASSERT_TRUE(report.ok) << report.error_text;
    const DatabaseOutcome& outcome = report.databases.at(0);
    ASSERT_TRUE(outcome.repaired);
    ASSERT_FALSE(outcome.losses.empty());
    const fs::path csv = dir.path() / report_name;
    EXPECT_EQ(outcome.loss_report, csv.string());
    const std::vector<std::string> lines = Lines(ReadFile(csv));
    EXPECT_EQ(lines.size(), outcome.losses.size() + 1);
    EXPECT_EQ(lines.at(0), "ErrorCode,ErrorDescription,ErrorRecid,ErrorTable\r");
    EXPECT_EQ(lines.at(1).rfind("3049,", 0), 0u) << lines.at(1);
    EXPECT_EQ(fs::status(csv).permissions(), fs::status(database).permissions());
    const std::string count = std::to_string(outcome.losses.size());
    EXPECT_EQ(report.RepairedList(), database + ": " + count + " perdas, listadas em '" +
                                         csv.string() +
                                         "' e na tabela MSysCompactError da cópia reparada.");
    EXPECT_EQ(report.RepairSummary(),
              "1 banco de dados foi reparado (o original danificado ficou como cópia de "
              "segurança '.old'):\n" +
                  report.RepairedList());
    fs::remove(dir.path() / "churn.old");
  }
  EXPECT_EQ(ReadFile(dir.path() / "outro.perdas.csv"), "someone's");
}

// A temporary name already taken: what the reader can do depends on who
// holds it, as the folder's journal tells.
TEST(TellingRunTest, ATakenTemporaryNameSaysWhoHoldsIt) {
  VORNEL_REQUIRE_CORPUS();
  struct Case {
    const char* label;
    bool journal;
    bool live;
    const char* says;
  };
  const Case cases[] = {
      {"nobody's", false, false,
       "Nenhuma execução do Vornel o registrou: é de outro programa, ou uma sobra que a "
       "recuperação não reconhece. Esta execução não o apaga: mova-o para outra pasta"},
      {"an interrupted run's", true, false,
       "Ele foi deixado por uma execução interrompida, que a recuperação termina ou desfaz: "
       "execute 'vornel-db recover "},
      {"a live run's", true, true,
       "Outra execução do Vornel está compactando esta pasta agora, e esse arquivo é dela: não "
       "o apague. Espere que ela termine"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    TempDir dir;
    fs::copy_file(Corpus("jet4/dates.mdb"), dir.path() / "a.mdb");
    WriteFile(dir.path() / "a.tmp", "copy");
    std::unique_ptr<run::Journal> journal;
    if (test.journal) {
      files::FileError error;
      ASSERT_TRUE(run::Journal::Start(
          dir.path().string(),
          {run::JournalPhase::kCompacting, {{"a.mdb", "a.old", "a.tmp", "a.mdb", -1, "", {}}}},
          &journal, &error))
          << error.message;
      if (!test.live) journal.reset();  // its run died: the journal stays, unlocked
    }
    // A dry run, which leaves an interrupted run's remains to the recovery.
    run::RunOptions options;
    options.dry_run = true;
    const RunReport report =
        CompactionRun().Run({(dir.path() / "a.mdb").string()}, "mdb", {}, options);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.error_number, 58);
    EXPECT_NE(report.error_text.find(test.says), std::string::npos) << report.error_text;
    EXPECT_EQ(ReadFile(dir.path() / "a.tmp"), "copy");
  }
}

#ifndef _WIN32  // a symbolic link to a system file: Linux's
// A journal that cannot even be opened (here a symbolic link, which the
// recovery refuses to follow) is no remains of an interrupted run: the
// recovery says it could not look.
TEST(TellingRunTest, AJournalThatCannotBeOpenedIsNotCalledRemains) {
  TempDir dir;
  fs::create_symlink("/etc/hostname", dir.path() / run::kJournalName);
  const run::RecoveryReport report = run::RecoverFolder(dir.path().string());
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.text.rfind("Não foi possível ver se a pasta '" + dir.path().string() +
                                  "' guarda restos de uma execução interrompida:\n  ATENÇÃO: ",
                              0),
            0u)
      << report.text;
}
#endif

}  // namespace
}  // namespace vornel::testing
