#include "window/vornel_window.h"

#include "window/controls.h"
#include "window/folder_scan.h"
#include "window/message_box.h"
#include "window/placement.h"
#include "window/texts.h"
#include "window/twips.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

// The pictures live in this static library; the linker would drop them unless
// something refers to them.
static void LoadPictures() {
  static const bool loaded = [] {
    Q_INIT_RESOURCE(vornel);
    return true;
  }();
  (void)loaded;
}

namespace vornel::window {
namespace {

constexpr double kClientWidth = 6015;  // twips
constexpr double kClientHeight = 5160;

constexpr char kLogoPicture[] = ":/pictures/logo32.png";
constexpr char kOpenFolderPicture[] = ":/pictures/open_folder16.png";

// Colours as the layout gives them: &H00BBGGRR&.
QColor BgrColour(uint32_t bgr) {
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}
const QColor kButtonFace = BgrColour(0xEDE9EB);
const QColor kButtonText = BgrColour(0x000000);
const QColor kAddressText = BgrColour(0xFF8080);
const QColor kWhite = BgrColour(0xFFFFFF);

// "MS Sans Serif" 8.25 pt. Where it is missing, the faces of closest width
// come first (the layout leaves little room beside some labels), then any
// sans-serif face.
QFont WindowFont(bool bold) {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arimo"), QStringLiteral("Arial"),
                    QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(8.25);
  font.setBold(bold);
  return font;
}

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
  button->setAutoDefault(false);
  button->setDefault(false);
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
// `window` or to any control in it, however it was sent.
class InputBlocker : public QObject {
 public:
  explicit InputBlocker(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~InputBlocker() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (!event->isInputEvent() && event->type() != QEvent::Shortcut) return false;
    auto* widget = qobject_cast<QWidget*>(receiver);
    return widget && (widget == window_ || window_->isAncestorOf(widget));
  }

 private:
  QWidget* window_;
};

}  // namespace

Vornel::Vornel(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  LoadPictures();
  const TwipsScale scale = TwipsScale::Of(screen());
  BuildControls();
  LayOutControls(scale);
  SetTabOrder();
  ConnectEvents();
  PlaceOnScreen(scale);
}

Vornel::~Vornel() = default;

void Vornel::BuildControls() {
  setObjectName(QStringLiteral("Vornel"));
  setWindowTitle(WindowCaption());
  setWindowIcon(QIcon(QString::fromLatin1(kLogoPicture)));
  setFont(WindowFont(false));

  // The lines first, so that every other control lies above them.
  line1_ = NewLine(this, "Line1", kWhite);
  line2_ = NewLine(this, "Line2", kWhite);
  line3_ = NewLine(this, "Line3", palette().color(QPalette::WindowText));
  line4_ = NewLine(this, "Line4", palette().color(QPalette::WindowText));

  label1_ = NewLabel(this, "Label1", QStringLiteral("Databases:"), true);
  command3_ = NewButton(this, "command3", QStringLiteral("Abrir..."), false);
  command3_->setIcon(QIcon(QString::fromLatin1(kOpenFolderPicture)));
  command3_->setIconSize(QSize(16, 16));
  label3_ = NewLabel(this, "Label3", QStringLiteral("0 arquivos."), false);

  lista_ = new QListWidget(this);
  lista_->setObjectName(QStringLiteral("Lista"));
  lista_->setSelectionMode(QAbstractItemView::SingleSelection);
  lista_->setSortingEnabled(false);

  label5_ = NewLabel(this, "Label5", QStringLiteral("0 bytes originais."), false);
  label4_ = NewLabel(this, "Label4", QStringLiteral("Extensão:"), false);
  text1_ = new QLineEdit(QStringLiteral("MDB"), this);
  text1_->setObjectName(QStringLiteral("Text1"));
  text1_->setMaxLength(std::numeric_limits<int>::max());
  label2_ = NewLabel(this, "Label2", QStringLiteral("0 bytes compactados."), false);

  bar1_ = new ProgressBar(this);
  bar1_->setObjectName(QStringLiteral("bar1"));

  command1_ = NewButton(this, "command1", QStringLiteral("Executar"), true);
  command2_ = NewButton(this, "command2", QStringLiteral("Fechar"), true);

  label6_ = NewLabel(this, "Label6", QString::fromLatin1(kWebAddress), true);
  QPalette address_colours = label6_->palette();
  address_colours.setColor(QPalette::WindowText, kAddressText);
  label6_->setPalette(address_colours);

  image2_ = new ClickablePicture(this);
  image2_->setObjectName(QStringLiteral("Image2"));
  image2_->setPixmap(QPixmap(QString::fromLatin1(kLogoPicture)));
  image2_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void Vornel::LayOutControls(const TwipsScale& scale) {
  setFixedSize(scale.X(kClientWidth), scale.Y(kClientHeight));

  // Lines, end points included, one pixel thick.
  struct LinePlace {
    Line* line;
    double x1, y1, x2, y2;
  };
  for (const LinePlace& place : {LinePlace{line1_, 240, 240, 5760, 240},
                                 LinePlace{line2_, 240, 240, 240, 3840},
                                 LinePlace{line3_, 240, 3840, 5760, 3840},
                                 LinePlace{line4_, 5760, 240, 5760, 3840}}) {
    place.line->setGeometry(
        QRect(scale.Point(place.x1, place.y1), scale.Point(place.x2, place.y2)));
  }

  // Left, top, width, height in twips.
  struct Place {
    QWidget* control;
    double left, top, width, height;
  };
  for (const Place& place : {Place{command3_, 4560, 405, 975, 375},
                             Place{lista_, 480, 840, 5055, 2400},
                             Place{text1_, 5040, 3240, 495, 285},
                             Place{bar1_, 240, 3960, 5535, 255},
                             Place{command1_, 240, 4440, 1215, 495},
                             Place{command2_, 1680, 4440, 1215, 495},
                             Place{image2_, 5280, 4440, 480, 480}}) {
    place.control->setGeometry(scale.Rect(place.left, place.top, place.width, place.height));
  }

  // Labels keep their left edge and take the size of their text.
  struct LabelPlace {
    QLabel* label;
    double left, top;
  };
  for (const LabelPlace& place :
       {LabelPlace{label1_, 480, 360}, LabelPlace{label3_, 480, 600},
        LabelPlace{label5_, 480, 3315}, LabelPlace{label4_, 4320, 3260},
        LabelPlace{label2_, 480, 3585}, LabelPlace{label6_, 3240, 4560}}) {
    place.label->move(scale.Point(place.left, place.top));
    place.label->adjustSize();
  }
}

void Vornel::SetTabOrder() {
  // Labels, the bar and the logo never take the focus.
  setTabOrder(lista_, text1_);
  setTabOrder(text1_, command1_);
  setTabOrder(command1_, command2_);
  setTabOrder(command2_, command3_);
  lista_->setFocus();
}

void Vornel::ConnectEvents() {
  connect(command3_, &QPushButton::clicked, this, &Vornel::ListFolder);
  connect(command1_, &QPushButton::clicked, this, &Vornel::CompactListedDatabases);
  connect(command2_, &QPushButton::clicked, this, &Vornel::EndProgram);
  connect(image2_, &ClickablePicture::clicked, this, &Vornel::ShowAbout);
}

void Vornel::PlaceOnScreen(const TwipsScale& scale) {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return;
  move(PlaceWindowInPixels(frameGeometry().size(), primary->geometry(), scale));
}

void Vornel::ListFolder() {
  lista_->clear();
  const QString extension_text = text1_->text();
  FolderScan scan(VornelFunc::BrowseFolder(this, QString::fromLatin1(kFolderPrompt)),
                  extension_text);
  if (!scan.ListFiles()) return ReportScanFailure(scan.failure());
  lista_->addItems(scan.items());

  totals_.TotalOriginal = 0;
  while (!scan.measured_all()) {
    lista_->setCurrentRow(static_cast<int>(scan.next_position()));
    const bool measured = scan.MeasureNext();
    totals_.TotalOriginal = scan.total_original();
    if (!measured) return ReportScanFailure(scan.failure());
  }
  ShowScanTotals();
}

void Vornel::ShowScanTotals() {
  SetCaption(label5_, OriginalBytesCaption(totals_.TotalOriginal));
  totals_.FileCount = lista_->count();
  bar1_->SetMax(totals_.FileCount);
  SetCaption(label3_, FileCountCaption(totals_.FileCount));
  totals_.TotalCompacted = 0;
  SetCaption(label2_, CompactedBytesCaption(totals_.TotalCompacted));
}

void Vornel::ReportScanFailure(const QString& reason) {
  ShowMessage(this, QString::fromLatin1(kScanFailedText), reason);
}

void Vornel::CompactListedDatabases() {
  const QString extension_text = text1_->text();
  bar1_->SetValue(0);
  totals_.TotalCompacted = 0;
  SetCaption(label2_, CompactedBytesCaption(totals_.TotalCompacted));

  std::vector<std::string> items;
  for (int row = 0; row < lista_->count(); ++row) {
    items.push_back(QFile::encodeName(lista_->item(row)->text()).toStdString());
  }
  const run::RunReport report =
      RunWhileInert(items, QFile::encodeName(extension_text).toStdString());

  if (report.ok) {
    totals_.TotalCompacted = report.total_compacted;
    SetCaption(label2_, CompactedBytesCaption(totals_.TotalCompacted));
    ShowMessage(this, QString::fromLatin1(kRunDoneText));
  } else {
    ShowMessage(this, QString::fromStdString(report.error_text));
  }
  // The bar empties only once the box is closed.
  bar1_->SetValue(0);
  if (std::exchange(close_after_run_, false)) close();
}

run::RunReport Vornel::RunWhileInert(const std::vector<std::string>& items,
                                const std::string& extension_text) {
  // The worker reports through queued calls, so the controls change on this
  // thread, in order, while the loop below runs.
  run::RunObserver observer;
  observer.item_selected = [this](int /*pass*/, int position) {
    QMetaObject::invokeMethod(
        this, [this, position] { lista_->setCurrentRow(position); }, Qt::QueuedConnection);
  };
  observer.bar_advanced = [this] {
    QMetaObject::invokeMethod(
        this, [this] { bar1_->SetValue(bar1_->Value() + 1); }, Qt::QueuedConnection);
  };

  run::RunReport report;
  const InputBlocker blocker(this);
  running_ = true;
  QEventLoop until_done;
  const std::unique_ptr<QThread> worker(QThread::create([&] {
    try {
      report = compaction_run_.Run(items, extension_text, observer);
    } catch (const std::exception& failure) {  // out of memory, above all
      report.ok = false;
      report.error_text = std::string("Erro inesperado durante a compactação: ") + failure.what();
    }
  }));
  connect(worker.get(), &QThread::finished, &until_done, &QEventLoop::quit);
  worker->start();
  // Input that arrives meanwhile waits until the run is over.
  until_done.exec(QEventLoop::ExcludeUserInputEvents);
  worker->wait();
  running_ = false;
  return report;
}

void Vornel::closeEvent(QCloseEvent* event) {
  // A run cannot be left half done: the window closes once it is over.
  if (running_) {
    close_after_run_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void Vornel::EndProgram() { close(); }

void Vornel::ShowAbout() { ShowMessage(this, AboutLine()); }

void Vornel::SetCaption(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();
}

}  // namespace vornel::window
