// The window as it opens: texts, places, fonts, colours, keyboard; the about
// message and "Fechar".
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "window_helpers.h"
#include "window_qt/controls.h"

namespace vornel::window_qt::testing {
namespace {

class WindowStartTest : public ::testing::Test {
 protected:
  // The layout and picture checks below use pixel positions, so any screen other than 96 logical
  // dpi ends each test at once.
  void SetUp() override {
    ASSERT_DOUBLE_EQ(window_.screen()->logicalDotsPerInchY(), 96.0)
        << "the layout below is in pixels at 96 dpi";
  }
  // The name decides the type: `findChild` returns null when the named object is not of the asked
  // type, so it tries label, then button, then line edit.
  QString Text(const char* name) const {
    if (auto* label = Find<QLabel>(window_, name)) return label->text();
    if (auto* button = Find<QPushButton>(window_, name)) return button->text();
    return Find<QLineEdit>(window_, name)->text();
  }
  QtWindow window_;
};

TEST_F(WindowStartTest, ShowsTheStartTexts) {
  EXPECT_EQ(window_.windowTitle(), "Vornel - Equipe Vornel | www.example.org");
  const std::pair<const char*, QString> texts[] = {
      {"Label1", "Databases:"},
      {"command3", "Abrir..."},
      {"Label3", "0 arquivos."},
      {"Label5", "0 bytes originais."},
      {"Label4", QStringLiteral("Extensão:")},
      {"Text1", "MDB"},
      {"Label2", "0 bytes compactados."},
      {"command1", "Executar"},
      {"command2", "Fechar"},
      {"Label6", "www.example.org"},
  };
  for (const auto& [name, text] : texts) EXPECT_EQ(Text(name), text) << name;
  EXPECT_TRUE(ListItems(window_).isEmpty());
  const ProgressBar* bar = Find<ProgressBar>(window_, "bar1");
  // Both the control's own `Value()` and `value()` must start at 0.
  EXPECT_EQ(bar->Max(), 100);
  EXPECT_EQ(bar->Value(), 0);
  EXPECT_EQ(bar->value(), 0);
  // No child named "Data1" may exist at all.
  EXPECT_FALSE(Find<QWidget>(window_, "Data1")) << "the unused data control is not shown";
}

TEST_F(WindowStartTest, PlacesEveryControlAt96Dpi) {
  EXPECT_EQ(window_.size(), QSize(401, 344));
  EXPECT_EQ(window_.minimumSize(), window_.maximumSize()) << "fixed size";
  // The lines are given by two corners, so each is one pixel thick. For example, Line1 spans x 16
  // to 384 and has a height of 1.
  const std::pair<const char*, QRect> places[] = {
      {"Line1", QRect(QPoint(16, 16), QPoint(384, 16))},
      {"Line2", QRect(QPoint(16, 16), QPoint(16, 256))},
      {"Line3", QRect(QPoint(16, 256), QPoint(384, 256))},
      {"Line4", QRect(QPoint(384, 16), QPoint(384, 256))},
      {"command3", QRect(304, 27, 65, 25)},
      {"Lista", QRect(32, 56, 337, 160)},
      {"Text1", QRect(336, 216, 33, 19)},
      {"bar1", QRect(16, 264, 369, 17)},
      {"command1", QRect(16, 296, 81, 33)},
      {"command2", QRect(112, 296, 81, 33)},
      {"Image2", QRect(352, 296, 32, 32)},
  };
  for (const auto& [name, rect] : places) {
    EXPECT_EQ(Find<QWidget>(window_, name)->geometry(), rect) << name;
  }
  // Labels keep their left edge and size to their text.
  const std::pair<const char*, QPoint> corners[] = {
      {"Label1", {32, 24}},   {"Label3", {32, 40}},  {"Label5", {32, 221}},
      {"Label4", {288, 217}}, {"Label2", {32, 239}}, {"Label6", {216, 304}},
  };
  // Only each label's corner is fixed; its size must equal its size hint, that is, it fits its
  // text.
  for (const auto& [name, corner] : corners) {
    const QLabel* label = Find<QLabel>(window_, name);
    EXPECT_EQ(label->pos(), corner) << name;
    EXPECT_EQ(label->size(), label->sizeHint()) << name;
  }
}

TEST_F(WindowStartTest, UsesTheLayoutsFontsAndColours) {
  for (const char* name : {"Label3", "Label5", "Label4", "Text1", "Label2", "Lista", "command3"}) {
    const QFont font = Find<QWidget>(window_, name)->font();
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 8.25) << name;
    EXPECT_FALSE(font.bold()) << name;
  }
  for (const char* name : {"Label1", "command1", "command2", "Label6"}) {
    const QFont font = Find<QWidget>(window_, name)->font();
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 8.25) << name;
    EXPECT_TRUE(font.bold()) << name;
  }
  // Only the first family in the window's font list is compared.
  EXPECT_EQ(window_.font().families().value(0), "MS Sans Serif");
  EXPECT_EQ(Find<QLabel>(window_, "Label6")->palette().color(QPalette::WindowText),
            QColor(128, 128, 255));
  EXPECT_EQ(Find<QWidget>(window_, "Line1")->palette().color(QPalette::Window), QColor(Qt::white));
  // No button is default or auto-default, which the Enter test below relies on.
  for (const char* name : {"command1", "command2", "command3"}) {
    const QPushButton* button = Find<QPushButton>(window_, name);
    EXPECT_EQ(button->palette().color(QPalette::Button), QColor(235, 233, 237)) << name;
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor(Qt::black)) << name;
    EXPECT_FALSE(button->isDefault()) << name;
    EXPECT_FALSE(button->autoDefault()) << name;
  }
  EXPECT_FALSE(Find<QPushButton>(window_, "command3")->icon().isNull());
  EXPECT_EQ(Find<QLabel>(window_, "Image2")->pixmap().size(), QSize(32, 32));
  EXPECT_FALSE(window_.windowIcon().isNull());
  const Qt::WindowFlags flags = window_.windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
}

TEST_F(WindowStartTest, FocusStartsOnTheListAndTabsThroughFiveControls) {
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  EXPECT_EQ(QApplication::focusWidget(), Find<QWidget>(window_, "Lista"));
  // Each Tab moves focus to the next name, and the fifth wraps back to "Lista".
  for (const char* name : {"Text1", "command1", "command2", "command3", "Lista"}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Find<QWidget>(window_, name)) << name;
  }
}

TEST_F(WindowStartTest, EnterInTheExtensionPressesNoButton) {
  // The empty answer is installed so that a press of "Abrir..." would open no dialog and would
  // show up in `prompts()`.
  FolderChooserAnswer chooser("");
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  auto* text1 = Find<QLineEdit>(window_, "Text1");
  text1->setFocus();
  const auto boxes = AnswerMessageBoxes([&] {
    QTest::keyClick(text1, Qt::Key_Return);
    QTest::keyClick(text1, Qt::Key_Enter);
    QTest::keyClick(text1, Qt::Key_Escape);
    // The wait lets the three key presses be handled while the message box poll is still running.
    QTest::qWait(50);
  });
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(chooser.prompts().isEmpty());
  EXPECT_TRUE(window_.isVisible());
}

// Pixels of `picture` inside `place` far from `background` (a text's ink),
// leaving out those inside `others`.
int InkedPixels(const QImage& picture, const QRect& place, QRgb background,
                const std::vector<QRect>& others = {}) {
  // A pixel counts when its three channel differences from `background` sum to more than 150.
  // Against a background of (240, 240, 240), black gives 720 and counts, while (200, 200, 200)
  // gives 120 and does not. Both edges of `place` are included.
  int inked = 0;
  for (int y = place.top(); y <= place.bottom(); ++y) {
    for (int x = place.left(); x <= place.right(); ++x) {
      if (std::any_of(others.begin(), others.end(),
                      [&](const QRect& other) { return other.contains(x, y); }))
        continue;
      const QRgb pixel = picture.pixel(x, y);
      inked += std::abs(qRed(pixel) - qRed(background)) +
                   std::abs(qGreen(pixel) - qGreen(background)) +
                   std::abs(qBlue(pixel) - qBlue(background)) >
               150;
    }
  }
  return inked;
}

// The picture of the start window (saved for people to look at) shows what
// the window must: the frame's white top and left lines and dark bottom and
// right lines, one pixel wide at their places; each label's text inside its
// place, the address in its blue; the logo as its picture.
TEST_F(WindowStartTest, SavesAPictureOfTheStartWindow) {
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  // Converting to RGB32 makes `pixel()` comparable with `qRgb` values and lets the logo image
  // compare equal byte for byte.
  const QImage picture = window_.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QString path = QStringLiteral(VORNEL_TEST_OUTPUT_DIR "/start_window.png");
  ASSERT_TRUE(picture.save(path)) << path.toStdString();
  ASSERT_EQ(picture.size(), QSize(401, 344));
  const QRgb background = window_.palette().color(QPalette::Window).rgb();
  const QRgb dark = window_.palette().color(QPalette::WindowText).rgb();
  ASSERT_NE(background, dark);

  struct Stroke {
    const char* line;
    QPoint from, to;
    QRgb colour;
  };
  // Corners decide the ranges. (16, 16) belongs to Line1 and is white, (384, 16) belongs to Line4
  // and is dark, and (16, 256) belongs to Line3, so Line1 stops at x 383 and the vertical lines
  // stop at y 255.
  const Stroke strokes[] = {{"Line1", {16, 16}, {383, 16}, qRgb(255, 255, 255)},
                            {"Line2", {16, 17}, {16, 255}, qRgb(255, 255, 255)},
                            {"Line3", {16, 256}, {384, 256}, dark},
                            {"Line4", {384, 16}, {384, 255}, dark}};
  for (const Stroke& stroke : strokes) {
    int wrong = 0;
    for (int y = stroke.from.y(); y <= stroke.to.y(); ++y) {
      for (int x = stroke.from.x(); x <= stroke.to.x(); ++x)
        wrong += picture.pixel(x, y) != stroke.colour;
    }
    EXPECT_EQ(wrong, 0) << stroke.line;
  }
  // Beside each line, on both sides, the window's own colour.
  for (const QPoint beside :
       {QPoint(100, 15), QPoint(100, 17), QPoint(15, 100), QPoint(17, 100), QPoint(200, 255),
        QPoint(200, 257), QPoint(383, 100), QPoint(385, 100)}) {
    EXPECT_EQ(picture.pixel(beside), background) << beside.x() << "," << beside.y();
  }

  for (const char* name : {"Label1", "Label3", "Label5", "Label4", "Label2", "Label6"}) {
    const QLabel* label = Find<QLabel>(window_, name);
    const QRect place = label->geometry();
    // More than 20 inked pixels inside a label's place means its text was drawn.
    EXPECT_GT(InkedPixels(picture, place, background), 20) << name << " shows no text";
    // Just below its place, where no other control lies, the text has ended.
    std::vector<QRect> others;
    for (const QWidget* other : window_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (other != label) others.push_back(other->geometry());
    }
    // The row just below the label, with every other direct child's area left out, must have no
    // ink, so the text is not cut off or spilling over.
    const QRect below(place.left(), place.bottom() + 1, place.width(), 1);
    EXPECT_EQ(InkedPixels(picture, below, background, others), 0) << name;
  }
  int blue = 0;
  const QRect address = Find<QLabel>(window_, "Label6")->geometry();
  for (int y = address.top(); y <= address.bottom(); ++y) {
    for (int x = address.left(); x <= address.right(); ++x) {
      const QRgb pixel = picture.pixel(x, y);
      // A pixel counts as blue when its blue channel exceeds its red by more than 60. The expected
      // (128, 128, 255) gives 127.
      blue += qBlue(pixel) - qRed(pixel) > 60;
    }
  }
  EXPECT_GT(blue, 20) << "the address is not in its blue";

  QImage logo(32, 32, QImage::Format_RGB32);
  // The logo is drawn over the window colour, so its transparent parts match the window and the
  // pixel comparison can be exact.
  logo.fill(background);
  QPainter(&logo).drawImage(0, 0, QImage(QStringLiteral(":/pictures/logo32.png")));
  EXPECT_EQ(picture.copy(QRect(352, 296, 32, 32)), logo) << "the logo is not shown at its place";
}

TEST_F(WindowStartTest, LogoShowsTheAboutMessageEachTimeAndChangesNothing) {
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  const auto boxes = AnswerMessageBoxes([&] {
    // Clicking twice must give two separate about boxes.
    Click(window_, "Image2");
    Click(window_, "Image2");
  });
  ASSERT_EQ(boxes.size(), 2u);
  for (const SeenMessageBox& box : boxes) {
    EXPECT_EQ(box.title, "Vornel");
    EXPECT_EQ(box.text, "Vornel 1.00 - 2026 Equipe Vornel");
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
  }
  // The file count still reads zero, so the about box started no listing.
  EXPECT_EQ(LabelText(window_, "Label3"), "0 arquivos.");
  EXPECT_TRUE(window_.isVisible());
}

TEST_F(WindowStartTest, FecharClosesTheWindowWithoutAsking) {
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  // "Fechar" opens no box and hides the window.
  const auto boxes = AnswerMessageBoxes([&] { Click(window_, "command2"); });
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(window_.isVisible());
}

}  // namespace
}  // namespace vornel::window_qt::testing
