/*
 * Builds the main window from the shared layout tables and serves as the session's
 * app::WindowView. The constructor loads resources, creates each control under its object name,
 * places the controls by twips scaled to the screen, sets the tab order, wires the buttons to
 * session calls and positions the window. Afterwards the session drives the window back through
 * the overrides below: list, captions, bar, boxes and posted tasks. During a run, WaitForRun spins
 * a nested event loop with a 100 ms tick and an application-wide filter that lets only the close
 * button take input, until EndWait quits it.
 */
#include "window_qt/qt_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdint>
#include <limits>
#include <utility>

#include "app/layout.h"
#include "app/placement.h"
#include "app/texts.h"
#include "window_qt/controls.h"
#include "window_qt/folder_chooser.h"
#include "window_qt/message_box.h"
#include "window_qt/password_box.h"
#include "window_qt/twips.h"

// The pictures live in this static library; the linker would drop them unless
// something refers to them.
static void LoadPictures() {
  // The function-local static runs Q_INIT_RESOURCE once however many windows are built. The macro
  // must be used outside any namespace, hence this free function.
  static const bool loaded = [] {
    Q_INIT_RESOURCE(vornel);
    return true;
  }();
  (void)loaded;
}

namespace vornel::window_qt {
namespace {

// Qt resource paths, valid once LoadPictures has registered the resources.
constexpr char kLogoPicture[] = ":/pictures/logo32.png";
constexpr char kOpenFolderPicture[] = ":/pictures/open_folder16.png";

// Colours as the layout gives them: &H00BBGGRR&.
QColor BgrColour(uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }
// Example: 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF.
const QColor kButtonFace = BgrColour(app::layout::kButtonFace);
const QColor kButtonText = BgrColour(app::layout::kButtonText);
const QColor kAddressText = BgrColour(app::layout::kAddressText);
const QColor kWhite = BgrColour(0xFFFFFF);

// "MS Sans Serif" 8.25 pt. Where it is missing, the faces of closest width
// come first (the layout leaves little room beside some labels), then any
// sans-serif face.
QFont WindowFont(bool bold) {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arimo"), QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"),
                    QStringLiteral("Helvetica")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(8.25);
  font.setBold(bold);
  return font;
}

// Only bold labels get a font of their own; the rest inherit the window font set in BuildControls.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, bool bold) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  if (bold) label->setFont(WindowFont(true));
  return label;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption, bool bold) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setFont(WindowFont(bold));
  // With neither flag set, no button becomes a default that Enter would press.
  button->setAutoDefault(false);
  button->setDefault(false);
  // Only the face and text colours change; the rest of the palette is the button's own.
  QPalette colours = button->palette();
  colours.setColor(QPalette::Button, kButtonFace);
  colours.setColor(QPalette::ButtonText, kButtonText);
  button->setPalette(colours);
  return button;
}

Line* NewLine(QWidget* parent, const char* name, const QColor& colour) {
  auto* line = new Line(parent, colour);
  line->setObjectName(QString::fromLatin1(name));
  return line;
}

// While alive, drops every input event (mouse, keyboard, wheel...) sent to
// `window` or to any control in it, however it was sent, but those of
// `still_working` (the one button that answers while a run works).
class InputBlocker : public QObject {
 public:
  // Installed on the application rather than on the window, so events sent straight to child
  // controls are filtered too. The destructor removes it when the blocker leaves scope.
  InputBlocker(QWidget* window, QWidget* still_working)
      : window_(window), still_working_(still_working) {
    qApp->installEventFilter(this);
  }
  ~InputBlocker() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    // Paint, timer and queued-call events pass, so the window keeps redrawing and posted tasks
    // still run. Shortcuts are dropped as well, so no key combination can trigger a control.
    if (!event->isInputEvent() && event->type() != QEvent::Shortcut) return false;
    auto* widget = qobject_cast<QWidget*>(receiver);
    // Returning false lets the event through: non-widgets and the still-working button are
    // untouched, so the user can still ask to stop.
    if (!widget || widget == still_working_) return false;
    // True swallows the event. A message box or the password box opened during the run is a
    // separate window, not a descendant here, so it stays usable.
    return widget == window_ || window_->isAncestorOf(widget);
  }

 private:
  QWidget* window_;
  QWidget* still_working_;
};

}  // namespace

// CustomizeWindowHint shows only the hints listed, so the title bar, system menu and close box
// appear, with no minimize or maximize button.
QtWindow::QtWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  LoadPictures();
  // BuildControls must come first, because layout, tab order and wiring find the controls it made.
  // Placement comes last, because it needs the final size.
  const app::TwipsScale scale = ScaleOf(screen());
  BuildControls();
  LayOutControls(scale);
  SetTabOrder();
  ConnectEvents();
  PlaceOnScreen(scale);
}

QtWindow::~QtWindow() = default;

// LayOutControls and SetTabOrder find these controls by object name, so a name missing from here
// trips their Q_ASSERT.
void QtWindow::BuildControls() {
  setObjectName(QStringLiteral("Vornel"));
  setWindowTitle(QString::fromStdString(app::WindowCaption()));
  setWindowIcon(QIcon(QString::fromLatin1(kLogoPicture)));
  setFont(WindowFont(false));

  // The lines first, so that every other control lies above them.
  NewLine(this, "Line1", kWhite);
  NewLine(this, "Line2", kWhite);
  // The dark lines follow the theme's text colour, while the light ones are always white.
  NewLine(this, "Line3", palette().color(QPalette::WindowText));
  NewLine(this, "Line4", palette().color(QPalette::WindowText));

  NewLabel(this, "Label1", QString::fromUtf8(app::kDatabasesLabel), true);
  open_button_ = NewButton(this, "command3", QString::fromUtf8(app::kOpenButton), false);
  open_button_->setIcon(QIcon(QString::fromLatin1(kOpenFolderPicture)));
  open_button_->setIconSize(QSize(16, 16));
  file_count_label_ = NewLabel(this, "Label3", QString::fromUtf8(app::kStartFileCount), false);

  // Sorting stays off, because SelectRow addresses rows by the index in the order the session gave
  // them.
  database_list_ = new QListWidget(this);
  database_list_->setObjectName(QStringLiteral("Lista"));
  database_list_->setSelectionMode(QAbstractItemView::SingleSelection);
  database_list_->setSortingEnabled(false);
  // A long path loses its middle, never the file's name (whole in its tooltip).
  database_list_->setTextElideMode(Qt::ElideMiddle);

  original_bytes_label_ =
      NewLabel(this, "Label5", QString::fromUtf8(app::kStartOriginalBytes), false);
  NewLabel(this, "Label4", QString::fromUtf8(app::kExtensionLabel), false);
  extension_edit_ = new QLineEdit(QString::fromUtf8(app::kStartExtension), this);
  extension_edit_->setObjectName(QStringLiteral("Text1"));
  // Lifts QLineEdit's default limit of 32767 characters, so pasted text is kept whole.
  extension_edit_->setMaxLength(std::numeric_limits<int>::max());
  compacted_bytes_label_ =
      NewLabel(this, "Label2", QString::fromUtf8(app::kStartCompactedBytes), false);

  progress_bar_ = new ProgressBar(this);
  progress_bar_->setObjectName(QStringLiteral("bar1"));
  progress_bar_->SetMax(app::Session::kBarMaxAtStart);

  run_button_ = NewButton(this, "command1", QString::fromUtf8(app::kRunButton), true);
  close_button_ = NewButton(this, "command2", QString::fromUtf8(app::kCloseButton), true);

  web_address_label_ = NewLabel(this, "Label6", QString::fromUtf8(app::kWebAddress), true);
  QPalette address_colours = web_address_label_->palette();
  address_colours.setColor(QPalette::WindowText, kAddressText);
  web_address_label_->setPalette(address_colours);

  logo_ = new ClickablePicture(this);
  logo_->setObjectName(QStringLiteral("Image2"));
  logo_->setPixmap(QPixmap(QString::fromLatin1(kLogoPicture)));
  // Top-left alignment keeps the picture in its corner however large the layout makes the label.
  logo_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void QtWindow::LayOutControls(const app::TwipsScale& scale) {
  namespace layout = app::layout;
  // A fixed size, because every control sits at a fixed twips place.
  setFixedSize(scale.X(layout::kClientWidth), scale.Y(layout::kClientHeight));
  const auto control = [this](const char* name) {
    auto* found = findChild<QWidget*>(QString::fromLatin1(name));
    Q_ASSERT(found);
    return found;
  };
  // A line comes as two end points, and QRect spans them inclusively. For example, (10,40) to
  // (200,40) gives a 191 by 1 pixel strip.
  for (const layout::LinePlace& place : layout::kLines) {
    control(place.name)
        ->setGeometry(
            QRect(ToQt(scale.Point(place.x1, place.y1)), ToQt(scale.Point(place.x2, place.y2))));
  }
  for (const layout::ControlPlace& place : layout::kControls) {
    control(place.name)
        ->setGeometry(ToQt(scale.Rect(place.left, place.top, place.width, place.height)));
  }
  // Labels get only a position; adjustSize then fits each one to its text in its font, as
  // SetCaption does later.
  for (const layout::LabelPlace& place : layout::kLabels) {
    QWidget* label = control(place.name);
    label->move(ToQt(scale.Point(place.left, place.top)));
    label->adjustSize();
  }
}

void QtWindow::SetTabOrder() {
  QWidget* previous = nullptr;
  for (const char* name : app::layout::kTabOrder) {
    auto* control = findChild<QWidget*>(QString::fromLatin1(name));
    Q_ASSERT(control);
    // Each call links the control to the one before it, so Tab follows the table's order.
    if (previous) setTabOrder(previous, control);
    previous = control;
  }
  // Focus starts on the first control of the tab order.
  findChild<QWidget*>(QString::fromLatin1(app::layout::kTabOrder[0]))->setFocus();
}

void QtWindow::ConnectEvents() {
  connect(open_button_, &QPushButton::clicked, this, [this] {
    // The extension text reaches the session in the local file-name encoding that QFile uses for
    // paths.
    session_.OpenFolder(QFile::encodeName(extension_edit_->text()).toStdString());
  });
  connect(run_button_, &QPushButton::clicked, this, [this] {
    session_.CompactListed(QFile::encodeName(extension_edit_->text()).toStdString());
  });
  // "Fechar" goes through close(), so it meets closeEvent and the session's MayClose, just as the
  // close box does.
  connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
  connect(logo_, &ClickablePicture::clicked, this, &QtWindow::ShowAbout);
}

void QtWindow::PlaceOnScreen(const app::TwipsScale& scale) {
  const QScreen* primary = QGuiApplication::primaryScreen();
  // Without a primary screen the window stays where Qt puts it.
  if (!primary) return;
  const QSize frame = frameGeometry().size();
  const QRect area = primary->geometry();
  // PlaceWindowInPixels takes the window's size and the screen's rectangle in pixels and gives the
  // point to move to.
  move(ToQt(app::PlaceWindowInPixels({frame.width(), frame.height()},
                                     {area.left(), area.top(), area.width(), area.height()},
                                     scale)));
}

void QtWindow::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window open whenever MayClose says no; the session may close it
  // later through CloseWindow.
  if (!session_.MayClose()) return event->ignore();
  QWidget::closeEvent(event);
}

void QtWindow::ShowAbout() {
  window_qt::ShowMessage(this, QString::fromStdString(app::AboutLine()));
}

void QtWindow::SetCaption(QLabel* label, const QString& text) {
  label->setText(text);
  // adjustSize resizes the label from its fixed top-left corner, so a longer number widens it to
  // the right.
  label->adjustSize();
}

// Paths cross between std::string and QString through QFile's local file-name encoding. A
// cancelled chooser gives an empty string, which stays empty.
std::string QtWindow::ChooseFolder(const std::string& prompt, const std::string& start_folder) {
  const QString chosen =
      BrowseFolder(this, QString::fromStdString(prompt), QFile::decodeName(start_folder.c_str()));
  return QFile::encodeName(chosen).toStdString();
}

void QtWindow::ShowList(const std::vector<std::string>& paths) {
  database_list_->clear();
  for (const std::string& path : paths) {
    // A long path shows without its middle, whole in its tooltip.
    auto* item = new QListWidgetItem(QFile::decodeName(QByteArray::fromStdString(path)));
    item->setToolTip(item->text());
    database_list_->addItem(item);
  }
}

// A row of -1 leaves the list with no current row.
void QtWindow::SelectRow(int row) { database_list_->setCurrentRow(row); }

void QtWindow::ShowCaption(app::Caption caption, const std::string& text) {
  // Indexed by the Caption value, so this array must follow the enum's order: file count, original
  // bytes, compacted bytes.
  QLabel* const labels[] = {file_count_label_, original_bytes_label_, compacted_bytes_label_};
  SetCaption(labels[static_cast<int>(caption)], QString::fromStdString(text));
}

void QtWindow::SetBarMax(int64_t max) { progress_bar_->SetMax(max); }

void QtWindow::SetBarValue(double value) { progress_bar_->SetValue(value); }

void QtWindow::ShowMessage(const app::Message& message) {
  // Empty detail or details strings become empty QStrings, which window_qt::ShowMessage leaves out
  // of the box.
  window_qt::ShowMessage(this, QString::fromStdString(message.text),
                         QString::fromStdString(message.detail),
                         QString::fromStdString(message.details));
}

bool QtWindow::AskQuestion(const app::Question& question) {
  return window_qt::AskQuestion(
      this, QString::fromStdString(question.text), QString::fromStdString(question.question),
      QString::fromStdString(question.yes), QString::fromStdString(question.no),
      QString::fromStdString(question.details));
}

run::PasswordAnswer QtWindow::AskPassword(const std::string& prompt) {
  return window_qt::AskPassword(this, QString::fromStdString(prompt));
}

// Goes through closeEvent like any other close, so MayClose is asked again.
void QtWindow::CloseWindow() { close(); }

void QtWindow::Post(std::function<void()> task) {
  // Queued, so the task runs later on this window's thread. That happens even when Post is called
  // from a worker, and even while WaitForRun's nested loop is running.
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

// Keeps the caller inside a nested event loop until EndWait. Painting and queued tasks keep
// flowing meanwhile, and tick runs every 100 ms on the GUI thread.
void QtWindow::WaitForRun(const std::function<void()>& tick) {
  QTimer ticker;
  ticker.setInterval(100);
  // With this window as context, tick stops with the timer, which is destroyed when the wait
  // returns.
  connect(&ticker, &QTimer::timeout, this, tick);
  // Input other than "Fechar" is dropped meanwhile.
  const InputBlocker blocker(this, close_button_);
  QEventLoop until_done;
  // run_loop_ lets EndWait reach the loop. It is cleared once exec returns, so a later EndWait
  // finds nothing to quit.
  run_loop_ = &until_done;
  ticker.start();
  until_done.exec();
  run_loop_ = nullptr;
}

void QtWindow::EndWait() {
  // Between runs there is no loop, and the call does nothing.
  if (run_loop_) run_loop_->quit();
}

}  // namespace vornel::window_qt
