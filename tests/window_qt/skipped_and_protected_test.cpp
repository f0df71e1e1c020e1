// "Executar" over folders the run cannot compact entirely, through the real
// window: the closing box names each database skipped with its error number,
// and the password box asks for protected ones (right, wrong then right,
// skipped, the same password for the others). Also Qt's Portuguese texts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTranslator>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "app/texts.h"
#include "corpus.h"
#include "file_bytes.h"
#include "window_helpers.h"
#include "window_qt/translations.h"

namespace vornel::window_qt::testing {
namespace {

namespace fs = std::filesystem;
using vornel::testing::CorpusDir;
using vornel::testing::InCi;
using vornel::testing::ReadFile;
using vornel::testing::TempDir;
using vornel::testing::WriteFile;

// Copies a corpus database and zeroes its bytes 8192 to 12287, the block that starts at 2 * 4096;
// the source file must be at least 12288 bytes long for the fill to stay inside the string. The
// tests expect the run to skip such a file with Erro 3049 and leave it as written.
std::string Damaged(const std::string& corpus) {
  std::string bytes = ReadFile(CorpusDir() / corpus);
  std::fill(bytes.begin() + 2 * 4096, bytes.begin() + 3 * 4096, '\0');
  return bytes;
}

// Expected texts are built with this same conversion, so a path shown by the window matches
// `folder() / name` character for character.
QString Path(const fs::path& path) { return QString::fromStdString(path.string()); }

// Each test gets its own window and temporary folder. `before_` keeps the bytes written under each
// name so that later checks can tell an untouched file from a compacted one.
class SkippedAndProtectedTest : public ::testing::Test {
 protected:
  // The window must be exposed before any click, or the simulated mouse presses in `Click` would
  // not reach it; the ASSERT ends the test if it never appears.
  void SetUp() override {
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }

  // Writing a name again overwrites both the file and the recorded bytes, so checks always compare
  // against the last write.
  void Put(const std::string& name, const std::string& bytes) {
    WriteFile(folder() / name, bytes);
    before_[name] = bytes;
  }
  // The corpus copy is recorded like any other write, so `Compacted` can later compare the `.old`
  // file with it.
  void PutCorpus(const std::string& name, const std::string& corpus) {
    Put(name, ReadFile(CorpusDir() / corpus));
  }

  // Lists the folder, presses "Executar" answering password boxes with
  // `replies`; returns the closing boxes.
  std::vector<SeenMessageBox> Execute(const std::vector<PasswordReply>& replies = {}) {
    {
      // The folder answer is scoped to this block so the browse hook is cleared before "Executar"
      // runs; listing with "command3" must open no message box.
      FolderChooserAnswer chooser(Path(folder()));
      EXPECT_TRUE(AnswerMessageBoxes([&] { Click(window_, "command3"); }).empty());
    }
    // The password answerer is created before the click so its timer is already polling while
    // "command1" runs. Its records are copied out before it is destroyed at return.
    PasswordBoxAnswers answers(replies);
    // Both timers watch the active modal widget at once; message boxes go to this one and the
    // named password dialog to `answers`, and neither touches the other's kind.
    auto boxes = AnswerMessageBoxes([&] { Click(window_, "command1"); });
    password_boxes_ = answers.seen();
    return boxes;
  }

  // `operator[]` inserts an empty record for a name never `Put`, so such a name counts as
  // unchanged only if the file is empty.
  bool Unchanged(const std::string& name) { return ReadFile(folder() / name) == before_[name]; }
  // True only when `<stem>.old` exists, holds exactly the bytes first written, and the file itself
  // now differs. For example, "a.mdb" needs "a.old".
  bool Compacted(const std::string& name) {
    const std::string stem = fs::path(name).stem().string();
    return fs::exists(folder() / (stem + ".old")) &&
           ReadFile(folder() / (stem + ".old")) == before_[name] && !Unchanged(name);
  }

  // The reference follows `dir_`, which the password test replaces for each case, so it must not
  // be held across that reset.
  const fs::path& folder() const { return dir_->path(); }

  QtWindow window_;
  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
  std::map<std::string, std::string> before_;
  std::vector<SeenPasswordBox> password_boxes_;
};

TEST_F(SkippedAndProtectedTest, TheClosingBoxListsEachSkippedDatabaseWithItsNumber) {
  VORNEL_REQUIRE_CORPUS();
  PutCorpus("a.mdb", "jet4/dates.mdb");
  Put("damaged.mdb", Damaged("jet4/dates.mdb"));
  PutCorpus("locked.mdb", "jet4/numeric2000.mdb");
  WriteFile(folder() / "locked.ldb", "");
  PutCorpus("protected.mdb", "jet4/password2000.mdb");

  // There is one reply, a skip, for the single password box that protected.mdb opens.
  const auto boxes = Execute({{{}, /*skip=*/true}});

  // One closing box: only a.mdb of the four compacts, and the other three are named in its main
  // text.
  ASSERT_EQ(boxes.size(), 1u);
  const QString text = boxes[0].text;
  EXPECT_EQ(boxes[0].title, "Vornel");
  EXPECT_TRUE(text.startsWith("1 de 4 bancos de dados foi compactado. Estes 3 não foram"))
      << text.toStdString();
  // Each skipped database is expected as its full path, a newline, four spaces, then "Erro N: ".
  for (const auto& [name, number] : std::map<std::string, int>{
           {"damaged.mdb", 3049}, {"locked.mdb", 3356}, {"protected.mdb", 3031}}) {
    EXPECT_TRUE(
        text.contains(Path(folder() / name) + "\n    Erro " + QString::number(number) + ": "))
        << name << " in " << text.toStdString();
    EXPECT_TRUE(Unchanged(name)) << name;
  }
  // Its catalog is gone: no repair is offered (the box is no question).
  EXPECT_FALSE(text.contains("nas versões do Vornel")) << text.toStdString();
  // With three skipped the list stays in the main text, so the details are empty. The next test
  // shows four moving to the details.
  EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
  EXPECT_TRUE(boxes[0].detailed_text.isEmpty());
  EXPECT_TRUE(Compacted("a.mdb"));
  // Only protected.mdb asks for a password; the damaged and locked ones do not.
  ASSERT_EQ(password_boxes_.size(), 1u);

  // What the databases take now: the compacted one plus the three unchanged.
  int64_t total = 0;
  // The sizes are read after the run, so the sum is a.mdb's compacted size plus the original sizes
  // of the three untouched files.
  for (const char* name : {"a.mdb", "damaged.mdb", "locked.mdb", "protected.mdb"})
    total += static_cast<int64_t>(fs::file_size(folder() / name));
  EXPECT_EQ(window_.totals().TotalCompacted, total);
  // The label shows the same total through `ByteCountText` followed by " bytes compactados.".
  EXPECT_EQ(LabelText(window_, "Label2"),
            QString::fromStdString(app::ByteCountText(total)) + " bytes compactados.");
}

// Four damaged files and one good one give "1 de 5". With four skipped names the list leaves the
// main text, so "d1.mdb" appears only in the details.
TEST_F(SkippedAndProtectedTest, ALongListGoesToTheDetails) {
  VORNEL_REQUIRE_CORPUS();
  PutCorpus("good.mdb", "jet3/test97.mdb");
  for (const char* name : {"d1.mdb", "d2.mdb", "d3.mdb", "d4.mdb"})
    Put(name, Damaged("jet4/dates.mdb"));

  // No replies are given; no database here is protected, and any password box that did open would
  // be skipped.
  const auto boxes = Execute();

  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.startsWith("1 de 5 bancos de dados foi compactado."))
      << boxes[0].text.toStdString();
  EXPECT_FALSE(boxes[0].text.contains("d1.mdb"));
  for (const char* name : {"d1.mdb", "d2.mdb", "d3.mdb", "d4.mdb"}) {
    EXPECT_TRUE(boxes[0].detailed_text.contains(Path(folder() / name) + "\n    Erro 3049: "))
        << name;
    EXPECT_TRUE(Unchanged(name)) << name;
  }
  EXPECT_TRUE(Compacted("good.mdb"));
}

// Each case names its replies in order and what must follow from them. The defaults use the jet4
// protected copy with a jet3 plain one.
struct PasswordCase {
  const char* label;
  std::vector<PasswordReply> replies;
  int protected_databases;  // p1, p2... copies of a protected database
  int boxes;                // password boxes expected
  bool compacted;           // whether the protected ones end compacted
  const char* extension = "mdb";
  const char* protected_corpus = "jet4/password2000.mdb";
  const char* plain_corpus = "jet3/test97.mdb";
};

TEST_F(SkippedAndProtectedTest, ThePasswordBoxAsksForEachProtectedDatabase) {
  VORNEL_REQUIRE_CORPUS();
  // In "the same for the others", one reply with `same_for_others` set must serve three copies
  // with one box. In "not the same", two copies need two boxes and two replies.
  const std::vector<PasswordCase> cases = {
      {"right password", {{"password"}}, 1, 1, true},
      {"wrong then right", {{"Password"}, {"password"}}, 1, 2, true},
      {"skip", {{{}, true}}, 1, 1, false},
      {"the same for the others", {{"password", false, true}}, 3, 1, true},
      {"not the same for the others", {{"password"}, {"password"}}, 2, 2, true},
      {"Office-encrypted, wrong then right",
       {{"wrong"}, {"password"}},
       1,
       2,
       true,
       "accdb",
       "ace/agile-encrypted.accdb",
       "ace/test2010.accdb"},
      {"Office-encrypted, skipped",
       {{{}, true}},
       1,
       1,
       false,
       "accdb",
       "ace/agile-encrypted.accdb",
       "ace/test2010.accdb"},
  };
  for (const PasswordCase& test : cases) {
    SCOPED_TRACE(test.label);
    // A fresh folder and cleared records keep one case's files out of the next. The window itself
    // is shared across all cases.
    dir_ = std::make_unique<TempDir>();  // a fresh folder for each case
    before_.clear();
    const std::string extension = test.extension;
    PutCorpus("plain." + extension, test.plain_corpus);
    std::vector<std::string> protected_names;
    for (int i = 1; i <= test.protected_databases; ++i) {
      protected_names.push_back("p" + std::to_string(i) + "." + extension);
      PutCorpus(protected_names.back(), test.protected_corpus);
    }
    // The extension field is set to the case's extension before listing, so the accdb cases work
    // with .accdb files.
    Find<QLineEdit>(window_, "Text1")->setText(QString::fromStdString(extension));

    const auto boxes = Execute(test.replies);

    ASSERT_EQ(boxes.size(), 1u);
    // The right password in every case is "password", so finding that word in the closing text
    // means a password was echoed.
    EXPECT_FALSE(boxes[0].text.contains("password"))
        << "a password shown: " << boxes[0].text.toStdString();
    // The text is exactly "Arquivos compactados !" only in the cases where every database
    // compacted. In the skip cases it must differ.
    EXPECT_EQ(boxes[0].text == "Arquivos compactados !", test.compacted)
        << boxes[0].text.toStdString();
    // ASSERT, not EXPECT, because the loop below reads `test.replies[i - 1]` for every box seen.
    ASSERT_EQ(static_cast<int>(password_boxes_.size()), test.boxes);
    for (size_t i = 0; i < password_boxes_.size(); ++i) {
      const SeenPasswordBox& box = password_boxes_[i];
      EXPECT_EQ(box.title, "Vornel");
      EXPECT_TRUE(box.masked);
      EXPECT_EQ(box.buttons.size(), 2);
      EXPECT_TRUE(box.buttons.contains("Pular")) << box.buttons.join(",").toStdString();
      EXPECT_TRUE(box.buttons.contains("OK")) << box.buttons.join(",").toStdString();
      // Copies are named p1, p2 and so on, so each prompt must contain the folder path followed by
      // "p".
      EXPECT_TRUE(box.prompt.contains(Path(folder() / "p"))) << box.prompt.toStdString();
      // A box carries "não abriu" only after a wrong previous reply. In "wrong then right", box 0
      // has none and box 1 has it, because reply 0 was "Password" and the comparison is
      // case-sensitive.
      EXPECT_EQ(box.prompt.contains("não abriu"),
                i > 0 && test.replies[i - 1].password != "password")
          << box.prompt.toStdString();
    }
    EXPECT_TRUE(Compacted("plain." + extension));
    for (const std::string& name : protected_names)
      EXPECT_EQ(Compacted(name), test.compacted) << name;
    // A skipped protected database is reported with Erro 3031.
    if (!test.compacted) {
      EXPECT_TRUE(boxes[0].text.contains("Erro 3031: ")) << boxes[0].text.toStdString();
    }
  }
}

// The folder chooser and every box's buttons in the window's language.
TEST(QtTranslationsTest, StandardDialogsSpeakPortuguese) {
  // A null result means no Portuguese Qt translations were found to install on the application.
  QTranslator* translator = LoadQtTranslations(QCoreApplication::instance());
  if (!translator) {
    // In CI, missing translations fail the test; elsewhere they only skip it.
    if (InCi()) FAIL() << "Qt's pt_BR translations are not installed (qt6-translations-l10n)";
    GTEST_SKIP() << "Qt's pt_BR translations are not installed (qt6-translations-l10n)";
  }
  QFileDialog chooser(nullptr, "Selecione uma pasta:");
  // The dialog must be Qt's own widget dialog, not the native one, so its "lookInLabel" child
  // exists and can be found by name.
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  chooser.setFileMode(QFileDialog::Directory);
  const QString look_in = chooser.findChild<QLabel*>("lookInLabel")->text();
  // Only "not English and not empty" is checked, so the test does not depend on the exact wording
  // of the installed translation.
  EXPECT_NE(look_in, "Look in:");
  EXPECT_FALSE(look_in.isEmpty());
  // Standard button texts are translated in the "QPlatformTheme" context.
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancelar");
  // The translator is removed and deleted so later tests in the same process run without it.
  QCoreApplication::removeTranslator(translator);
  delete translator;
}

}  // namespace
}  // namespace vornel::window_qt::testing
