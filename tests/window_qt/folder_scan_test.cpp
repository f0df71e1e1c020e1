// "Abrir...": the folder scan through the real window over real folders,
// with the folder chooser answered by the test.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corpus.h"
#include "window_helpers.h"
#include "window_qt/controls.h"

namespace vornel::window_qt::testing {
namespace {

namespace fs = std::filesystem;
using vornel::testing::TempDir;

void WriteFile(const fs::path& path, size_t bytes) {
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

QString Path(const fs::path& path) { return QString::fromStdString(path.string()); }

class FolderScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }

  // Presses "Abrir..." with `folder` as the chooser's answer. The chooser
  // opens where the user chose last (`last_chosen_`).
  std::vector<SeenMessageBox> Scan(const QString& folder, const QString& extension = "MDB") {
    Find<QLineEdit>(window_, "Text1")->setText(extension);
    FolderChooserAnswer chooser(folder);
    auto boxes = AnswerMessageBoxes([&] { Click(window_, "command3"); });
    EXPECT_EQ(chooser.prompts(), QStringList{"Selecione uma pasta:"});
    EXPECT_EQ(chooser.owners(), std::vector<QWidget*>{&window_});
    EXPECT_EQ(chooser.start_folders(), QStringList{last_chosen_});
    if (!folder.isEmpty()) last_chosen_ = folder;
    return boxes;
  }
  QString last_chosen_;

  // The three count labels, FileCount and bar1's maximum, for comparisons.
  struct Shown {
    QString label3, label5, label2;
    int64_t file_count, total_original, total_compacted, bar_max;
    bool operator==(const Shown&) const = default;
  };
  Shown Showing() const {
    return {LabelText(window_, "Label3"),
            LabelText(window_, "Label5"),
            LabelText(window_, "Label2"),
            window_.totals().FileCount,
            window_.totals().TotalOriginal,
            window_.totals().TotalCompacted,
            Find<ProgressBar>(window_, "bar1")->Max()};
  }

  int SelectedRow() const { return Find<QListWidget>(window_, "Lista")->currentRow(); }

  QtWindow window_;
  TempDir dir_;
};

TEST_F(FolderScanTest, ListsMeasuresAndCountsTheMatchingFiles) {
  const std::map<std::string, size_t> matching = {
      {"sales.mdb", 1000}, {"STOCK.MDB", 2000}, {"Mixed.MdB", 3}, {"two.dots.mdb", 10}};
  for (const auto& [name, bytes] : matching) WriteFile(dir_.path() / name, bytes);
  for (const char* name : {"notes.txt", "archive.mdbx", "noext", ".hidden.mdb", "sales.mdb.bak"}) {
    WriteFile(dir_.path() / name, 50);
  }
  fs::create_directory(dir_.path() / "folder.mdb");
  fs::create_symlink(dir_.path() / "sales.mdb", dir_.path() / "link.mdb");

  // Spaces around the extension do not count.
  EXPECT_TRUE(Scan(Path(dir_.path()), "  mdb ").empty());

  // Listed by name as a file manager shows them, letter case aside.
  QStringList expected;
  for (const char* name : {"Mixed.MdB", "sales.mdb", "STOCK.MDB", "two.dots.mdb"})
    expected.append(Path(dir_.path() / name));
  EXPECT_EQ(ListItems(window_), expected);
  // A long path gives up its middle in the list, never the file's name, and
  // shows whole as the item's tooltip.
  const QListWidget* list = Find<QListWidget>(window_, "Lista");
  EXPECT_EQ(list->textElideMode(), Qt::ElideMiddle);
  for (int row = 0; row < list->count(); ++row)
    EXPECT_EQ(list->item(row)->toolTip(), list->item(row)->text());
  EXPECT_EQ(Showing(),
            (Shown{"4 arquivos.", "3.013 bytes originais.", " bytes compactados.", 4, 3013, 0, 4}));
  EXPECT_EQ(SelectedRow(), 3) << "the last measured item stays selected";

  // A second press replaces the list; the empty extension finds "noext".
  EXPECT_TRUE(Scan(Path(dir_.path()), "").empty());
  EXPECT_EQ(ListItems(window_), QStringList{Path(dir_.path() / "noext")});
  EXPECT_EQ(Showing(),
            (Shown{"1 arquivos.", "50 bytes originais.", " bytes compactados.", 1, 50, 0, 1}));
}

// The paths `vornel-db compact-folder --dry-run --json` lists, in its order.
std::vector<std::string> CommandLineOrder(const fs::path& folder) {
  const std::string command =
      "'" VORNEL_DB_TOOL "' compact-folder '" + folder.string() + "' --dry-run --json 2>/dev/null";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  for (size_t got; pipe && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, got);
  if (pipe) pclose(pipe);
  std::vector<std::string> paths;
  constexpr std::string_view kPathStart = "{\"path\": \"";
  for (size_t at = 0; (at = output.find(kPathStart, at)) != std::string::npos;) {
    at += kPathStart.size();
    paths.push_back(output.substr(at, output.find('"', at) - at));
  }
  return paths;
}

// The window's list and vornel-db compact-folder put a folder's databases
// in one order: by name, letter case aside, accented capitals folded like
// any other; names that differ only in case in a fixed order.
TEST_F(FolderScanTest, TheWindowAndTheCommandLineListInOneOrder) {
  const std::vector<std::string> in_order = {
      "10.mdb",      "9.mdb",     "abc.mdb",   "alfa.mdb",  "ALFA2.mdb", "Beta.mdb",
      "Mesmo.mdb",   "mesmo.mdb", "zeta.mdb",  "Ábaco.mdb", "ãe.mdb",    "ça.mdb",
      "Çedilha.mdb", "ébano.mdb", "Écran.mdb", "über.mdb",  "Ürsula.mdb"};
  std::vector<std::string> expected;
  for (auto name = in_order.rbegin(); name != in_order.rend(); ++name) {
    WriteFile(dir_.path() / *name, 10);
  }
  for (const std::string& name : in_order) expected.push_back((dir_.path() / name).string());

  EXPECT_TRUE(Scan(Path(dir_.path())).empty());
  std::vector<std::string> listed;
  for (const QString& item : ListItems(window_)) listed.push_back(item.toStdString());
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(CommandLineOrder(dir_.path()), expected);
}

TEST_F(FolderScanTest, JoinsTheRootAndTrailingSeparatorsWithOneSlash) {
  WriteFile(dir_.path() / "a.mdb", 7);
  EXPECT_TRUE(Scan(Path(dir_.path()) + "/").empty());
  EXPECT_EQ(ListItems(window_), QStringList{Path(dir_.path() / "a.mdb")});

  // The root folder itself: whatever it holds is listed as "/name".
  EXPECT_TRUE(Scan("/", "*").empty());
  for (const QString& item : ListItems(window_)) {
    EXPECT_TRUE(item.startsWith('/') && !item.startsWith("//")) << item.toStdString();
  }
  EXPECT_EQ(window_.totals().FileCount, ListItems(window_).size());
}

TEST_F(FolderScanTest, ACancelledChooserListsNothingAndZeroesTheTotals) {
  WriteFile(dir_.path() / "a.mdb", 7);
  ASSERT_TRUE(Scan(Path(dir_.path())).empty());
  ASSERT_EQ(window_.totals().FileCount, 1);

  EXPECT_TRUE(Scan("").empty());
  EXPECT_TRUE(ListItems(window_).isEmpty());
  EXPECT_EQ(Showing(),
            (Shown{"0 arquivos.", " bytes originais.", " bytes compactados.", 0, 0, 0, 0}));
}

TEST_F(FolderScanTest, AnEmptyListGivesAnEmptyBarNotABusyOne) {
  EXPECT_TRUE(Scan(Path(dir_.path())).empty());
  const ProgressBar* bar = Find<ProgressBar>(window_, "bar1");
  EXPECT_EQ(bar->Max(), 0);
  EXPECT_EQ(bar->Value(), 0);
  EXPECT_LT(bar->minimum(), bar->maximum()) << "an empty range is Qt's busy indicator";
  EXPECT_EQ(bar->value(), bar->minimum());
}

TEST_F(FolderScanTest, SumsTotalsPastTwoGigabytesExactly) {
  // Sparse files: 3 GiB + 5 bytes on the label, a few blocks on the disk.
  for (const auto& [name, bytes] : {std::pair{"a.mdb", (int64_t{3} << 30)}, {"b.mdb", 5}}) {
    std::ofstream(dir_.path() / name, std::ios::binary).flush();
    fs::resize_file(dir_.path() / name, bytes);
  }
  EXPECT_TRUE(Scan(Path(dir_.path())).empty());
  EXPECT_EQ(window_.totals().TotalOriginal, 3221225477);
  EXPECT_EQ(LabelText(window_, "Label5"), "3.221.225.477 bytes originais.");
}

TEST_F(FolderScanTest, AFileThatVanishesBeforeItIsMeasuredStopsTheScan) {
  WriteFile(dir_.path() / "before.mdb", 5);
  ASSERT_TRUE(Scan(Path(dir_.path())).empty());
  const Shown before = Showing();

  TempDir other;
  const std::map<QString, size_t> sizes = {{Path(other.path() / "a.mdb"), 100},
                                           {Path(other.path() / "b.mdb"), 200},
                                           {Path(other.path() / "c.mdb"), 400}};
  for (const auto& [path, bytes] : sizes) WriteFile(path.toStdString(), bytes);
  // The second file goes away once listed, just before it is measured.
  auto* list = Find<QListWidget>(window_, "Lista");
  QString vanished;
  QObject::connect(list, &QListWidget::currentRowChanged, &window_, [&](int row) {
    if (row != 1) return;
    vanished = list->item(row)->text();
    fs::remove(vanished.toStdString());
  });

  const auto boxes = Scan(Path(other.path()));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Vornel");
  EXPECT_EQ(boxes[0].text, "Erro carregando arquivos !");
  EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
  EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
  EXPECT_TRUE(boxes[0].informative_text.contains(vanished))
      << boxes[0].informative_text.toStdString();

  // The list is complete, the failed item selected, TotalOriginal holds the
  // first item's length, and everything else is as it was.
  EXPECT_EQ(ListItems(window_).size(), 3);
  EXPECT_EQ(SelectedRow(), 1);
  Shown expected = before;
  expected.total_original = static_cast<int64_t>(sizes.at(ListItems(window_)[0]));
  EXPECT_EQ(Showing(), expected);
}

TEST_F(FolderScanTest, AFolderThatCannotBeReadLeavesAnEmptyListAndTheOldTotals) {
  WriteFile(dir_.path() / "before.mdb", 5);
  ASSERT_TRUE(Scan(Path(dir_.path())).empty());
  const Shown before = Showing();

  const auto boxes = Scan(Path(dir_.path() / "missing"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Erro carregando arquivos !");
  EXPECT_TRUE(boxes[0].informative_text.contains("missing"));
  EXPECT_TRUE(ListItems(window_).isEmpty());
  EXPECT_EQ(Showing(), before);
}

}  // namespace
}  // namespace vornel::window_qt::testing
