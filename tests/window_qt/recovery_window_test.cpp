// "Abrir..." on a folder where a run was interrupted between its renames:
// before listing, the window finishes that run and tells, in one box, what
// it did for each database; the database is then listed under its name.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <memory>

#include "corpus.h"
#include "engine/db_engine.h"
#include "engine/format/locale.h"
#include "run/journal.h"
#include "window_helpers.h"

namespace vornel::window_qt::testing {
namespace {

namespace fs = std::filesystem;
using vornel::testing::CorpusDir;
using vornel::testing::TempDir;

TEST(RecoveryThroughWindowTest, OpeningAFolderFinishesAnInterruptedRunAndSaysSo) {
  VORNEL_REQUIRE_CORPUS();
  TempDir dir;
  // What a run killed between pass 2 and pass 3 leaves when the copy takes
  // another name: the database under its backup name, its verified copy
  // under the temporary name, and the journal saying so.
  const fs::path original = CorpusDir() / "jet4/empty2000.mdb";
  fs::copy_file(original, dir.path() / "sales.old");
  ASSERT_TRUE(
      engine::DBEngine()
          .CompactDatabase(original, (dir.path() / "sales.tmp").string(), engine::kGeneralLocale)
          .ok());
  run::JournalEntry entry{"sales.accdb", "sales.old", "sales.tmp", "sales.mdb", -1, "", {}};
  files::FileError error;
  ASSERT_TRUE(run::ChecksumOfFile(dir.path() / "sales.tmp", &entry.copy_size, &entry.copy_checksum,
                                  &error));
  {
    std::unique_ptr<run::Journal> journal;
    ASSERT_TRUE(
        run::Journal::Start(dir.path(), {run::JournalPhase::kRenaming, {entry}}, &journal, &error))
        << error.message;
  }  // the run dies: its journal stays, unlocked

  QtWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  FolderChooserAnswer chooser(QString::fromStdString(dir.path().string()));
  const auto boxes = AnswerMessageBoxes([&] { Click(window, "command3"); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.contains("execução interrompida")) << boxes[0].text.toStdString();
  EXPECT_TRUE(boxes[0].text.contains(QString::fromStdString((dir.path() / "sales.accdb").string()) +
                                     ": a cópia compactada e conferida foi colocada em"))
      << boxes[0].text.toStdString();
  EXPECT_EQ(ListItems(window),
            QStringList{QString::fromStdString((dir.path() / "sales.mdb").string())});
  EXPECT_FALSE(fs::exists(dir.path() / "sales.tmp"));
  EXPECT_FALSE(fs::exists(dir.path() / run::kJournalName));
  EXPECT_TRUE(fs::exists(dir.path() / "sales.old"));
}

}  // namespace
}  // namespace vornel::window_qt::testing
