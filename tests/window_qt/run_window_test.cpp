// "Executar" through the real window: the folder chooser answered by the
// test, mouse clicks on the buttons, the labels and the message boxes read
// as the user sees them.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/texts.h"
#include "corpus.h"
#include "file_bytes.h"
#include "window_helpers.h"
#include "window_qt/controls.h"

namespace vornel::window_qt::testing {
namespace {

namespace fs = std::filesystem;
using vornel::testing::CorpusDir;
using vornel::testing::ReadFile;
using vornel::testing::TempDir;

// Plain names of the folder's direct entries. Being a set, a comparison ignores order and catches
// any leftover file a run made.
std::set<std::string> FileNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The user tables of a database as mdbtools lists them; empty without mdbtools.
QString TablesByMdbtools(const fs::path& database) {
  // Without mdb-tables both sides of a comparison are empty and match, so the table check in the
  // run test then holds trivially.
  if (QStandardPaths::findExecutable("mdb-tables").isEmpty()) return {};
  QProcess tables;
  tables.start("mdb-tables", {"-1", QString::fromStdString(database.string())});
  tables.waitForFinished(60000);
  return QString::fromUtf8(tables.readAllStandardOutput());
}

// Each test gets a freshly shown window and an empty temporary folder.
class RunThroughWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.show();
    // Mouse clicks go to on-screen positions, so the window is shown and exposed first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }

  void ListFolder(const fs::path& folder) {
    FolderChooserAnswer chooser(QString::fromStdString(folder.string()));
    // Scanning a readable folder opens no box; any box seen here fails the test.
    ASSERT_TRUE(AnswerMessageBoxes([&] { Click(window_, "command3"); }).empty());
  }

  // Presses "Executar"; `while_box_open` runs while its closing box is shown.
  std::vector<SeenMessageBox> Execute(const std::function<void()>& while_box_open = {}) {
    // while_box_open becomes on_box, so it runs for every box, just before that box is answered.
    return AnswerMessageBoxes([&] { Click(window_, "command1"); }, while_box_open);
  }

  const ProgressBar* bar() const { return Find<ProgressBar>(window_, "bar1"); }

  QtWindow window_;
  TempDir dir_;
};

TEST_F(RunThroughWindowTest, AnEmptyListIsConfirmedWithoutStartingTheEngine) {
  QString compacted_caption_while_open;
  // Reads Label2 while the closing box is still open, to see what the label shows at that moment.
  const auto boxes = Execute([&] { compacted_caption_while_open = LabelText(window_, "Label2"); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Vornel");
  EXPECT_EQ(boxes[0].text, "Arquivos compactados !");
  EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
  EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
  EXPECT_EQ(compacted_caption_while_open, " bytes compactados.");
  EXPECT_EQ(LabelText(window_, "Label2"), " bytes compactados.");
  EXPECT_EQ(bar()->Value(), 0);
  // With nothing listed, the run ends without the window ever obtaining an engine.
  EXPECT_FALSE(window_.compaction_run().engine_obtained());
}

TEST_F(RunThroughWindowTest, CompactsEveryListedDatabaseAndKeepsEachOriginalAsBackup) {
  VORNEL_REQUIRE_CORPUS();
  const std::map<std::string, fs::path> sources = {
      {"test97", CorpusDir() / "jet3/test97.mdb"},
      {"test2000", CorpusDir() / "jet4/test2000.mdb"},
      {"empty2003", CorpusDir() / "jet4/empty2003.mdb"}};
  std::map<std::string, std::string> original_bytes;
  for (const auto& [stem, source] : sources) {
    fs::copy_file(source, dir_.path() / (stem + ".mdb"));
    // copy_file keeps the source's permissions; adding owner_write makes each copy writable
    // whatever the corpus file's mode.
    fs::permissions(dir_.path() / (stem + ".mdb"), fs::perms::owner_write, fs::perm_options::add);
    original_bytes[stem] = ReadFile(source);
  }
  ListFolder(dir_.path());
  ASSERT_EQ(window_.totals().FileCount, 3);

  // Nothing the user does while the run works may reach the window.
  FolderChooserAnswer chooser("");
  auto* list = Find<QListWidget>(window_, "Lista");
  bool tried_input = false;
  const QMetaObject::Connection meddle =
      QObject::connect(list, &QListWidget::currentRowChanged, &window_, [&] {
        // std::exchange makes this fire on the first row change only, so the clicks and the key
        // press arrive while the run is working.
        if (std::exchange(tried_input, true)) return;
        Click(window_, "command1");
        Click(window_, "command3");
        Click(window_, "Image2");
        QTest::keyClick(Find<QLineEdit>(window_, "Text1"), Qt::Key_X);
      });

  int64_t bar_while_open = -1;
  QString compacted_caption_while_open;
  auto boxes = Execute([&] {
    bar_while_open = bar()->Value();
    compacted_caption_while_open = LabelText(window_, "Label2");
  });
  QObject::disconnect(meddle);
  ASSERT_EQ(boxes.size(), 1u) << boxes[0].text.toStdString();
  ASSERT_EQ(boxes[0].text, "Arquivos compactados !");
  EXPECT_EQ(boxes[0].title, "Vornel");
  EXPECT_TRUE(tried_input) << "the list follows the run";
  EXPECT_TRUE(chooser.prompts().isEmpty());
  EXPECT_EQ(Find<QLineEdit>(window_, "Text1")->text(), "MDB");
  EXPECT_EQ(list->currentRow(), 2);
  // Three databases are listed, so a full bar reads 3.
  EXPECT_EQ(bar_while_open, 3) << "the bar stands full until the box is closed";
  EXPECT_EQ(bar()->Value(), 0);

  // Each database compacted under its own name, its original the backup.
  std::set<std::string> expected_names;
  int64_t compacted_total = 0;
  std::map<std::string, std::string> first_run_bytes;
  for (const auto& [stem, source] : sources) {
    const fs::path final_path = dir_.path() / (stem + ".mdb");
    // Both names of each database: the compacted copy under .mdb and the original as .old.
    expected_names.insert({stem + ".mdb", stem + ".old"});
    EXPECT_EQ(ReadFile(dir_.path() / (stem + ".old")), original_bytes[stem]) << stem;
    compacted_total += static_cast<int64_t>(fs::file_size(final_path));
    first_run_bytes[stem] = ReadFile(final_path);
    // The compacted copy lists the same user tables as its source.
    EXPECT_EQ(TablesByMdbtools(final_path), TablesByMdbtools(source)) << stem;
  }
  EXPECT_EQ(FileNames(dir_.path()), expected_names);
  EXPECT_EQ(window_.totals().TotalCompacted, compacted_total);
  // While the box is open, Label2 already shows the summed size formatted by ByteCountText, and it
  // keeps that text afterwards.
  EXPECT_EQ(compacted_caption_while_open,
            QString::fromStdString(app::ByteCountText(compacted_total)) + " bytes compactados.");
  EXPECT_EQ(LabelText(window_, "Label2"), compacted_caption_while_open);

  // A second run over the same list; "Fechar" meanwhile asks whether to
  // stop it, and going on (the question's Esc) lets it end.
  bool asked = false;
  const QMetaObject::Connection close_early =
      QObject::connect(list, &QListWidget::currentRowChanged, &window_, [&] {
        // Fechar is clicked once, when the second run selects its first row, so the question opens
        // during the run.
        if (!std::exchange(asked, true)) Click(window_, "command2");
      });
  boxes = Execute();
  QObject::disconnect(close_early);
  // The question has no Ok button, so AnswerMessageBoxes rejects it. The run then goes on, and its
  // closing box becomes the second of two boxes.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Uma compactação está em andamento.");
  EXPECT_TRUE(boxes[0].informative_text.startsWith("Parar a compactação e fechar?"));
  EXPECT_EQ(boxes[0].button_texts.size(), 2);
  EXPECT_TRUE(boxes[0].button_texts.contains("Parar") &&
              boxes[0].button_texts.contains("Continuar"));
  EXPECT_EQ(boxes[1].text, "Arquivos compactados !");
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(FileNames(dir_.path()), expected_names);
  for (const auto& [stem, bytes] : first_run_bytes) {
    // The second run made each first-run copy its backup, so every .old now holds the first run's
    // bytes rather than the original's.
    EXPECT_EQ(ReadFile(dir_.path() / (stem + ".old")), bytes) << stem;
  }
}

// A run that cannot start (the extension typed after the scan cannot be
// part of a file name) changes nothing.
TEST_F(RunThroughWindowTest, AFailedRunIsReportedInOneBoxAndTheWindowStaysOpen) {
  const fs::path database = dir_.path() / "sales.mdb";
  // 8192 bytes of one repeated value, not a database; the run must leave them untouched.
  const std::string garbage(8192, '\x5a');
  std::ofstream(database, std::ios::binary) << garbage;
  ListFolder(dir_.path());
  // Typed after the scan, so the list is already made; the slash cannot be part of a file name.
  Find<QLineEdit>(window_, "Text1")->setText("x/y");

  const auto boxes = Execute();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Vornel");
  EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
  EXPECT_TRUE(boxes[0].text.startsWith("Erro 52: ")) << boxes[0].text.toStdString();
  EXPECT_TRUE(boxes[0].text.contains("sales.mdb")) << boxes[0].text.toStdString();
  EXPECT_TRUE(window_.isVisible());
  // The run made no other file beside the database.
  EXPECT_EQ(FileNames(dir_.path()), std::set<std::string>{"sales.mdb"});
  EXPECT_EQ(ReadFile(database), garbage);
  EXPECT_EQ(LabelText(window_, "Label2"), " bytes compactados.");
  EXPECT_EQ(window_.totals().TotalCompacted, 0);
  EXPECT_EQ(bar()->Value(), 0);
}

}  // namespace
}  // namespace vornel::window_qt::testing
