/*
 * Builds the main window from positions in twips and runs its two actions. "Abrir..." finishes
 * what an interrupted run left in the chosen folder, lists the matching files and adds up their
 * sizes; "Executar" hands the listed paths to a compaction run and shows its outcome, with an
 * optional repair run after it. RunWhileInert runs the work on a worker thread while a local event
 * loop keeps the window drawn, an InputBlocker drops input except on "Fechar", and a timer moves
 * the bar. control_ is non-null only during a run: closeEvent turns a close into a stop request,
 * and close_after_run_ closes the window once the run returns.
 */
#include "window/vornel_window.h"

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
#include <QTimer>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

#include "run/recovery.h"
#include "window/controls.h"
#include "window/folder_scan.h"
#include "window/message_box.h"
#include "window/password_box.h"
#include "window/placement.h"
#include "window/texts.h"
#include "window/twips.h"

// The pictures live in this static library; the linker would drop them unless
// something refers to them.
static void LoadPictures() {
  // The static local makes Q_INIT_RESOURCE run once, however many windows are built.
  static const bool loaded = [] {
    Q_INIT_RESOURCE(vornel);
    return true;
  }();
  (void)loaded;
}

namespace vornel::window {
namespace {

// The client area's size. LayOutControls turns it into pixels at the screen's DPI and fixes the
// window to that size.
constexpr double kClientWidth = 6015;  // twips
constexpr double kClientHeight = 5160;

constexpr char kLogoPicture[] = ":/pictures/logo32.png";
constexpr char kOpenFolderPicture[] = ":/pictures/open_folder16.png";

// Colours as the layout gives them: &H00BBGGRR&.
QColor BgrColour(uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }
// The low byte becomes red, the next green, the third blue; any higher byte is ignored.
const QColor kButtonFace = BgrColour(0xEDE9EB);
const QColor kButtonText = BgrColour(0x000000);
const QColor kAddressText = BgrColour(0xFF8080);
const QColor kWhite = BgrColour(0xFFFFFF);

// "MS Sans Serif" 8.25 pt. Where it is missing, the faces of closest width
// come first (the layout leaves little room beside some labels), then any
// sans-serif face.
QFont WindowFont(bool bold) {
  QFont font;
  // The families are tried in the order given; the style hint picks a sans-serif face when none of
  // them is installed.
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arimo"), QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"),
                    QStringLiteral("Helvetica")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(8.25);
  font.setBold(bold);
  return font;
}

// Labels show plain text, so markup in a path is not drawn as rich text. Only bold labels get a
// font of their own; the rest take the window's.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, bool bold) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  if (bold) label->setFont(WindowFont(true));
  return label;
}

// Every button gets its font and face colours explicitly, and none is made default or
// auto-default.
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
// `window` or to any control in it, however it was sent, but those of
// `still_working` (the one button that answers while a run works).
class InputBlocker : public QObject {
 public:
  // Installed on the application, the filter sees each event before its receiver does, whether it
  // was posted or sent directly.
  InputBlocker(QWidget* window, QWidget* still_working)
      : window_(window), still_working_(still_working) {
    qApp->installEventFilter(this);
  }
  // Removing the filter in the destructor ends the blocking once the blocker leaves scope at the
  // end of RunWhileInert.
  ~InputBlocker() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    // Paint, timer and queued-call events pass, so the window keeps redrawing and the worker's
    // queued calls still run. Shortcut events are dropped as well, so a key sequence cannot press
    // a button.
    if (!event->isInputEvent() && event->type() != QEvent::Shortcut) return false;
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget || widget == still_working_) return false;
    // isAncestorOf stays within one window, so boxes opened during the run (the password box,
    // questions) are separate windows and keep taking input. Returning true drops the event.
    return widget == window_ || window_->isAncestorOf(widget);
  }

 private:
  QWidget* window_;
  QWidget* still_working_;
};

}  // namespace

// The order matters: the scale comes from the window's screen, the controls must exist before they
// are laid out, ordered and connected, and placing comes last because it needs the size fixed by
// LayOutControls.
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
  top_line_ = NewLine(this, "Line1", kWhite);
  left_line_ = NewLine(this, "Line2", kWhite);
  // The bottom and right lines take the palette's text colour as it stands when the window is
  // built; the top and left lines are white.
  bottom_line_ = NewLine(this, "Line3", palette().color(QPalette::WindowText));
  right_line_ = NewLine(this, "Line4", palette().color(QPalette::WindowText));

  databases_label_ = NewLabel(this, "Label1", QStringLiteral("Databases:"), true);
  open_button_ = NewButton(this, "command3", QStringLiteral("Abrir..."), false);
  open_button_->setIcon(QIcon(QString::fromLatin1(kOpenFolderPicture)));
  open_button_->setIconSize(QSize(16, 16));
  file_count_label_ = NewLabel(this, "Label3", QStringLiteral("0 arquivos."), false);

  database_list_ = new QListWidget(this);
  database_list_->setObjectName(QStringLiteral("Lista"));
  database_list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Sorting stays off, so row numbers keep the scan's order and the rows passed to a run point at
  // the same items.
  database_list_->setSortingEnabled(false);
  // A long path loses its middle, never the file's name (whole in its tooltip).
  database_list_->setTextElideMode(Qt::ElideMiddle);

  original_bytes_label_ = NewLabel(this, "Label5", QStringLiteral("0 bytes originais."), false);
  extension_label_ = NewLabel(this, "Label4", QStringLiteral("Extensão:"), false);
  extension_edit_ = new QLineEdit(QStringLiteral("MDB"), this);
  extension_edit_->setObjectName(QStringLiteral("Text1"));
  // Lifts QLineEdit's default limit of 32767 characters.
  extension_edit_->setMaxLength(std::numeric_limits<int>::max());
  compacted_bytes_label_ = NewLabel(this, "Label2", QStringLiteral("0 bytes compactados."), false);

  progress_bar_ = new ProgressBar(this);
  progress_bar_->setObjectName(QStringLiteral("bar1"));

  run_button_ = NewButton(this, "command1", QStringLiteral("Executar"), true);
  close_button_ = NewButton(this, "command2", QStringLiteral("Fechar"), true);

  web_address_label_ = NewLabel(this, "Label6", QString::fromLatin1(kWebAddress), true);
  QPalette address_colours = web_address_label_->palette();
  address_colours.setColor(QPalette::WindowText, kAddressText);
  web_address_label_->setPalette(address_colours);

  // A click on the logo, released inside it, shows the about line (ConnectEvents).
  logo_ = new ClickablePicture(this);
  logo_->setObjectName(QStringLiteral("Image2"));
  logo_->setPixmap(QPixmap(QString::fromLatin1(kLogoPicture)));
  logo_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void Vornel::LayOutControls(const TwipsScale& scale) {
  // At 96 dpi, 6015 twips give 401 pixels and 5160 give 344.
  setFixedSize(scale.X(kClientWidth), scale.Y(kClientHeight));

  // Lines, end points included, one pixel thick.
  struct LinePlace {
    Line* line;
    double x1, y1, x2, y2;
  };
  for (const LinePlace& place :
       {LinePlace{top_line_, 240, 240, 5760, 240}, LinePlace{left_line_, 240, 240, 240, 3840},
        LinePlace{bottom_line_, 240, 3840, 5760, 3840},
        LinePlace{right_line_, 5760, 240, 5760, 3840}}) {
    // A QRect built from two points includes both ends: at 96 dpi the top line runs from (16,16)
    // to (384,16), 369 pixels wide and 1 high.
    place.line->setGeometry(
        QRect(scale.Point(place.x1, place.y1), scale.Point(place.x2, place.y2)));
  }

  // Left, top, width, height in twips.
  struct Place {
    QWidget* control;
    double left, top, width, height;
  };
  for (const Place& place :
       {Place{open_button_, 4560, 405, 975, 375}, Place{database_list_, 480, 840, 5055, 2400},
        Place{extension_edit_, 5040, 3240, 495, 285}, Place{progress_bar_, 240, 3960, 5535, 255},
        Place{run_button_, 240, 4440, 1215, 495}, Place{close_button_, 1680, 4440, 1215, 495},
        Place{logo_, 5280, 4440, 480, 480}}) {
    // Each of the four values is rounded on its own, so a right edge can be a pixel away from
    // rounding left plus width together.
    place.control->setGeometry(scale.Rect(place.left, place.top, place.width, place.height));
  }

  // Labels keep their left edge and take the size of their text.
  struct LabelPlace {
    QLabel* label;
    double left, top;
  };
  for (const LabelPlace& place :
       {LabelPlace{databases_label_, 480, 360}, LabelPlace{file_count_label_, 480, 600},
        LabelPlace{original_bytes_label_, 480, 3315}, LabelPlace{extension_label_, 4320, 3260},
        LabelPlace{compacted_bytes_label_, 480, 3585},
        LabelPlace{web_address_label_, 3240, 4560}}) {
    // Only the top-left corner comes from the layout; SetCaption resizes the label again whenever
    // its text changes.
    place.label->move(scale.Point(place.left, place.top));
    place.label->adjustSize();
  }
}

void Vornel::SetTabOrder() {
  // Labels, the bar and the logo never take the focus.
  setTabOrder(database_list_, extension_edit_);
  setTabOrder(extension_edit_, run_button_);
  setTabOrder(run_button_, close_button_);
  setTabOrder(close_button_, open_button_);
  // The list holds the focus when the window first opens.
  database_list_->setFocus();
}

void Vornel::ConnectEvents() {
  connect(open_button_, &QPushButton::clicked, this, &Vornel::ListFolder);
  connect(run_button_, &QPushButton::clicked, this, &Vornel::CompactListedDatabases);
  connect(close_button_, &QPushButton::clicked, this, &Vornel::EndProgram);
  connect(logo_, &ClickablePicture::clicked, this, &Vornel::ShowAbout);
}

void Vornel::PlaceOnScreen(const TwipsScale& scale) {
  // The corner is worked out on the primary screen, while the scale came from the window's own
  // screen; with no primary screen the window keeps the position Qt gives it.
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return;
  move(PlaceWindowInPixels(frameGeometry().size(), primary->geometry(), scale));
}

void Vornel::ListFolder() {
  // The list is emptied before the chooser opens, so a cancelled choice leaves it empty.
  database_list_->clear();
  const QString extension_text = extension_edit_->text();
  const QString folder =
      VornelFunc::BrowseFolder(this, QString::fromLatin1(kFolderPrompt), last_folder_);
  // What an interrupted run left there is finished or undone before listing.
  if (!folder.isEmpty()) {
    last_folder_ = folder;
    const run::RecoveryReport recovered =
        run::RecoverFolder(QFile::encodeName(folder).toStdString());
    if (!recovered.text.empty()) ShowMessage(this, QString::fromStdString(recovered.text));
  }
  FolderScan scan(folder, extension_text);
  // On a failure the list stays empty and the labels keep their earlier totals.
  if (!scan.ListFiles()) return ReportScanFailure(scan.failure());
  database_list_->addItems(scan.items());
  for (int row = 0; row < database_list_->count(); ++row) {
    QListWidgetItem* item = database_list_->item(row);
    item->setToolTip(item->text());
  }

  // The total follows the scan after every file, even when one fails; the labels change only once
  // every file is measured.
  totals_.TotalOriginal = 0;
  while (!scan.measured_all()) {
    // The row is selected before its file is read, so the list shows which file is measured.
    database_list_->setCurrentRow(static_cast<int>(scan.next_position()));
    const bool measured = scan.MeasureNext();
    totals_.TotalOriginal = scan.total_original();
    if (!measured) return ReportScanFailure(scan.failure());
  }
  ShowScanTotals();
}

void Vornel::ShowScanTotals() {
  SetCaption(original_bytes_label_, OriginalBytesCaption(totals_.TotalOriginal));
  // The file count comes from the list and also sets the bar's maximum.
  totals_.FileCount = database_list_->count();
  progress_bar_->SetMax(totals_.FileCount);
  SetCaption(file_count_label_, FileCountCaption(totals_.FileCount));
  // A fresh listing shows no compacted total: the caption becomes " bytes compactados.".
  totals_.TotalCompacted = 0;
  SetCaption(compacted_bytes_label_, CompactedBytesCaption(totals_.TotalCompacted));
}

void Vornel::ReportScanFailure(const QString& reason) {
  ShowMessage(this, QString::fromLatin1(kScanFailedText), reason);
}

// Runs every row the list holds, in list order, each row being its own position; the extension is
// read again at the press.
void Vornel::CompactListedDatabases() {
  const QString extension_text = extension_edit_->text();
  progress_bar_->SetValue(0);
  totals_.TotalCompacted = 0;
  SetCaption(compacted_bytes_label_, CompactedBytesCaption(totals_.TotalCompacted));

  std::vector<std::string> items;
  std::vector<int> rows;
  for (int row = 0; row < database_list_->count(); ++row) {
    items.push_back(QFile::encodeName(database_list_->item(row)->text()).toStdString());
    rows.push_back(row);
  }
  const std::string extension = QFile::encodeName(extension_text).toStdString();
  const run::RunReport report = RunWhileInert(items, rows, extension, {});

  // Recovery text is shown first, whether the run succeeded or failed.
  if (!report.recovery_text.empty())
    ShowMessage(this, QString::fromStdString(report.recovery_text));
  if (report.ok) {
    totals_.TotalCompacted = report.total_compacted;
    SetCaption(compacted_bytes_label_, CompactedBytesCaption(totals_.TotalCompacted));
    // The repair run follows only when ShowRunEnd reports that the user chose "Reparar".
    if (ShowRunEnd(report)) RepairDamagedDatabases(report, extension);
  } else {
    ShowMessage(this, QString::fromStdString(report.error_text));
  }
  // The bar empties only once the box is closed.
  progress_bar_->SetValue(0);
  // std::exchange reads the flag and clears it, so the close that follows goes through closeEvent
  // with control_ null and is accepted.
  if (std::exchange(close_after_run_, false)) close();
}

// Returns true only when the user picks "Reparar". With nothing skipped it shows the done text;
// when there is no repair question, or a close was asked for, it shows the list and returns false.
bool Vornel::ShowRunEnd(const run::RunReport& report) {
  const QString summary = QString::fromStdString(report.SkippedSummary());
  if (summary.isEmpty()) {
    ShowMessage(this, QString::fromLatin1(kRunDoneText));
    return false;
  }
  const QString list = QString::fromStdString(report.SkippedList());
  // A long list goes behind "Mostrar detalhes...", so the box fits the screen.
  constexpr int kSkippedShownInText = 3;
  // Example: four skipped databases exceed three, so the list goes into the details; three stay in
  // the text, after a line break.
  const bool long_list = report.Count(run::DatabaseOutcome::Result::kSkipped) > kSkippedShownInText;
  const QString text =
      long_list ? summary + QStringLiteral(" (a lista está nos detalhes)") : summary + '\n' + list;
  const QString details = long_list ? list : QString();
  const QString question = QString::fromStdString(report.RepairQuestion());
  // A user who asked to close is not held back by a question.
  if (question.isEmpty() || close_after_run_) {
    ShowMessage(this, text, {}, details);
    return false;
  }
  return AskQuestion(this, text, question, QString::fromUtf8(kRepairButton),
                     QString::fromUtf8(kDoNotRepairButton), details);
}

void Vornel::RepairDamagedDatabases(const run::RunReport& report,
                                    const std::string& extension_text) {
  std::vector<std::string> items;
  std::vector<int> rows;
  // The outcome's index is taken as its list row, so this relies on report.databases following the
  // order of the items run.
  for (size_t i = 0; i < report.databases.size(); ++i) {
    const run::DatabaseOutcome& outcome = report.databases[i];
    // Only databases both skipped and marked repairable are run again.
    if (outcome.result != run::DatabaseOutcome::Result::kSkipped || !outcome.repairable) continue;
    items.push_back(outcome.path);
    rows.push_back(static_cast<int>(i));
  }
  run::RunOptions options;
  options.repair = true;
  progress_bar_->SetValue(0);
  const run::RunReport repaired = RunWhileInert(items, rows, extension_text, options);
  // A failed repair run leaves the totals as they were.
  if (!repaired.ok) return ShowMessage(this, QString::fromStdString(repaired.error_text));
  // Each repaired copy now stands where its damaged database was counted.
  for (const run::DatabaseOutcome& outcome : repaired.databases) {
    // Example: a database of 1000 bytes repaired to 600 adds -400 to the total.
    if (outcome.result == run::DatabaseOutcome::Result::kCompacted)
      totals_.TotalCompacted += outcome.size_after - outcome.size_before;
  }
  SetCaption(compacted_bytes_label_, CompactedBytesCaption(totals_.TotalCompacted));
  ShowMessage(this, QString::fromStdString(repaired.RepairSummary()));
}

run::RunReport Vornel::RunWhileInert(const std::vector<std::string>& items,
                                     const std::vector<int>& rows,
                                     const std::string& extension_text, run::RunOptions options) {
  // The worker reports through queued calls, so the controls change on this
  // thread, in order, while the loop below runs.
  run::RunObserver observer;
  // rows is copied into the lambda, and the run's position indexes it: in a repair run, position 0
  // maps to the row of the first repaired database.
  observer.item_selected = [this, rows](int /*pass*/, int position) {
    QMetaObject::invokeMethod(
        this, [this, row = rows[position]] { database_list_->setCurrentRow(row); },
        Qt::QueuedConnection);
  };
  // The worker waits while the box is open on this thread.
  observer.password_needed = [this](const std::string& database, bool wrong_before) {
    run::PasswordAnswer answer;
    // The blocking queued call holds the worker until the box has closed on this thread, so the
    // lambda can write answer by reference.
    QMetaObject::invokeMethod(
        this,
        [&] {
          answer = AskPassword(this, QFile::decodeName(QByteArray::fromStdString(database)),
                               wrong_before);
        },
        Qt::BlockingQueuedConnection);
    return answer;
  };
  run::RunControl control;
  options.jobs = run::DefaultJobs();
  options.control = &control;

  // The bar stands where the run is, inside each database too: one item's
  // share of the bar for each listed database.
  const double share =
      items.empty() ? 1
                    : static_cast<double>(progress_bar_->Max()) / static_cast<double>(items.size());
  const auto show_progress = [&] {
    progress_bar_->SetValue(control.Progress().databases_finished * share);
  };
  // The timer fires on this thread every 100 ms while the loop runs and reads the run's progress.
  QTimer ticker;
  ticker.setInterval(100);
  connect(&ticker, &QTimer::timeout, this, show_progress);

  run::RunReport report;
  // The blocker is made before the loop starts and lasts until the function returns.
  const InputBlocker blocker(this, close_button_);
  // Set only while the run works, so closeEvent and AskToStopRun can reach the run's stop request.
  control_ = &control;
  QEventLoop until_done;
  // Run() turns any exception into a failed report (run/guarded.h).
  const std::unique_ptr<QThread> worker(QThread::create(
      [&] { report = compaction_run_.Run(items, extension_text, observer, options); }));
  // finished ends the local loop; wait() then makes sure the thread is done before report is read
  // and the QThread is destroyed.
  connect(worker.get(), &QThread::finished, &until_done, &QEventLoop::quit);
  worker->start();
  ticker.start();
  // Input other than "Fechar" is dropped by the blocker meanwhile.
  until_done.exec();
  worker->wait();
  ticker.stop();
  // One last update after the timer stops, so the bar shows where the run ended.
  show_progress();
  // Cleared before returning, so a later close is no longer turned into a stop request.
  control_ = nullptr;
  return report;
}

void Vornel::closeEvent(QCloseEvent* event) {
  // A run is never left half done: it is asked to stop, and the window
  // closes once it has.
  if (control_) {
    // Ignoring the event keeps the window open while the run is asked to stop.
    event->ignore();
    AskToStopRun();
    return;
  }
  QWidget::closeEvent(event);
}

void Vornel::AskToStopRun() {
  // Once the user has chosen to stop, a further close does not ask again.
  if (close_after_run_) return;  // asked and answered already
  if (!AskQuestion(this, QString::fromUtf8(run::kRunUnderWay),
                   QString::fromUtf8(run::kStopQuestion), QString::fromUtf8(kStopButton),
                   QString::fromUtf8(kGoOnButton)))
    return;
  close_after_run_ = true;
  // The stop is requested only while a run is under way.
  if (control_) control_->RequestStop();
}

void Vornel::EndProgram() { close(); }

void Vornel::ShowAbout() { ShowMessage(this, AboutLine()); }

// Labels take the size of their text, so each new caption resizes its label.
void Vornel::SetCaption(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();
}

}  // namespace vornel::window
