// What the window says and does while a run works and at its end: the bar
// moves inside a database, "Fechar" asks whether to stop and stopping leaves
// every database as it was, and a damaged database is offered a repair whose
// losses are counted and placed, not listed.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "app/texts.h"
#include "corpus.h"
#include "engine/read/database.h"
#include "file_bytes.h"
#include "window_helpers.h"
#include "window_qt/controls.h"

namespace vornel::window_qt::testing {
namespace {

namespace fs = std::filesystem;
using vornel::testing::CorpusDir;
using vornel::testing::FolderBytes;
using vornel::testing::ReadFile;
using vornel::testing::TempDir;
using vornel::testing::WriteFile;

QString Path(const fs::path& path) { return QString::fromStdString(path.string()); }

// churn2003.mdb with the second data page of its table Clientes zeroed: it
// cannot be compacted, and a repair saves the rest.
std::string DamagedChurn() {
  const fs::path corpus = CorpusDir() / "jet4/churn2003.mdb";
  std::string bytes = ReadFile(corpus);
  std::unique_ptr<engine::Database> db;
  EXPECT_TRUE(engine::Database::Open(corpus, "", &db).ok());
  engine::TableDefinition clientes;
  EXPECT_TRUE(db->OpenTable("Clientes", &clientes).ok());
  engine::UsageMap map;
  EXPECT_TRUE(engine::ReadUsageMap(db->pages(), clientes.owned_map, &map).ok());
  std::fill_n(bytes.begin() + map.pages.at(1) * 4096, 4096, '\0');
  return bytes;
}

class RunControlWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vornel::testing::HaveCorpus()) {
      if (vornel::testing::InCi()) FAIL() << "the corpus is missing (required under CI)";
      GTEST_SKIP() << "the corpus is missing";
    }
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }

  void ListFolder() {
    FolderChooserAnswer chooser(Path(dir_.path()));
    ASSERT_TRUE(AnswerMessageBoxes([&] { Click(window_, "command3"); }).empty());
  }

  const ProgressBar* bar() const { return Find<ProgressBar>(window_, "bar1"); }

  QtWindow window_;
  TempDir dir_;
};

// The bar is redrawn every tenth of a second, so the database must take
// several of those: the 135 MB benchmark database, not a corpus file that
// compacts in a few hundredths.
TEST_F(RunControlWindowTest, TheBarMovesInsideADatabase) {
  const fs::path packed = vornel::testing::BenchDataDir() / "churn-big2003.mdb.xz";
  if (!fs::exists(packed)) {
    if (vornel::testing::InCi()) FAIL() << "no " << packed << " (required under CI)";
    GTEST_SKIP() << "no " << packed;
  }
  const fs::path database = dir_.path() / "a.mdb";
  ASSERT_EQ(0,
            std::system(("xz -dc '" + packed.string() + "' > '" + database.string() + "'").c_str()))
      << "could not unpack " << packed;
  ListFolder();
  std::vector<double> seen;
  QTimer sampler;
  sampler.setInterval(2);
  QObject::connect(&sampler, &QTimer::timeout, [&] { seen.push_back(bar()->Value()); });
  sampler.start();
  const auto boxes = AnswerMessageBoxes([&] { Click(window_, "command1"); });
  sampler.stop();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Arquivos compactados !");
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double value) {
    return value > 0 && value < 1;
  })) << "the bar stood still inside the database";
  // Up to its full stand (it empties once the box is closed), it never went back.
  EXPECT_TRUE(std::is_sorted(seen.begin(), std::max_element(seen.begin(), seen.end()) + 1));
}

// "Fechar" while the run copies: "Parar" stops it, the window tells what
// the stop left and then closes; every database is as it was.
TEST_F(RunControlWindowTest, StoppingFromFecharLeavesEveryDatabaseAsItWas) {
  for (const char* name : {"a.mdb", "b.mdb"})
    fs::copy_file(CorpusDir() / "jet4/churn2003.mdb", dir_.path() / name);
  ListFolder();
  const auto before = FolderBytes(dir_.path());
  bool asked = false;
  const QMetaObject::Connection close_early = QObject::connect(
      Find<QListWidget>(window_, "Lista"), &QListWidget::currentRowChanged, &window_, [&] {
        if (!std::exchange(asked, true)) Click(window_, "command2");
      });
  const auto boxes =
      AnswerMessageBoxes([&] { Click(window_, "command1"); }, {},
                         [](const SeenMessageBox& box) {
                           return box.button_texts.contains("Parar") ? QString("Parar") : QString();
                         });
  QObject::disconnect(close_early);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Uma compactação está em andamento.");
  EXPECT_TRUE(
      boxes[1].text.startsWith("A compactação foi interrompida a pedido do usuário.\n\n"
                               "Nenhum arquivo foi renomeado; todos os bancos de dados "
                               "continuam nos seus nomes, sem alteração."))
      << boxes[1].text.toStdString();
  EXPECT_FALSE(window_.isVisible()) << "the user asked to close";
  EXPECT_EQ(FolderBytes(dir_.path()), before);
  EXPECT_EQ(bar()->Value(), 0);
}

// A damaged database that a repair can take on: the closing box asks; "Não
// reparar" changes nothing more, "Reparar" repairs it and says how many
// losses and where they are listed.
TEST_F(RunControlWindowTest, ADamagedDatabaseIsRepairedWhenTheUserAsks) {
  const std::string damaged = DamagedChurn();
  for (const bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "Reparar" : "Não reparar");
    for (const char* stale : {"a.old", "dano.old", "dano.perdas.csv"})
      fs::remove(dir_.path() / stale);
    fs::remove(dir_.path() / "a.mdb");
    fs::copy_file(CorpusDir() / "jet4/dates.mdb", dir_.path() / "a.mdb");
    WriteFile(dir_.path() / "dano.mdb", damaged);
    ListFolder();
    const QString answer = repair ? "Reparar" : "Não reparar";
    const auto boxes = AnswerMessageBoxes([&] { Click(window_, "command1"); }, {},
                                          [&](const SeenMessageBox&) { return answer; });
    ASSERT_EQ(boxes.size(), repair ? 2u : 1u);
    EXPECT_TRUE(boxes[0].text.startsWith("1 de 2 bancos de dados foi compactado. Este não foi"))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].informative_text.startsWith("'" + Path(dir_.path() / "dano.mdb") +
                                                     "' está danificado e pode ser reparado."))
        << boxes[0].informative_text.toStdString();
    EXPECT_TRUE(boxes[0].button_texts.contains("Reparar"));
    if (!repair) {
      EXPECT_EQ(ReadFile(dir_.path() / "dano.mdb"), damaged);
      EXPECT_FALSE(fs::exists(dir_.path() / "dano.perdas.csv"));
      continue;
    }
    const fs::path csv = dir_.path() / "dano.perdas.csv";
    ASSERT_TRUE(fs::exists(csv));
    std::ifstream lines(csv);
    const auto losses = std::count(std::istreambuf_iterator<char>(lines), {}, '\n') - 1;
    EXPECT_EQ(boxes[1].text,
              "1 banco de dados foi reparado (o original danificado ficou como "
              "cópia de segurança '.old'):\n" +
                  Path(dir_.path() / "dano.mdb") + ": " + QString::number(losses) +
                  " perdas, listadas em '" + Path(csv) +
                  "' e na tabela MSysCompactError da cópia reparada.");
    EXPECT_EQ(ReadFile(dir_.path() / "dano.old"), damaged);
    std::unique_ptr<engine::Database> db;
    EXPECT_TRUE(engine::Database::Open(dir_.path() / "dano.mdb", "", &db).ok());
    // What the databases take now: the compacted one and the repaired one.
    const int64_t total = static_cast<int64_t>(fs::file_size(dir_.path() / "a.mdb") +
                                               fs::file_size(dir_.path() / "dano.mdb"));
    EXPECT_EQ(window_.totals().TotalCompacted, total);
    EXPECT_EQ(LabelText(window_, "Label2"),
              QString::fromStdString(app::ByteCountText(total)) + " bytes compactados.");
  }
}

}  // namespace
}  // namespace vornel::window_qt::testing
