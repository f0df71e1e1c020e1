// The main window "Vornel" as a Qt widget (Linux): its controls at their places. It forwards each
// thing the user asks for (open a folder, compact, close) to the session
// (app/session.h), which decides what happens, and draws what that says.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/session.h"
#include "app/twips.h"
#include "app/window_view.h"

class QEventLoop;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vornel::window_qt {

class ClickablePicture;
class ProgressBar;

class QtWindow : public QWidget, private app::WindowView {
  Q_OBJECT

 public:
  explicit QtWindow(QWidget* parent = nullptr);
  ~QtWindow() override;

  const app::RunTotals& totals() const { return session_.totals(); }
  const run::CompactionRun& compaction_run() const { return session_.compaction_run(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void LayOutControls(const app::TwipsScale& scale);
  void SetTabOrder();
  void ConnectEvents();
  void PlaceOnScreen(const app::TwipsScale& scale);

  void ShowAbout();
  // Sets a label's text; the label grows or shrinks to the right to fit it.
  static void SetCaption(QLabel* label, const QString& text);

  // app::WindowView
  std::string ChooseFolder(const std::string& prompt, const std::string& start_folder) override;
  void ShowList(const std::vector<std::string>& paths) override;
  void SelectRow(int row) override;
  void ShowCaption(app::Caption caption, const std::string& text) override;
  void SetBarMax(int64_t max) override;
  void SetBarValue(double value) override;
  void ShowMessage(const app::Message& message) override;
  bool AskQuestion(const app::Question& question) override;
  run::PasswordAnswer AskPassword(const std::string& prompt) override;
  void CloseWindow() override;
  void Post(std::function<void()> task) override;
  void WaitForRun(const std::function<void()>& tick) override;
  void EndWait() override;

  app::Session session_{this};
  // The event loop that keeps the window alive during a run; null between runs.
  QEventLoop* run_loop_ = nullptr;

  // Controls named for what they show; each keeps the form's name ("Label2",
  // "command1", "Text1"...) as its Qt object name, by which the layout
  // (app/layout.h) and tests find it; the lines and fixed labels need no member.
  QPushButton* open_button_ = nullptr;
  QLabel* file_count_label_ = nullptr;
  QListWidget* database_list_ = nullptr;
  QLabel* original_bytes_label_ = nullptr;
  QLineEdit* extension_edit_ = nullptr;
  QLabel* compacted_bytes_label_ = nullptr;
  ProgressBar* progress_bar_ = nullptr;
  QPushButton* run_button_ = nullptr;
  QPushButton* close_button_ = nullptr;
  QLabel* web_address_label_ = nullptr;
  ClickablePicture* logo_ = nullptr;
};

}  // namespace vornel::window_qt
